// The settings of a UCP connection as table rows, loading and re-checking them.
//
// Subtle: the table takes rows that point at fallback rows of another file, so it is built
// when the program starts, not at compile time; its soundness is checked by the settings
// tables' test like every other table.
#include "gateway/smsc/engine/ucp_settings.h"

#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/text/text_helpers.h"
#include "gateway/smsc/frame/link_settings.h"
#include "platform/clock/clock.h"

namespace {

using U = UcpSettings;

constexpr size_t kLongestFirstSender = 149;

const SettingRow<U> kRows[] = {
    {kConnectionUserNameSetting, &U::userName},
    {kLinkPasswordSetting, &U::password},
    {kLinkReceiveSetting, &U::receive},
    {kSenderAddressSetting, &U::senderAddress},
    {kLinkBindIpSetting, &U::bindIP},
    {kLinkSenderAddressOverrideSetting, &U::senderAddressOverride},
    {kUcpLocalPortSetting, &U::localPort},
    {kLinkKeepAliveSetting, &U::keepAlive},
    {kRouteNameSetting, &U::routeName},
    {LinkBlockDeliveryReceiptRequestSetting(), &U::blockDeliveryReceiptRequest},
    {kLinkBlockDeliveryReceiptSetting, &U::blockDeliveryReceipt},
    {kLinkDeliveryReportEnrouteSetting, &U::deliveryReportEnroute},
    {kUcpReceivePortSetting, &U::receivePort},
    {kUcpReceiveAllowedAddressesSetting, &U::receiveAllowedAddresses},
    {kLinkOutRecipPrefixConvertSetting, &U::outRecipPrefixConvert},
    {kLinkOutSenderPrefixConvertSetting, &U::outSenderPrefixConvert},
    {kLinkCreditLimitMonthSetting, &U::creditLimitMonth},
    {kLinkCreditLimitDaySetting, &U::creditLimitDay},
    {kLinkCreditLimitResetDaySetting, &U::creditLimitResetDay},
    {LinkQuietHourDayStartSetting(), &U::quietHourStart},
    {LinkQuietHourDayEndSetting(), &U::quietHourEnd},
};

void DeriveSettings(U* s) {
  s->senderAddressFirst = s->senderAddress.substr(0, s->senderAddress.find(','));
  if (s->senderAddressFirst.size() > kLongestFirstSender) s->senderAddressFirst.resize(kLongestFirstSender);
}

// True when a value the open connection (or its receive side) was made with has changed.
// The credentials are compared exactly: the SMS centre checks them letter for letter.
bool NeedsNewConnection(const U& old, const U& fresh) {
  return old.userName != fresh.userName || old.password != fresh.password || old.receive != fresh.receive ||
         !EqualsNoCase(old.bindIP, fresh.bindIP) || old.localPort != fresh.localPort ||
         old.receivePort != fresh.receivePort || old.receiveAllowedAddresses != fresh.receiveAllowedAddresses;
}

}  // namespace

UcpSettings::UcpSettings() {
  ApplySettingDefaults<U>(kRows, this);
  DeriveSettings(this);
}

std::span<const SettingRow<UcpSettings>> UcpSettingsRows() { return kRows; }

UcpSettings ReadUcpSettings(const SettingsSource& source, unsigned dayOfWeek) {
  UcpSettings settings;
  LoadSettingRows<U>(kRows, source, &settings, SettingUse::kLoaded, dayOfWeek);
  DeriveSettings(&settings);
  return settings;
}

void LoadUcpSet(int /*connectionNumber*/, const char* connectionName, UcpSettings* settings) {
  if (settings == nullptr) return;
  LocalTime now;
  GetLocalTime(&now);
  *settings = ReadUcpSettings(ConnectionSettingsSource(connectionName != nullptr ? connectionName : ""),
                              now.dayOfWeek + 1u);  // 1 = Sunday
}

bool CheckReloadUcpSet(int connectionNumber, const char* connectionName, UcpSettings* settings, const char* tag) {
  const char* name = connectionName != nullptr ? connectionName : "";
  if (LinkEntryReplaced(connectionNumber, name, tag)) return true;
  if (settings == nullptr) return false;
  UcpSettings fresh;
  LoadUcpSet(connectionNumber, name, &fresh);
  const bool reconnect = NeedsNewConnection(*settings, fresh);
  // The values the open connection was made with stay until the reconnection loads them.
  UcpSettings kept = fresh;
  kept.userName = settings->userName;
  kept.password = settings->password;
  kept.receive = settings->receive;
  kept.bindIP = settings->bindIP;
  kept.localPort = settings->localPort;
  kept.receivePort = settings->receivePort;
  kept.receiveAllowedAddresses = settings->receiveAllowedAddresses;
  *settings = kept;
  if (!reconnect) return false;
  WriteDebugLog(tag, "Connection settings have changed, requiring a reconnection");
  return true;
}

void LoadCimdSet(int connectionNumber, const char* connectionName, UcpSettings* settings) {
  LoadUcpSet(connectionNumber, connectionName, settings);
}

bool CheckReloadCimdSet(int connectionNumber, const char* connectionName, UcpSettings* settings) {
  return CheckReloadUcpSet(connectionNumber, connectionName, settings, "CheckReloadCimdSet");
}
