// The services of inbound MMS that the WAP push intake calls: starting the per-connection
// fetching thread, sender address embedding, routing to a VASP or e-mail address, and
// storing a message or report in MMS-IN for the 2-way MMS thread.
//
// Subtle: StartInboundMMSThread starts nothing until the program installs its thread starter
// (inbound_mms.h), so ".Q" entries wait in MMSINQ in a process that never started it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Starts the inbound MMS thread of the connection unless one runs already (no result).
void StartInboundMMSThread(const char* connectionName);

// With [ORLIX] "EmbedSenderAddressEnabled": a Subject of the message pdu[offset..offset +
// length) holding "(FM: name)" makes that name the route, with "@" and [ORLIX]
// "EmbedSenderDefaultDomain" (else the relay's domain) when it holds no "@".
void CheckEmbedSenderAddress(const uint8_t* pdu, size_t offset, size_t length, std::string* route);

// Hands an inbound MMS or MMS report on (mms_routing.cpp): to an e-mail address when the
// route holds "@" (RouteInboundMMSToEMail), else into the relay's VASP queue for the VASP the
// route names. pdu[0..length) is the notification; the message is second[offset..offset +
// secondLength), or the notification itself when second is null. subject, messageId and
// references are the mail conversation's (empty when none). 1 when handed on, 0 when not.
int RouteInboundMMSToVASP(const char* route, const char* recipient, const uint8_t* pdu,
                          size_t length, const uint8_t* second, size_t offset, size_t secondLength,
                          const char* subject, const char* messageId, const char* references);

// Stores a received binary MMS in MMS-IN (mms_store.h): the message is second[offset..offset +
// secondLength), or, when second is null, the notification pdu[0..length) itself (a pushed
// report); fields the message lacks come from the notification. 1 when stored, 0 when not
// (StoreInboundMMS tells why); nothing of a message that is not stored is left in MMS-IN.
int ParseInboundMMS(const char* recipient, const uint8_t* pdu, size_t length, const uint8_t* second,
                    size_t offset, size_t secondLength, const char* connectionName);

enum class InboundMmsStore {
  kStored,
  kRetrieveError,  // its X-Mms-Retrieve-Status reports an error: nothing to store
  kNotWhole,       // a fetched message that cannot be read whole (RetrievedMMSDamage)
  kNotWritten,     // the header file or a part file could not be written (event-log line)
};
struct InboundMmsStoreResult {
  InboundMmsStore outcome = InboundMmsStore::kStored;
  std::string reason;  // for the caller's lines; "" when stored
};
// ParseInboundMMS with the reason.
InboundMmsStoreResult StoreInboundMMS(const char* recipient, const uint8_t* pdu, size_t length,
                                      const uint8_t* second, size_t offset, size_t secondLength,
                                      const char* connectionName);
// Why a fetched message (an m-retrieve-conf) cannot be taken as whole, "" when it can: it is
// empty or cut, or it has no body although its own X-Mms-Retrieve-Status does not report an
// error. Such a message is never stored, routed or acknowledged as retrieved.
std::string RetrievedMMSDamage(const uint8_t* message, size_t length);

// ---- For tests ---------------------------------------------------------------------------
// The arguments of one RouteInboundMMSToVASP call.
struct RoutedInboundMMS {
  std::string route;
  std::string recipient;
  std::vector<uint8_t> pdu;
  std::string subject;
  std::string messageId;
  std::string references;
};
// Each later RouteInboundMMSToVASP call is passed to recorder instead of being routed, and
// counts as handed on (an empty function stops recording). Calls may come from any thread;
// the recorder must be safe for that.
void SetRouteInboundMMSRecorder(std::function<void(const RoutedInboundMMS&)> recorder);
