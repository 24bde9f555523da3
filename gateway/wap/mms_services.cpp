// Starting the per-connection inbound MMS thread. The fetching of announced messages is not
// built yet; until then this holds its place with a debug line and ".Q" entries stay in
// MMSINQ for the fetching thread.
#include "gateway/wap/mms_services.h"

#include "foundation/base/debug_log.h"

namespace {

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

void StartInboundMMSThread(const char* connectionName) {
  WriteDebugLogF("StartInboundMMSThread", "Inbound MMS thread not started for %s",
                 TextOrEmpty(connectionName));
}

