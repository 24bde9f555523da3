// The services of inbound MMS that the WAP push intake calls: starting the per-connection
// fetching thread, sender address embedding, routing to a VASP or e-mail address, and
// decoding a report for the 2-way MMS thread.
//
// Subtle: until MMS retrieval and routing are built these hold their places: nothing is
// started, the PDU is left unchanged and no file is written; ".Q" entries wait in MMSINQ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Starts the inbound MMS thread of the connection unless one runs already (no result).
void StartInboundMMSThread(const char* connectionName);

// Embeds or extracts an e-mail sender address in the PDU's sender field, in place.
void CheckEmbedSenderAddress(uint8_t* pdu, size_t offset, size_t length, const char* route);

// Forwards an inbound MMS to an e-mail address (route holds "@") or queues it for the VASP
// the route names. The PDU is pdu[0..length) or, when pdu is null, second[offset..offset +
// secondLength). Non-zero when handed on.
int RouteInboundMMSToVASP(const char* route, const char* recipient, const uint8_t* pdu,
                          size_t length, const uint8_t* second, size_t offset, size_t secondLength,
                          const char* subject, const char* messageId, const char* references);

// Stores a received binary MMS in MMS-IN (mms_store.h): the message is second[offset..offset +
// secondLength), or, when second is null, the notification pdu[0..length) itself (a pushed
// report); fields the message lacks come from the notification. 1 when stored, 0 when its
// X-Mms-Retrieve-Status reports an error or no header file could be made.
int ParseInboundMMS(const char* recipient, const uint8_t* pdu, size_t length, const uint8_t* second,
                    size_t offset, size_t secondLength, const char* connectionName);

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
// Each later RouteInboundMMSToVASP call is passed to recorder (an empty function stops
// recording). Calls may come from any thread; the recorder must be safe for that.
void SetRouteInboundMMSRecorder(std::function<void(const RoutedInboundMMS&)> recorder);
