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

// Decodes a binary MMS (here a report) into the inbound MMS folder for the 2-way MMS thread.
// The PDU is given as for RouteInboundMMSToVASP. Non-zero on success.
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
