// The inbound MMS services the WAP push intake calls. Fetching, embedding and routing come
// with the MMS retrieval work; until then each holds its place with a debug line.
//
// Subtle: RouteInboundMMSToVASP reports 0 (not handed on) so that nothing downstream can
// assume a VASP queue file exists; ".Q" entries stay in MMSINQ for the fetching thread.
#include "gateway/wap/mms_services.h"

#include <mutex>
#include <utility>

#include "foundation/base/debug_log.h"

namespace {

std::mutex g_recorderMutex;
std::function<void(const RoutedInboundMMS&)> g_recorder;

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void StartInboundMMSThread(const char* connectionName) {
  WriteDebugLogF("StartInboundMMSThread", "Inbound MMS thread not started for %s",
                 TextOrEmpty(connectionName));
}

void CheckEmbedSenderAddress(uint8_t*, size_t, size_t, const char*) {}

int RouteInboundMMSToVASP(const char* route, const char* recipient, const uint8_t* pdu,
                          size_t length, const uint8_t* second, size_t offset, size_t secondLength,
                          const char* subject, const char* messageId, const char* references) {
  WriteDebugLogF("RouteInboundMMSToVASP", "Inbound MMS for %s not routed to %s",
                 TextOrEmpty(recipient), TextOrEmpty(route));
  std::lock_guard<std::mutex> lock(g_recorderMutex);
  if (g_recorder) {
    RoutedInboundMMS call;
    call.route = TextOrEmpty(route);
    call.recipient = TextOrEmpty(recipient);
    if (pdu != nullptr) {
      call.pdu.assign(pdu, pdu + length);
    } else if (second != nullptr) {
      call.pdu.assign(second + offset, second + offset + secondLength);
    }
    call.subject = TextOrEmpty(subject);
    call.messageId = TextOrEmpty(messageId);
    call.references = TextOrEmpty(references);
    g_recorder(call);
  }
  return 0;
}

void SetRouteInboundMMSRecorder(std::function<void(const RoutedInboundMMS&)> recorder) {
  std::lock_guard<std::mutex> lock(g_recorderMutex);
  g_recorder = std::move(recorder);
}
