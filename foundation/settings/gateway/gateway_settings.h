// Loading and reloading the gateway's global options and address lists. Readers of the
// loaded values need only gateway_state.h.
#pragma once

#include "foundation/state/gateway_state.h"

// Fills every option from its row of the settings table and publishes them; the rows read
// only at start-up keep their value.
void LoadGatewaySettings();
// Reads the rows read only at start-up ("SDKLinkEnabled") and publishes them.
void LoadStartupOnlyOptions();
// Sets the start-up-only option directly (tests).
void SetStartupOnlyOptions(bool sdkLinkEnabled);
// [IPRestrictions] "Allowed%u" / "Blocked%u" (kAllowedAddressSetting, kBlockedAddressSetting):
// reload only when changed.
void LoadAllowedList();
void LoadBlockedList();
// Shutdown: drops both lists (each dies with its last reader).
void FreeAddressLists();

// The loop-back account's password: [TOLLAN] "LocalSystemPassword" of TOLLAN.INI, else
// [ORLIX] "LocalSystemPassword" of ORLIX.INI, else kDefaultLocalSystemPassword. Read at
// each call, so both programs follow a change at once.
std::string GetLocalSystemPassword();
