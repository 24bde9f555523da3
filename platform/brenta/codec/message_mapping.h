// The mapping between the gateway's message fields and UCP frames: the options text of a
// submission, operation 51 built from a message, and operations 52 (a short message) and 53
// (a delivery notification) turned into the fields of a received message.
//
// Subtle: everything received is untrusted. Hex and lengths are checked against what is
// really there, and the SMS centre's message id of a notification ("OAdC:SCTS") is accepted
// only as digits, so nothing a centre sends can add an item to the ";"-separated extra
// parameters ("ResolveReceiptID=Yes" is the engine's own).
#pragma once

#include <string>
#include <string_view>

#include "platform/brenta/codec/frame.h"
#include "platform/modules/submit_options.h"

namespace brenta {

// The options text of UCPSubmitMessage (platform/modules/submit_options.h).
using ::ParseSubmitOptions;
using ::SubmitOptions;

struct SubmitInput {
  std::string sender;     // digits (a "+" in front allowed), or an alphanumeric name
  std::string recipient;  // digits, a "+" in front becomes "00"
  unsigned pid = 0;
  unsigned dcs = 0;
  std::string udhHex;     // with its length octet; empty without one
  std::string data;       // UTF-8 text (binary false) or hex octets (binary true)
  unsigned flags = 0;     // kSmsFlagReceiptRequested, kSmsFlagNonDelReceiptRequested
  bool binary = false;
  std::string billingInfo;
};

// Fills *frame as operation 51 (TRN left for the session). False, with a note for the log,
// when the message cannot be put into UCP (bad hex, a character the alphabet lacks, a field
// that would break the frame).
bool BuildSubmit(const SubmitInput& input, Frame* frame, std::string* note);

// A received short message or notification as the receive callback hands it on.
struct ReceivedMessage {
  std::string sender;
  std::string recipient;
  unsigned pid = 0;
  unsigned dcs = 0;
  std::string udhHex;
  std::string data;          // UTF-8 text (binary false) or hex (binary true)
  unsigned messageFlags = 0;
  bool binary = false;
  std::string smscMessageId;    // notifications: "OAdC:SCTS", as the submission's answer gave it
  std::string extraParameters;  // notifications: "ResolveReceiptID=Yes"
};

// False when the frame is not an operation 52 or 53 or its content does not hold together.
bool MapReceived(const Frame& frame, ReceivedMessage* out);

// The SMS centre's id of an accepted submission: the ACK's system message ("AdC:SCTS"),
// or "" when it is not of that form.
std::string SubmitAckId(const Frame& ack);

// The alphanumeric sender form: semi-octet count (two hex digits) and packed GSM septets in
// hex; and back ("" when it does not decode).
std::string AlphanumericAddress(std::string_view septets);
std::string AlphanumericText(std::string_view field);

}  // namespace brenta
