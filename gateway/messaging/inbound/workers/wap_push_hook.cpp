// The one WAP push handler of the inbound workers.
//
// Subtle: an atomic, so a test that sets it while workers of an earlier test still wind
// down never tears the pointer.
#include "gateway/messaging/inbound/workers/wap_push_hook.h"

#include <atomic>

namespace {
std::atomic<WapPushHandler> g_wapPushHandler{nullptr};
}  // namespace

void SetWapPushHandler(WapPushHandler handler) { g_wapPushHandler.store(handler); }

WapPushHandler GetWapPushHandler() { return g_wapPushHandler.load(); }
