// The sender identification of MM1 requests and the hand-over to the delivery stage, shared
// by submissions and reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "relay/web/mm1_request.h"

enum class Mm1SenderKind { kNone, kUser, kProvider, kInternal };

struct Mm1Sender {
  Mm1SenderKind kind = Mm1SenderKind::kNone;
  std::string account;      // phone number, relay user, "VASP:<name>"; empty for the internal account
  std::string senderAddress;
  std::string fullName;
  std::string description;
  std::string origin;       // peer address or "IMSI=<imsi>"
  std::string providerSender;
  bool providerForcesSender = false;
  bool Identified() const { return kind != Mm1SenderKind::kNone; }
};

// The record a phone's number gets when an MSISDN header names it first; no login accepts
// it as a typed password.
inline constexpr char kAutoProvisionMarker[] = "**PendingSignup**";

// The identification cases in order (internal account, MSISDN header, MSISDN in the subject
// when subjectCase, provider by name, relay user, provider by address). The subject case
// blanks the "msisdn:" text in mm1.pdu. A name whose password does not log in waits the
// peer's failed-login delay; one that does forgets the peer's failures at that name.
Mm1Sender IdentifyMm1Sender(Mm1Request& mm1, bool subjectCase);
// The activity line of a request whose sender is not identified ("User Not Defined"): at
// most one a minute per peer, with the count of those held back.
void LogUnidentifiedSender(const Mm1Request& mm1);

// What the delivery stage is given for one message.
struct RelayDeliveryRequest {
  std::vector<std::string> recipients;  // "TO: ", "CC: ", "BCC: " ... entries
  std::string account;
  std::string sender;
  std::string fullName;
  std::string origin;
  std::string description;
  uint32_t randomId = 0;
  std::string pathId;     // "YYYYMMDD/HH/XXXXXXXX"
  std::string messageId;
  bool internal = false;
  const unsigned char* pdu = nullptr;
  size_t length = 0;
  const std::vector<std::string>* arguments = nullptr;  // internal account only
  std::string requestText;   // the HTTP headers, for the accounting extras
  std::string extraHeaders;  // out: answer header lines
  std::string reason;        // out: why it was refused
};
using RelayDeliverFunction = bool (*)(RelayDeliveryRequest& request);
// The delivery stage's entry (DeliverMMSMessage unless a test installs another); unset:
// every message is refused.
extern std::atomic<RelayDeliverFunction> g_RelayDeliver;

// A random 32-bit number from the system's random source (store names act as access tokens).
uint32_t RelayRandomId();
