// The gateway's run-time state (g_Gateway, declared with the option types), the published
// options snapshot and the stop flag: what every module reads, without the settings loader.
//
// Subtle: publishing a snapshot also pushes the debug log's switches, so the log follows
// "Debug" without ever reading the settings (it sits below them).
#pragma once

#include "foundation/state/gateway_state_types.h"

// The current options (never null; defaults before the first load).
GatewayOptionsPtr GatewayOptionsSnapshot();
// Publishes a new snapshot (used by LoadGatewaySettings and by tests); null publishes the
// defaults.
void PublishGatewayOptions(GatewayOptionsPtr options);

// The address lists of [IPRestrictions] as last loaded (null before the first load).
AddressList GetAllowedList();
AddressList GetBlockedList();

extern "C" {
// Non-zero once shutdown has begun; loaded modules call it by name.
int GetShutdownFlag(void);
}
// Sets the stop flag (long sleeps then end early once the stop check is installed).
void SetShutdownFlag();
// Installs the stop flag, or byte 0 of the shared block, as the platform's stop check of
// long sleeps and waits. Called by main at start.
void InstallSleepStopCheck();
