// The settings of a UCP connection (its own TOLLAN.INI section, with the [TOLLAN] fallbacks
// of the quiet hours), and how a running link re-checks them. The CIMD link reads the same
// record.
#pragma once

#include <span>
#include <string>

#include "platform/settings/setting_rows.h"

// Every member but the derived ones is a row of the table in ucp_settings.cpp; a new
// UcpSettings holds every default.
struct UcpSettings {
  UcpSettings();

  std::string userName;
  std::string password;
  bool receive;
  std::string senderAddress;       // the whole list
  std::string senderAddressFirst;  // derived: its first entry (up to 149 characters)
  std::string bindIP;
  bool senderAddressOverride;
  unsigned localPort;  // 0-65535
  unsigned keepAlive;  // seconds, 0 = no enquire link
  std::string routeName;
  bool blockDeliveryReceiptRequest;
  bool blockDeliveryReceipt;
  bool deliveryReportEnroute;
  unsigned receivePort;
  std::string receiveAllowedAddresses;  // addresses or masks, "," or ";" between them
  std::string outRecipPrefixConvert;
  std::string outSenderPrefixConvert;
  unsigned creditLimitMonth;
  unsigned creditLimitDay;
  unsigned creditLimitResetDay;
  unsigned quietHourStart;  // of the day of reading
  unsigned quietHourEnd;
};

inline constexpr SettingDecl kUcpLocalPortSetting =
    NumberSetting(kConnectionSection, "LocalPort", "0",
                  "Local TCP port of the connection to a UCP or CIMD SMS centre; 0 any.")
        .AtMost(65535);
inline constexpr SettingDecl kUcpReceivePortSetting =
    NumberSetting(kConnectionSection, "ReceivePort", "0",
                  "TCP port on which a UCP or CIMD connection accepts the SMS centre's own connections "
                  "(with Receive=Yes); 0 none.")
        .AtMost(65535);
inline constexpr SettingDecl kUcpReceiveAllowedAddressesSetting =
    TextSetting(kConnectionSection, "ReceiveAllowedAddresses", kSettingTextSize, "",
                "Addresses or masks (separated by commas) allowed on ReceivePort besides the addresses of the "
                "SMS centre's host name.");

// The rows of a connection's section.
std::span<const SettingRow<UcpSettings>> UcpSettingsRows();
// The settings from the source; dayOfWeek (1 = Sunday) picks the quiet-hour keys of the day.
UcpSettings ReadUcpSettings(const SettingsSource& source, unsigned dayOfWeek);

// Fills settings from the connection's section (connectionNumber is not used).
void LoadUcpSet(int connectionNumber, const char* connectionName, UcpSettings* settings);
// True when a new connection is needed (a changed "Modem%u" entry, logged under tag, or a
// changed log-in, receive or local address value); other changes are taken over at once.
// connectionNumber <= 0 skips the check of the "Modem%u" entry.
bool CheckReloadUcpSet(int connectionNumber, const char* connectionName, UcpSettings* settings,
                       const char* tag = "CheckReloadUcpSet");
// The CIMD link's: the same keys and record; the re-check logs under "CheckReloadCimdSet".
void LoadCimdSet(int connectionNumber, const char* connectionName, UcpSettings* settings);
bool CheckReloadCimdSet(int connectionNumber, const char* connectionName, UcpSettings* settings);
