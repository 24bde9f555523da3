// The connection keys that decide which connection a message handed in at "/INBOUNDSMS/"
// belongs to, and whom it is addressed to when it names no recipient. Each is read at every
// request, so an edited connection counts at once.
//
// Subtle: "UserName", "SenderAddress" and "PhoneNumber" are read by other links and by the
// routing too, so their rows live below all of them (foundation/settings/gateway/
// gateway_settings_table.h) and are only listed here.
#pragma once

#include <span>
#include <string>

#include "foundation/settings/gateway/gateway_settings_table.h"
#include "platform/settings/setting_rows.h"

// The rows this module reads.
std::span<const SettingDecl* const> InboundHttpSettingDecls();

// One connection's keys, read from its section at the time of the call.
struct InboundConnectionSettings {
  std::string serverType;
  std::string userName;
  std::string senderAddress;  // the whole comma-separated list
  std::string deviceName;
  std::string deviceId;
  std::string phoneNumber;
};
// connectionName is a [TOLLAN] "Modem%u" value (its section is the encoded name).
InboundConnectionSettings ReadInboundConnectionSettings(const std::string& connectionName);
