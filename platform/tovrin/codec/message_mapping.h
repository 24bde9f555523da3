// The mapping between the gateway's message fields and CIMD2 packets: submit (03) built from
// a message, the identifier of its response, and deliver message (20) and deliver status
// report (23) turned into the fields of a received message.
//
// Subtle: everything received is untrusted. Hex and headers are checked against what is
// really there, and an identifier (destination and time stamp) is accepted only as digits
// (a "+" in front allowed), so nothing an SMS centre sends can add an item to the
// ";"-separated extra parameters ("ResolveReceiptID=Yes" is the engine's own).
#pragma once

#include <string>
#include <string_view>

#include "platform/tovrin/codec/packet.h"

namespace tovrin {

struct SubmitInput {
  std::string sender;     // digits (a "+" in front allowed), or an alphanumeric name
  std::string recipient;  // digits, a "+" in front allowed
  unsigned pid = 0;
  unsigned dcs = 0;
  std::string udhHex;     // with its length octet; empty without one
  std::string data;       // UTF-8 text (binary false) or hex octets (binary true)
  unsigned flags = 0;     // kSmsFlagReceiptRequested, kSmsFlagNonDelReceiptRequested
  bool binary = false;
};

// The status report request of a submission: delivered, failed, expired, cancelled and
// deleted for a receipt; all but delivered for a non-delivery receipt; 0 for none.
constexpr unsigned kReportAll = 2 | 4 | 8 | 16 | 32;
constexpr unsigned kReportFailures = 2 | 4 | 16 | 32;
unsigned StatusReportRequest(unsigned flags);

// Fills *packet as operation 03 (number left for the session). False, with a note for the
// log, when the message cannot be put into CIMD2 (bad hex, a character without a GSM form,
// an address that is not one).
bool BuildSubmit(const SubmitInput& input, Packet* packet, std::string* note);

// The identifier of an accepted submission: "destination:time stamp" from the response (its
// destination, else the one submitted), or "" when the response has no time stamp.
std::string SubmitResponseId(const Packet& response, std::string_view submittedDestination);

// A received message or status report as the receive callbacks hand it on.
struct ReceivedMessage {
  std::string sender;
  std::string recipient;
  unsigned pid = 0;
  unsigned dcs = 0;
  std::string udhHex;
  std::string data;          // UTF-8 text (binary false) or hex (binary true)
  unsigned messageFlags = 0;
  bool binary = false;
  std::string smscMessageId;    // status reports: "destination:time stamp"
  std::string extraParameters;  // status reports: "ResolveReceiptID=Yes"
};

// False when the packet is not an operation 20 or 23 or its content does not hold together.
bool MapReceived(const Packet& packet, ReceivedMessage* out);

}  // namespace tovrin
