// Loading and reloading the gateway's global options and address lists.
#pragma once

#include "foundation/gateway_settings_types.h"

// The current options (never null; defaults before the first load).
GatewayOptionsPtr GatewayOptionsSnapshot();
// Publishes a new snapshot (used by LoadGatewaySettings and by tests).
void PublishGatewayOptions(GatewayOptionsPtr options);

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
AddressList GetAllowedList();
AddressList GetBlockedList();
// Shutdown: drops both lists (each dies with its last reader).
void FreeAddressLists();

// The loop-back account's password: [TOLLAN] "LocalSystemPassword" of TOLLAN.INI, else
// [ORLIX] "LocalSystemPassword" of ORLIX.INI, else kDefaultLocalSystemPassword. Read at
// each call, so both programs follow a change at once.
std::string GetLocalSystemPassword();
