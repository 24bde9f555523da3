// The SDK role of the HTTP link: where the SDK link sends a message (the application
// registered for its recipient in [SDKLink]), the Host line for that application, and the
// passes of the SDK link with their pauses. The SDK link's kind is sdk/sdk_link.h.
#pragma once

#include <cstdint>
#include <string>

#include "gateway/smsc/frame/connection_seat.h"

// The pauses between passes: after a pass that sent, and the longest idle one (in steps of
// one second with the restart checks).
inline constexpr uint32_t kSdkPauseAfterSendMs = 500;
inline constexpr unsigned kSdkIdlePauseSeconds = 30;

// The application registered for a recipient (as it stands in the message file): its host
// and port, the port 0 when the entry has none. False without an entry.
bool SdkDestination(const std::string& recipient, std::string* host, uint16_t* port);
// The Host line's value for an application: the port is left out for 80.
std::string SdkHostText(const std::string& host, uint16_t port);
// The passes of the SDK link with its pauses, until a link failure, the stop or the restart
// flag.
void ServeSdkLinkPasses(ConnectionSeat& seat);
