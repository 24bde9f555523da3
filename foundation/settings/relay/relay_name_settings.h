// The relay's names in ORLIX.INI as the gateway reads them: its host name (the realm of the
// web login) and the mail domain of the local accounts.
//
// Subtle: the domain falls back to the host name and then to "sarvosms"; a row another row
// points at lives in the .cpp with it, so both are reached through functions.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

// [ORLIX] "HostName", empty by default.
const SettingDecl& OrlixHostNameSetting();
// [ORLIX] "DomainName", else "HostName", else "sarvosms".
const SettingDecl& OrlixDomainNameSetting();

std::span<const SettingDecl* const> RelayNameSettingDecls();
