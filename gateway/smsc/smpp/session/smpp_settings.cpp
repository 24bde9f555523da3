// The settings of an SMPP connection as table rows: loading and re-checking them, quiet
// hours, and the SMPP error-code lists (read at each use through their rows).
//
// Subtle: a re-check never changes a value the open connection was made with; it keeps the
// old one and asks for a reconnection, and the fresh load after that reconnection takes the
// new one. Everything else is taken over at once, so a running link follows the edit.
#include "gateway/smsc/smpp/session/smpp_settings.h"

#include <string>
#include <string_view>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/file/message_file_settings.h"
#include "gateway/messaging/routing/routing_settings.h"
#include "gateway/smsc/frame/link_settings.h"
#include "gateway/smsc/frame/reject_lists.h"
#include "platform/clock/clock.h"
#include "platform/pondrel/connection_settings.h"

namespace {

using S = SmppSettings;
constexpr SettingSection kOwn = kConnectionSection;

constexpr uint32_t kThrottled = 0x58;
constexpr uint32_t kQueueFull = 0x14;
// The first entry of the sender list is kept as a name is (149 characters).
constexpr size_t kLongestFirstSender = 149;

const char* Text(const char* text) { return text != nullptr ? text : ""; }

constexpr SettingChoice kVersions[] = {{"v3.4", 0x34}, {"v3.3", 0x33}};

constexpr SettingDecl kDisableDeliveryReceipt =
    YesNoSetting(kOwn, "DisableDeliveryReceipt", "No", "Older name of BlockDeliveryReceiptRequest.").FallbackOnly();

constexpr SettingDecl kQuietHourStart =
    NumberSetting(kOwn, "QuietHourStart", "0",
                  "Hour (0-23) from which no message goes out on this connection; QuietHourStart and "
                  "QuietHourEnd both 0: no quiet hours.")
        .OrTollan()
        .FallbackOnly();
constexpr SettingDecl kQuietHourEnd =
    NumberSetting(kOwn, "QuietHourEnd", "0", "Hour (0-23) at which the quiet hours end.").OrTollan().FallbackOnly();

constexpr SettingDecl kBlockDeliveryReceiptRequest =
    YesNoSetting(kOwn, "BlockDeliveryReceiptRequest", "No", "Messages go without a receipt request.")
        .EmptyIsDefault()
        .FallBackTo(&kDisableDeliveryReceipt);
constexpr SettingDecl kQuietHourDayStart =
    NumberSetting(kOwn, "QuietHourDay%uStart", "0", "Quiet hours of one day of the week, 1 Sunday to 7 Saturday.")
        .Numbered(1, 7)
        .OrTollan()
        .FallBackTo(&kQuietHourStart);
constexpr SettingDecl kQuietHourDayEnd =
    NumberSetting(kOwn, "QuietHourDay%uEnd", "0", "Their end.").Numbered(1, 7).OrTollan().FallBackTo(&kQuietHourEnd);

constexpr SettingDecl kRejectErrorCodes =
    TextSetting(kOwn, "SMPPRejectErrorCodes", kSettingTextSize, "",
                "SMPP error codes (hexadecimal, separated by commas) after which a message is given up at "
                "once instead of retried; All for every code but 58 (throttled) and 14 (queue full).")
        .OrTollan()
        .EachCall();
constexpr SettingDecl kQueueFullErrorCodes =
    TextSetting(kOwn, "SMPPQFullErrorCodes", kSettingTextSize, "",
                "SMPP error codes (hexadecimal) that mean the recipient's queue is full, like 14.")
        .OrTollan()
        .EachCall();
constexpr SettingDecl kAsyncCallbackThreads =
    NumberSetting(kTollanSection, "AsyncCallbackThreads", "0",
                  "Threads that store what the SMPP windows receive; 0 as many as needed.")
        .EachCall();

constexpr SettingRow<S> kRows[] = {
    // The bind.
    {ChoiceSetting(kOwn, "SMPPVersion", "v3.4", kVersions, "SMPP version of the bind."), &S::interfaceVersion},
    {kConnectionUserNameSetting, &S::userName},
    {kLinkPasswordSetting, &S::password},
    {pondrel::kAddressRangeSetting, &S::addressRange},
    {TextSetting(kOwn, "SystemType", 150, "", "system_type of the bind."), &S::systemType},
    {kLinkBindIpSetting, &S::bindIP},
    {PortPairSetting(kOwn, "SenderPort", "Ports of the transmitting connection; the remote one replaces the "
                                         "port of the connection's name."),
     &S::senderLocalPort, &S::senderRemotePort},
    {PortPairSetting(kOwn, "ReceiverPort", "Ports of the receiving connection."), &S::receiverLocalPort,
     &S::receiverRemotePort},
    {kLinkUseSslSetting, &S::useSSL},
    {kLinkReceiveSetting, &S::receive},
    {YesNoSetting(kOwn, "ReceiveSingleConnection", "No", "One transceiver bind sends and receives."),
     &S::receiveSingleConnection},
    {kTransmitterCountSetting, &S::transmitterCount},
    {kReceiverCountSetting, &S::receiverCount},
    {kLinkKeepAliveSetting, &S::keepAlive},
    {pondrel::kCommandTimeoutSetting, &S::commandTimeout},
    {pondrel::kWindowSizeSetting, &S::windowSize},

    // The messages.
    {kSenderAddressSetting, &S::senderAddress},
    {kLinkSenderAddressOverrideSetting, &S::senderAddressOverride},
    {pondrel::kUseTlvSetting, &S::useTLV},
    {YesNoSetting(kOwn, "WDPAdaptation", "No", "Segments with port addressing are merged into one submission."),
     &S::wdpAdaptation},
    {kRouteNameSetting, &S::routeName},
    {kLinkValiditySetting, &S::validity},
    {kLinkOutRecipPrefixConvertSetting, &S::outRecipPrefixConvert},
    {kLinkOutSenderPrefixConvertSetting, &S::outSenderPrefixConvert},
    {kBlockDeliveryReceiptRequest, &S::blockDeliveryReceiptRequest},
    {kDisableDeliveryReceipt},
    {kLinkBlockDeliveryReceiptSetting, &S::blockDeliveryReceipt},
    {kLinkDeliveryReportEnrouteSetting, &S::deliveryReportEnroute},

    // Errors and limits.
    {NumberSetting(kOwn, "SMPPThrottleErrorDelay", "5", "Seconds to wait after a throttled answer (58).").OrTollan(),
     &S::throttleErrorDelay},
    {YesNoSetting(kOwn, "ThrottleForQFull", "No", "A queue-full answer (14) waits like a throttled one."),
     &S::throttleForQFull},
    {YesNoSetting(kOwn, "RestartQAfterThrottleError", "No", "After a throttled answer the queue is scanned afresh."),
     &S::restartQAfterThrottleError},
    {kRejectErrorCodes},
    {kQueueFullErrorCodes},
    {kLinkCreditLimitMonthSetting, &S::creditLimitMonth},
    {kLinkCreditLimitDaySetting, &S::creditLimitDay},
    {kLinkCreditLimitResetDaySetting, &S::creditLimitResetDay},
    {kQuietHourDayStart, &S::quietHourStart},
    {kQuietHourDayEnd, &S::quietHourEnd},
    {kQuietHourStart},
    {kQuietHourEnd},

    // [TOLLAN] keys of the SMPP link.
    {kAsyncCallbackThreads},
};
static_assert(FindUnsoundSettingRow(kRows) < 0, "a row of the SMPP settings table is unsound");

// What a load derives from the rows.
void DeriveSettings(S* s) {
  s->senderAddressFirst = s->senderAddress.substr(0, s->senderAddress.find(','));
  if (s->senderAddressFirst.size() > kLongestFirstSender) s->senderAddressFirst.resize(kLongestFirstSender);
  s->keepAliveMs = s->keepAlive * 1000u;
  if (s->transmitterCount == 0 && s->receiverCount == 0) s->transmitterCount = s->receiverCount = 1;
}

SettingsSource ConnectionSource(const char* connectionName) {
  return GatewaySettingsSource(connectionName != nullptr ? EncodeConnectionName(std::string_view(connectionName))
                                                         : std::string());
}

// Texts compared as the re-check compares them (letter case ignored).
bool SameText(const std::string& a, const std::string& b) { return EqualsNoCase(a, b); }

// Copies every value that needs no new connection from fresh into settings.
void TakeOver(const SmppSettings& fresh, SmppSettings* settings) {
  settings->senderAddress = fresh.senderAddress;
  settings->senderAddressFirst = fresh.senderAddressFirst;
  settings->senderAddressOverride = fresh.senderAddressOverride;
  settings->keepAlive = fresh.keepAlive;
  settings->keepAliveMs = fresh.keepAliveMs;
  settings->useTLV = fresh.useTLV;
  settings->routeName = fresh.routeName;
  settings->validity = fresh.validity;
  settings->blockDeliveryReceiptRequest = fresh.blockDeliveryReceiptRequest;
  settings->blockDeliveryReceipt = fresh.blockDeliveryReceipt;
  settings->deliveryReportEnroute = fresh.deliveryReportEnroute;
  settings->commandTimeout = fresh.commandTimeout;
  settings->throttleErrorDelay = fresh.throttleErrorDelay;
  settings->throttleForQFull = fresh.throttleForQFull;
  settings->restartQAfterThrottleError = fresh.restartQAfterThrottleError;
  settings->outRecipPrefixConvert = fresh.outRecipPrefixConvert;
  settings->outSenderPrefixConvert = fresh.outSenderPrefixConvert;
  settings->creditLimitMonth = fresh.creditLimitMonth;
  settings->creditLimitDay = fresh.creditLimitDay;
  settings->creditLimitResetDay = fresh.creditLimitResetDay;
  settings->quietHourStart = fresh.quietHourStart;
  settings->quietHourEnd = fresh.quietHourEnd;
}

// True when a value the open connection depends on has changed. The credentials are
// compared exactly: the SMS centre checks them letter for letter.
bool NeedsNewConnection(const SmppSettings& old, const SmppSettings& fresh) {
  return old.interfaceVersion != fresh.interfaceVersion || old.userName != fresh.userName ||
         old.password != fresh.password || !SameText(old.addressRange, fresh.addressRange) ||
         !SameText(old.systemType, fresh.systemType) || !SameText(old.bindIP, fresh.bindIP) ||
         old.receive != fresh.receive || old.receiveSingleConnection != fresh.receiveSingleConnection ||
         old.senderLocalPort != fresh.senderLocalPort || old.senderRemotePort != fresh.senderRemotePort ||
         old.receiverLocalPort != fresh.receiverLocalPort ||
         old.receiverRemotePort != fresh.receiverRemotePort || old.wdpAdaptation != fresh.wdpAdaptation ||
         old.useSSL != fresh.useSSL || old.transmitterCount != fresh.transmitterCount ||
         old.receiverCount != fresh.receiverCount || (old.windowSize == 0) != (fresh.windowSize == 0);
}

}  // namespace

SmppSettings::SmppSettings() {
  ApplySettingDefaults<S>(kRows, this);
  DeriveSettings(this);
}

std::span<const SettingRow<SmppSettings>> SmppSettingsRows() { return kRows; }

const SettingDecl& LinkBlockDeliveryReceiptRequestSetting() { return kBlockDeliveryReceiptRequest; }
const SettingDecl& LinkQuietHourDayStartSetting() { return kQuietHourDayStart; }
const SettingDecl& LinkQuietHourDayEndSetting() { return kQuietHourDayEnd; }

bool LinkEntryReplaced(int connectionNumber, std::string_view connectionName, const char* tag) {
  if (connectionNumber <= 0) return false;
  const std::string configured = GetConfiguredConnection(static_cast<unsigned>(connectionNumber));
  if (EqualsNoCase(configured, connectionName)) return false;
  WriteDebugLogF(tag, "Connection settings have changed for %s, init required for %s.",
                 std::string(connectionName).c_str(), configured.c_str());
  g_Gateway.routeResetRequested = true;
  return true;
}

SmppSettings ReadSmppSettings(const SettingsSource& source, unsigned dayOfWeek) {
  SmppSettings settings;
  LoadSettingRows<S>(kRows, source, &settings, SettingUse::kLoaded, dayOfWeek);
  DeriveSettings(&settings);
  return settings;
}

void LoadSmppSet(int /*connectionNumber*/, const char* connectionName, SmppSettings* settings) {
  if (settings == nullptr) return;
  LocalTime now;
  GetLocalTime(&now);
  *settings = ReadSmppSettings(ConnectionSource(Text(connectionName)), now.dayOfWeek + 1u);  // 1 = Sunday
}

int CheckReloadSmppSet(int connectionNumber, const char* connectionName, SmppSettings* settings) {
  if (LinkEntryReplaced(connectionNumber, Text(connectionName), "CheckReloadSmppSet")) return 1;
  if (settings == nullptr) return 0;

  SmppSettings fresh;
  LoadSmppSet(connectionNumber, connectionName, &fresh);
  TakeOver(fresh, settings);
  const bool reconnect = NeedsNewConnection(*settings, fresh);
  if ((settings->windowSize == 0) == (fresh.windowSize == 0)) settings->windowSize = fresh.windowSize;
  if (!reconnect) return 0;
  WriteDebugLogF("CheckReloadSmppSet", "Connection settings have changed, requiring a reconnection");
  return 1;
}

bool IsSMPPRejectError(const char* connectionName, int code) {
  const uint32_t value = static_cast<uint32_t>(code);
  const bool allApplies = value != kThrottled && value != kQueueFull && !IsEngineFailureCode(code);
  return CodeListHas(ErrorCodeList(connectionName, kRejectErrorCodes), code, CodeListMode::kHex, allApplies);
}

bool IsSMPPQFullError(const char* connectionName, int code) {
  if (static_cast<uint32_t>(code) == kQueueFull) return true;
  return CodeListHas(ErrorCodeList(connectionName, kQueueFullErrorCodes), code, CodeListMode::kHex, false);
}

unsigned GetAsyncCallbackThreads() {
  return static_cast<unsigned>(ReadSetting(kAsyncCallbackThreads, GatewaySettingsSource()).number);
}

bool IsSmppSubmitAsyncHelperThreadOn() {
  return ReadSetting(kSmppSubmitAsyncHelperThreadSetting, GatewaySettingsSource()).Yes();
}

bool IsDebugAsyncSMPPOn() { return ReadSetting(kDebugAsyncSmppSetting, GatewaySettingsSource()).Yes(); }
