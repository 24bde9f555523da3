// The SDK role of the HTTP link: its destination lookup and its passes.
#include "gateway/smsc/http/sdk_role.h"

#include <string>

#include "foundation/base/settings_source.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/state/gateway_state.h"
#include "gateway/messaging/routing/routing_settings.h"
#include "gateway/smsc/frame/queue_pass.h"
#include "platform/clock/clock.h"

namespace {

constexpr unsigned kLongestDestination = 8192;  // with the terminating byte

bool SdkRoleStopRequested() { return GetShutdownFlag() != 0; }

}  // namespace

bool SdkDestination(const std::string& recipient, std::string* host, uint16_t* port) {
  host->clear();
  *port = 0;
  if (recipient.empty()) return false;
  const std::string value =
      ReadSectionKey(kSdkLinkRecipientsSetting, GatewaySettingsSource(), recipient, kLongestDestination);
  if (value.empty()) return false;
  ParseHostAndPort(value, host, port, false);
  return true;
}

std::string SdkHostText(const std::string& host, uint16_t port) {
  return port == 80 ? host : host + ":" + std::to_string(port);
}

void ServeSdkLinkPasses(ConnectionSeat& seat) {
  while (!seat.linkFailure && !seat.restart && !SdkRoleStopRequested()) {
    const unsigned sent = RunQueuePass(seat);
    if (QueuePassShouldStop(seat)) {
      if (seat.restartScan && !seat.linkFailure && !seat.restart) continue;
      break;
    }
    if (sent != 0) {
      Sleep(kSdkPauseAfterSendMs);
      continue;
    }
    for (unsigned second = 0; second < kSdkIdlePauseSeconds; ++second) {
      if (!Sleep(1000)) break;
      RunRestartChecks(seat, true);
      if (seat.restart || SdkRoleStopRequested()) break;
    }
  }
}
