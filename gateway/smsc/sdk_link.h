// The SDK link ("SDKLink - " names, and the virtual SMS centre "SDKLINK - VirtualSMSC" that
// main starts without a seat): a message for a number an application registered in
// [SDKLink] goes to that application as one HTTP GET of the link's URL templates; local
// users' messages go to their mailboxes as on every connection.
//
// Subtle: the destination is read for every message, so a registration takes effect at the
// next message; a number without one (or without a port) is a link failure, never a lost or
// used-up message.
#pragma once

#include <cstdint>
#include <string>

#include "gateway/smsc/connection_seat.h"

const LinkKind& SdkLinkKind();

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
