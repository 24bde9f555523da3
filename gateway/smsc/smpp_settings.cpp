// Loading and re-checking the settings of an SMPP connection, quiet hours, and the SMPP
// error-code lists.
//
// Subtle: a re-check never changes a value the open connection was made with; it keeps the
// old one and asks for a reconnection, and the fresh load after that reconnection takes the
// new one. Everything else is taken over at once, so a running link follows the edit.
#include "gateway/smsc/smpp_settings.h"

#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/connection_names.h"
#include "foundation/debug_log.h"
#include "foundation/gateway_settings_types.h"
#include "foundation/setting_text.h"
#include "foundation/text_helpers.h"
#include "platform/clock/clock.h"

namespace {

// Buffer sizes of the values (the longest text kept is one less).
constexpr unsigned kListSize = 500;     // lists and prefix rules: 499
constexpr unsigned kEntrySize = 150;    // names and credentials: 149
constexpr unsigned kRouteSize = 100;    // "RouteName": 99
constexpr unsigned kShortSize = 50;     // "BindIP", "Validity": 49
constexpr unsigned kNumberSize = 32;

constexpr unsigned kDefaultKeepAliveSeconds = 58;
constexpr unsigned kDefaultCommandTimeout = 120;
constexpr unsigned kDefaultThrottleErrorDelay = 5;

// The engine's own failure codes -1, -2 and -3 as unsigned 32-bit values.
constexpr uint32_t kLowestEngineCode = 0xFFFFFFFDu;
constexpr uint32_t kThrottled = 0x58;
constexpr uint32_t kQueueFull = 0x14;

const char* Text(const char* text) { return text != nullptr ? text : ""; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view SkipBlanksOf(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// Decimal value of the leading digits (after blanks), saturating; has == false when the
// text does not begin with a digit.
unsigned ParseDecimal(std::string_view text, bool* has = nullptr) {
  text = SkipBlanksOf(text);
  if (has != nullptr) *has = !text.empty() && IsDigit(text.front());
  unsigned long long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) break;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > UINT_MAX) return UINT_MAX;
  }
  return static_cast<unsigned>(value);
}

// A port number; a value no port can have counts as 0 (none).
unsigned short ParsePort(std::string_view text) {
  const unsigned value = ParseDecimal(text);
  return value <= 65535 ? static_cast<unsigned short>(value) : 0;
}

// "local:remote" (either may be missing).
void ParsePortPair(const std::string& text, unsigned short* local, unsigned short* remote) {
  const size_t colon = text.find(':');
  *local = ParsePort(std::string_view(text).substr(0, colon));
  *remote = colon == std::string::npos ? 0 : ParsePort(std::string_view(text).substr(colon + 1));
}

// "TransmitterCount" and "ReceiverCount": 1 when empty or not a number.
unsigned ParseCount(const std::string& text) {
  bool has = false;
  const unsigned value = ParseDecimal(text, &has);
  return has ? value : 1;
}

class SectionReader {
 public:
  explicit SectionReader(const char* connectionName)
      : section_(EncodeConnectionName(std::string_view(Text(connectionName)))) {}

  std::string Value(const char* key, unsigned size = kListSize) const {
    return ReadSettingText(section_.c_str(), key, size);
  }
  bool Flag(const char* key, bool defaultValue = false) const {
    return IsTrueSetting(ReadSettingText(section_.c_str(), key, kNumberSize, defaultValue ? "Yes" : "No"));
  }
  unsigned Number(const char* key) const { return ParseDecimal(Value(key, kNumberSize)); }

  // The first non-empty of: the connection's key, [TOLLAN]'s key.
  std::string ValueOrGlobal(const char* key, unsigned size = kListSize) const {
    std::string value = Value(key, size);
    if (value.empty()) value = ReadSettingText("TOLLAN", key, size);
    return value;
  }

 private:
  std::string section_;
};

// A quiet-hour bound: the day's key here, then in [TOLLAN], then the general key here, then
// in [TOLLAN]. Absent everywhere: 0.
unsigned QuietHourBound(const SectionReader& reader, unsigned dayOfWeek, const char* bound) {
  char dayKey[48];
  std::snprintf(dayKey, sizeof(dayKey), "QuietHourDay%u%s", dayOfWeek, bound);
  std::string value = reader.ValueOrGlobal(dayKey, kNumberSize);
  if (value.empty()) {
    const std::string generalKey = std::string("QuietHour") + bound;
    value = reader.ValueOrGlobal(generalKey.c_str(), kNumberSize);
  }
  return ParseDecimal(value);
}

// One entry of an error-code list in its compared form: blanks around it, a "0x" and
// leading zeros (all but the last character) removed.
std::string_view NormalizedCodeEntry(std::string_view entry) {
  entry = SkipBlanksOf(entry);
  while (!entry.empty() && static_cast<unsigned char>(entry.back()) <= ' ') entry.remove_suffix(1);
  if (entry.size() >= 2 && entry[0] == '0' && (entry[1] == 'x' || entry[1] == 'X')) entry.remove_prefix(2);
  while (entry.size() > 1 && entry.front() == '0') entry.remove_prefix(1);
  return entry;
}

// True when an entry of the list names the code; "All" counts only when allowAll.
bool CodeListHas(std::string_view list, int code, bool allowAll) {
  const uint32_t value = static_cast<uint32_t>(code);
  char target[16];
  std::snprintf(target, sizeof(target), "%X", value);
  const bool allApplies = value != kThrottled && value != kQueueFull && value < kLowestEngineCode;
  while (!list.empty()) {
    const size_t end = list.find_first_of(",;");
    const std::string_view entry = NormalizedCodeEntry(list.substr(0, end));
    if (allowAll && EqualsNoCase(entry, "All")) {
      if (allApplies) return true;
    } else if (!entry.empty() && EqualsNoCase(entry, target)) {
      return true;
    }
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

// The connection's list when it has one, else [TOLLAN]'s.
std::string ErrorCodeList(const char* connectionName, const char* key) {
  std::string list;
  if (connectionName != nullptr) list = SectionReader(connectionName).Value(key);
  if (list.empty()) list = ReadSettingText("TOLLAN", key, kListSize);
  return list;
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

void LoadSmppSet(int /*connectionNumber*/, const char* connectionName, SmppSettings* settings) {
  if (settings == nullptr) return;
  const SectionReader reader(connectionName);
  SmppSettings loaded;

  loaded.interfaceVersion = EqualsNoCase(reader.Value("SMPPVersion", kNumberSize), "v3.3") ? 0x33 : 0x34;
  loaded.userName = reader.Value("UserName", kEntrySize);
  loaded.password = reader.Value("Password", kEntrySize);
  loaded.addressRange = reader.Value("AddressRange", kEntrySize);
  loaded.systemType = reader.Value("SystemType", kEntrySize);
  loaded.senderAddress = reader.Value("SenderAddress", kListSize);
  loaded.senderAddressFirst = loaded.senderAddress.substr(0, loaded.senderAddress.find(','));
  if (loaded.senderAddressFirst.size() > kEntrySize - 1) loaded.senderAddressFirst.resize(kEntrySize - 1);
  loaded.bindIP = reader.Value("BindIP", kShortSize);
  loaded.receive = reader.Flag("Receive");
  loaded.receiveSingleConnection = reader.Flag("ReceiveSingleConnection");
  loaded.senderAddressOverride = reader.Flag("SenderAddressOverride", true);

  const std::string keepAlive = reader.Value("KeepAlive", kNumberSize);
  loaded.keepAlive = keepAlive.empty() ? kDefaultKeepAliveSeconds : ParseDecimal(keepAlive);
  if (loaded.keepAlive > UINT32_MAX / 1000) loaded.keepAlive = UINT32_MAX / 1000;
  loaded.keepAliveMs = loaded.keepAlive * 1000u;

  ParsePortPair(reader.Value("SenderPort", kNumberSize), &loaded.senderLocalPort, &loaded.senderRemotePort);
  ParsePortPair(reader.Value("ReceiverPort", kNumberSize), &loaded.receiverLocalPort,
                &loaded.receiverRemotePort);
  loaded.wdpAdaptation = reader.Flag("WDPAdaptation");
  loaded.useTLV = reader.Flag("UseTLV");
  loaded.useSSL = reader.Flag("UseSSL");
  loaded.routeName = reader.Value("RouteName", kRouteSize);
  loaded.validity = reader.Value("Validity", kShortSize);

  const std::string blockRequest = reader.Value("BlockDeliveryReceiptRequest", kNumberSize);
  loaded.blockDeliveryReceiptRequest =
      IsTrueSetting(blockRequest.empty() ? reader.Value("DisableDeliveryReceipt", kNumberSize) : blockRequest);
  loaded.blockDeliveryReceipt = reader.Flag("BlockDeliveryReceipt");
  loaded.deliveryReportEnroute = reader.Flag("DeliveryReportEnroute");
  loaded.windowSize = reader.Number("WindowSize");
  loaded.commandTimeout = reader.Number("CommandTimeout");
  if (loaded.commandTimeout == 0) loaded.commandTimeout = kDefaultCommandTimeout;

  const std::string throttleDelay = reader.ValueOrGlobal("SMPPThrottleErrorDelay", kNumberSize);
  loaded.throttleErrorDelay = throttleDelay.empty() ? kDefaultThrottleErrorDelay : ParseDecimal(throttleDelay);
  loaded.throttleForQFull = reader.Flag("ThrottleForQFull");
  loaded.restartQAfterThrottleError = reader.Flag("RestartQAfterThrottleError");
  loaded.outRecipPrefixConvert = reader.Value("OutRecipPrefixConvert", kListSize);
  loaded.outSenderPrefixConvert = reader.Value("OutSenderPrefixConvert", kListSize);

  loaded.transmitterCount = ParseCount(reader.Value("TransmitterCount", kNumberSize));
  loaded.receiverCount = ParseCount(reader.Value("ReceiverCount", kNumberSize));
  if (loaded.transmitterCount == 0 && loaded.receiverCount == 0) {
    loaded.transmitterCount = 1;
    loaded.receiverCount = 1;
  }

  loaded.creditLimitMonth = reader.Number("CreditLimitMonth");
  loaded.creditLimitDay = reader.Number("CreditLimitDay");
  loaded.creditLimitResetDay = reader.Number("CreditLimitResetDay");
  if (loaded.creditLimitResetDay == 0) loaded.creditLimitResetDay = 1;

  LocalTime now;
  GetLocalTime(&now);
  const unsigned dayOfWeek = now.dayOfWeek + 1u;  // 1 = Sunday
  loaded.quietHourStart = QuietHourBound(reader, dayOfWeek, "Start");
  loaded.quietHourEnd = QuietHourBound(reader, dayOfWeek, "End");

  *settings = std::move(loaded);
}

int CheckReloadSmppSet(int connectionNumber, const char* connectionName, SmppSettings* settings) {
  if (connectionNumber > 0) {
    char key[32];
    std::snprintf(key, sizeof(key), "Modem%d", connectionNumber);
    const std::string configured = ReadSettingText("TOLLAN", key, kListSize);
    if (!EqualsNoCase(configured, Text(connectionName))) {
      WriteDebugLogF("CheckReloadSmppSet", "Connection settings have changed for %s, init required for %s.",
                     Text(connectionName), configured.c_str());
      g_Gateway.routeResetRequested = true;
      return 1;
    }
  }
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

bool CheckQuietHours(unsigned startHour, unsigned endHour) {
  if (startHour == 0 && endHour == 0) return false;
  LocalTime now;
  GetLocalTime(&now);
  const unsigned hour = now.hour;
  if (endHour > startHour) return startHour <= hour && hour < endHour;
  return hour >= startHour || hour < endHour;
}

bool IsSMPPRejectError(const char* connectionName, int code) {
  return CodeListHas(ErrorCodeList(connectionName, "SMPPRejectErrorCodes"), code, true);
}

bool IsSMPPQFullError(const char* connectionName, int code) {
  if (static_cast<uint32_t>(code) == kQueueFull) return true;
  return CodeListHas(ErrorCodeList(connectionName, "SMPPQFullErrorCodes"), code, false);
}

unsigned GetAsyncCallbackThreads() {
  return ParseDecimal(ReadSettingText("TOLLAN", "AsyncCallbackThreads", kNumberSize));
}

bool IsSmppSubmitAsyncHelperThreadOn() {
  return IsTrueSetting(ReadSettingText("TOLLAN", "SmppSubmitAsyncHelperThread", kNumberSize, "Yes"));
}

bool IsDebugAsyncSMPPOn() { return IsTrueSetting(ReadSettingText("TOLLAN", "DebugAsyncSMPP", kNumberSize)); }
