// The relay's global options as one table: the [ORLIX] keys of ORLIX.INI and the [TOLLAN]
// keys the relay shares with the gateway, each row with its key, default and bounds. The
// relay loads them into a RelayOptions record; the gateway lists them in its sample files.
//
// Subtle: some defaults follow other keys (MSISDNHeaderAutoProvision, DisableMMSUserStats,
// the MM4 and MM7 size limits); their rows are read as text and ReadRelayOptions applies
// the rule, so an absent or empty key and a key set on purpose stay distinguishable.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/settings/setting_rows.h"

// Read where it is used (GetMMSUsersDir), so both programs follow a change at once.
inline constexpr SettingDecl kOrlixUsersDirSetting =
    TextSetting(kOrlixSection, "ORLIXUsersDir", 260, "",
                "Folder of the relay's user database ORLIXUsers.DB; empty: the data folder.")
        .EachCall();

// Both programs follow it (the gateway's console copy of its debug lines too).
inline constexpr SettingDecl kOrlixDebugConsoleSetting =
    YesNoSetting(kOrlixSection, "DebugConsole", "No", "Debug lines are also shown on the console.");

struct RelayOptions {
  // Debug and log options.
  bool debug = false;
  bool debug2 = false;
  bool debugFull = false;
  bool debugConsole = false;
  unsigned debugMaxSizeMegabytes = 512;
  uint64_t debugMaxSizeBytes = 0;  // derived: megabytes x 1,048,576 (0 = no size rotation)

  // Message limits: kilobytes in the file, bytes here (0 = no limit).
  unsigned messageSizeLimitKb = 0;
  std::string messageSizeLimitMm4Text;
  std::string messageSizeLimitMm7Text;
  uint64_t messageSizeLimit = 0;     // derived
  uint64_t messageSizeLimitMm4 = 0;  // derived: own value, else MM1 x 4 / 3
  uint64_t messageSizeLimitMm7 = 0;  // derived: own value, else MM1
  std::string defaultMmsVersionText;
  unsigned char defaultMmsVersion = 0x92;  // derived: 0x90..0x93

  // MSISDN header options.
  std::string msisdnHeader;
  std::string msisdnHeaderDefaultCountryCode;  // leading "+" signs removed
  std::string msisdnHeaderAutoProvisionText;
  bool msisdnHeaderSkipProvision = false;
  bool msisdnHeaderAutoProvision = false;  // derived
  std::string msisdnHeaderGatewaysText;
  std::vector<std::string> msisdnHeaderGateways;  // derived list

  // Access lists (empty: every peer).
  std::string adminIpAddressListText;
  std::string smtpIpAddressListText;
  std::string orlixIpRestrictText;
  std::vector<std::string> adminIpAddressList;
  std::vector<std::string> smtpIpAddressList;
  std::vector<std::string> orlixIpRestrict;

  // Routing and statistics.
  bool forceRoutingCallback = false;
  bool forceRoutingCallbackShortCodesSetting = true;
  bool forceRoutingCallbackShortCodes = false;  // derived: only with ForceRoutingCallback
  std::string disableMmsUserStatsText;
  bool disableMmsUserStats = false;  // derived

  // Threads.
  unsigned mm4AckThreadCount = 0;
  unsigned smtpInThreadCount = 1;
};

std::span<const SettingRow<RelayOptions>> RelayOptionRows();

// Every row from the source, then the derived members.
RelayOptions ReadRelayOptions(const SettingsSource& source);

// A peer list of the relay's settings: split at "," and ";", blanks removed, empty items
// dropped, at most 1,023 characters of the value read. Empty: every peer is allowed.
std::vector<std::string> ParseRelayIPAddressList(std::string_view text);

// "DefaultMMSVersion": "1.0".."1.3" as 0x90..0x93, anything else 0x90.
unsigned char ParseMmsVersionByte(std::string_view text);
