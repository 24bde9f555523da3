// Loading the gateway's global options ([TOLLAN] of TOLLAN.INI, [ORLIX] of ORLIX.INI) and
// the web interface's client address lists ([IPRestrictions]).
//
// Subtle: every load fills a fresh GatewayOptions from its defaults and publishes it whole,
// so a removed key returns to its default and a reader never sees half of a reload. The
// address lists are shared_ptr snapshots: a thread still walking an old list keeps it alive,
// so the wait after a list reload is kept only for its pacing, not for safety.
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/debug_log.h"
#include "foundation/gateway_settings.h"
#include "foundation/line_escaping.h"
#include "foundation/spool_directories.h"
#include "foundation/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

// Every value is read into a buffer of this size (499 characters at most).
constexpr unsigned kValueSize = 500;
constexpr unsigned kMessageIdPrefixSize = 100;  // 99 characters
constexpr unsigned kAddressEntrySize = 150;     // 149 characters
constexpr uint32_t kListReloadWaitMs = 2000;

// Writers of the options (the loader, the start-up-only setter) take turns, so one never
// publishes over the other's change.
std::mutex g_optionsWriterLock;

// The only writer of the address lists at a time.
std::mutex g_listWriterLock;

class SettingsReader {
 public:
  using Getter = unsigned (*)(const char*, const char*, const char*, char*, unsigned);
  SettingsReader(Getter getter, const char* section) : getter_(getter), section_(section) {}

  std::string Text(const char* key, const char* defaultValue = "",
                   unsigned size = kValueSize) const {
    char buffer[kValueSize];
    if (size > sizeof(buffer)) size = sizeof(buffer);
    buffer[0] = '\0';
    getter_(section_, key, defaultValue, buffer, size);
    buffer[size - 1] = '\0';
    return buffer;
  }

  // The default text applies only when the key is absent: a present empty value is No.
  bool YesNo(const char* key, bool defaultValue) const {
    return IsTrueSetting(Text(key, defaultValue ? "Yes" : "No").c_str());
  }

  unsigned Number(const char* key, unsigned defaultValue) const {
    const std::string text = Text(key, std::to_string(defaultValue).c_str());
    return LeadingNumber(text);
  }

  unsigned char HexByte(const char* key, unsigned char defaultValue) const {
    return HexByteOf(Text(key, ""), defaultValue);
  }

  // Value of the leading decimal digits (0 when the text does not begin with one); values
  // beyond the unsigned range stay at its maximum.
  static unsigned LeadingNumber(const std::string& text) {
    unsigned long long value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') break;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > UINT_MAX) return UINT_MAX;
    }
    return static_cast<unsigned>(value);
  }

  // One or two hexadecimal digits at the start, else the default.
  static unsigned char HexByteOf(const std::string& text, unsigned char defaultValue) {
    unsigned value = 0;
    size_t digits = 0;
    while (digits < 2 && digits < text.size()) {
      const int digit = HexDigit(text[digits]);
      if (digit < 0) break;
      value = value * 16 + static_cast<unsigned>(digit);
      ++digits;
    }
    return digits == 0 ? defaultValue : static_cast<unsigned char>(value);
  }

 private:
  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  Getter getter_;
  const char* section_;
};

int LimitOrNone(unsigned value) {
  if (value == 0) return -1;
  return value > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// The prefix becomes part of queue file names: separators and control bytes never make it
// a path of its own.
std::string SafeFileNamePrefix(const std::string& prefix) {
  std::string safe;
  for (char c : ReplaceSeparatorsInName(prefix)) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) safe += c;
  }
  return safe;
}

// The outbound queue folder itself (no route, sub-folder or schedule).
std::string OutboundQueueFolder() {
  char folder[kQuillonPathSize] = "";
  if (!GetOutboundQueueDirectory(folder, nullptr, nullptr, 0, nullptr)) return "";
  return folder;
}

std::string ParDurElement(const SettingsReader& orlix, const char* key, const char* fallback) {
  std::string duration = orlix.Text(key);
  if (duration.empty()) duration = orlix.Text("EMailAutoSmilParDur");
  if (duration.empty()) duration = fallback;
  return "<par dur=\"" + duration + "\">";
}

void LoadTollanOptions(const SettingsReader& tollan, GatewayOptions& o) {
  // Logging and debugging.
  o.debug = tollan.YesNo("Debug", false);
  o.debug2 = tollan.YesNo("Debug2", false);
  o.debug3 = tollan.YesNo("Debug3", false);
  o.noDebugProtocol = tollan.YesNo("NoDebugProtocol", false);
  o.debugAsyncSMPP = tollan.YesNo("DebugAsyncSMPP", false);
  o.debugXmlSettings = tollan.YesNo("DebugXmlSettings", false);
  o.debugMaxSize = tollan.Number("DebugMaxSize", 512);
  o.excludeSmsDetailsFromLog = tollan.YesNo("ExcludeSmsDetailsFromLog", false);
  o.disableUserLog = tollan.YesNo("DisableUserLog", false);
  o.disableInLog = tollan.YesNo("DisableInLog", false);
  o.disableWebLog = tollan.YesNo("DisableWebLog", false);
  o.disableOutLog = tollan.YesNo("DisableOutLog", false);
  o.flushOutLog = tollan.YesNo("FlushOutLog", false);

  // Messages and encodings.
  o.sendLongMessagesAsIs = tollan.YesNo("SendLongMessagesAsIs", false);
  o.altLongText = tollan.YesNo("AltLongText", false);
  o.defaultCodePage = tollan.Number("DefaultCodePage", 0);
  o.maxRingToneFragmentCount = tollan.Number("MaxRingToneFragmentCount", 6);
  if (o.maxRingToneFragmentCount == 0) o.maxRingToneFragmentCount = 6;
  o.allowAlphaRecip = tollan.YesNo("AllowAlphaRecip", false);
  o.disableHttpUnicodeSMS = tollan.YesNo("DisableHttpUnicodeSMS", false);
  o.testUnicodeSMSForISO88591 = tollan.YesNo("TestUnicodeSMSForISO88591", false);
  o.testUnicodeSMSForASCII = tollan.YesNo("TestUnicodeSMSForASCII", false);
  o.repeatUDHAllSegments = tollan.YesNo("RepeatUDHAllSegments", true);
  o.removeTrailingSpaces = tollan.YesNo("RemoveTrailingSpaces", true);
  o.concatRef16Bit = tollan.YesNo("ConcatRef16Bit", false);
  o.maxSMSSegmentLengthText = tollan.Number("MaxSMSSegmentLengthText", 160);
  if (o.maxSMSSegmentLengthText < 40) o.maxSMSSegmentLengthText = 160;
  o.maxSMSSegmentLengthBinary = tollan.Number("MaxSMSSegmentLengthBinary", 140);
  if (o.maxSMSSegmentLengthBinary < 40) o.maxSMSSegmentLengthBinary = 140;
  // An absent "PushDCS" is F5; one present but empty defers to "BinaryDCS".
  std::string pushDCS = tollan.Text("PushDCS", "F5");
  if (pushDCS.empty()) pushDCS = tollan.Text("BinaryDCS", "F5");
  o.pushDCS = SettingsReader::HexByteOf(pushDCS, 0xF5);
  o.pushPID = tollan.HexByte("PushPID", 0x00);
  o.longTextDCS = tollan.HexByte("LongTextDCS", 0x00);
  o.omaProvisioningContentDisableLiterals =
      tollan.YesNo("OMAProvisioningContentDisableLiterals", false);
  char prefix[kMessageIdPrefixSize] = "";
  SharedVolumeIniGetProfileString("SharedVolume", "MessageIDPrefix", "", prefix, sizeof(prefix));
  prefix[sizeof(prefix) - 1] = '\0';
  std::string messageIDPrefix = prefix;
  if (messageIDPrefix.empty()) {
    messageIDPrefix = tollan.Text("MessageIDPrefix", "", kMessageIdPrefixSize);
  }
  o.messageIDPrefix = SafeFileNamePrefix(messageIDPrefix);

  // Queues, routing and threads.
  o.separateUserQueues = tollan.YesNo("SeparateUserQueues", true);
  o.userQueueThreshold = tollan.Number("UserQueueThreshold", 0);
  o.maxQDirEntries = tollan.Number("MaxQDirEntries", 10000);
  if (o.maxQDirEntries == 0) o.maxQDirEntries = 10000;
  o.enableBulkQ = tollan.YesNo("EnableBulkQ", true);
  o.oldRoutingLogic = tollan.YesNo("OldRoutingLogic", false);
  o.useRouteQueues = tollan.YesNo("UseRouteQueues", true);
  o.useRouteCache = tollan.YesNo("UseRouteCache", true);
  o.useRouteCacheOnSubmit = tollan.YesNo("UseRouteCacheOnSubmit", o.useRouteCache);
  // The queue cache spares a file server the listings of every connection thread.
  const std::string queueFolder = OutboundQueueFolder();
  o.useQCache = tollan.YesNo("UseQCache", !queueFolder.empty() && IsNetworkFileSystem(queueFolder));
  o.useExperimentalLogic = tollan.YesNo("UseExperimentalLogic", false);
  o.disableSenderRouting = tollan.YesNo("DisableSenderRouting", false);
  o.rmsgQFulByNumber = tollan.YesNo("RMSGQFULByNumber", true);
  o.messageThrottleDelay = tollan.Number("MessageThrottleDelay", 0);
  o.useSleepAPI = tollan.YesNo("UseSleepAPI", false);
  o.smppSubmitAsyncHelperThread = tollan.YesNo("SmppSubmitAsyncHelperThread", true);
  o.useTempFileAttribute = tollan.YesNo("UseTempFileAttribute", false);
  o.enableKeepAlive = tollan.YesNo("EnableKeepAlive", true);
  o.enableThreadPool = tollan.YesNo("EnableThreadPool", false);
  o.sslRedirect = tollan.YesNo("SSLRedirect", false);

  // Web ports.
  o.maxWebConnections = tollan.Number("MaxWebConnections", 1000);
  if (o.maxWebConnections == 0) o.maxWebConnections = 1000;
  o.webHeaderTimeout = tollan.Number("WebHeaderTimeout", 30);
  if (o.webHeaderTimeout == 0) o.webHeaderTimeout = 30;
  o.webIdleTimeout = tollan.Number("WebIdleTimeout", 60);
  if (o.webIdleTimeout == 0) o.webIdleTimeout = 60;

  // Accounting and quotas.
  o.smsAccountingURL = tollan.Text("SMSAccountingURL");
  if (!o.smsAccountingURL.empty()) {
    const std::string limit = tollan.Text("SmsAccountingLimitCallbacks");
    if (!limit.empty()) {
      o.accountingPreAuthEnabled = FindNoCase(limit.c_str(), "PreAuth") != nullptr;
      o.accountingSmsSendEnabled = FindNoCase(limit.c_str(), "SmsSend") != nullptr;
      o.accountingSmsInEnabled = FindNoCase(limit.c_str(), "SmsIn") != nullptr;
      o.accountingSmsOutEnabled = FindNoCase(limit.c_str(), "SmsOut") != nullptr;
    }
  }
  o.accountingKeepAlive = tollan.YesNo("AccountingKeepAlive", true);
  o.accountingExtended = tollan.YesNo("AccountingExtended", true);
  o.twoWayKeepAlive = tollan.YesNo("2WayKeepAlive", true);
  o.defaultMsgLimitPerDay = LimitOrNone(tollan.Number("DefaultMsgLimitPerDay", 0));
  o.defaultMsgLimitPerMonth = LimitOrNone(tollan.Number("DefaultMsgLimitPerMonth", 0));
  o.disableUserQuota = tollan.YesNo("DisableUserQuota", false);

  // Modems and connections.
  o.oldModemHandler = tollan.YesNo("OldModemHandler", false);
  o.modemSendDelay = tollan.Number("ModemSendDelay", 0);
  o.useGlobalTAPI = tollan.YesNo("UseGlobalTAPI", false);
  o.ipModemMaxBytes = tollan.Number("IPModemMaxBytes", 1);
  if (o.ipModemMaxBytes == 0) o.ipModemMaxBytes = 1;
  o.modemMaxBytesPerSend = tollan.Number("ModemMaxBytesPerSend", 1);
  if (o.modemMaxBytesPerSend == 0) o.modemMaxBytesPerSend = 1;
  o.modemAppCheckInterval = tollan.Number("ModemAppCheckInterval", 600);
  if (o.modemAppCheckInterval == 0) o.modemAppCheckInterval = 600;
  o.disableInvalidStatusReportCheck = tollan.YesNo("DisableInvalidStatusReportCheck", false);
  o.oldModemReceiptFormat = tollan.YesNo("OldModemReceiptFormat", false);
}

void LoadOrlixOptions(const SettingsReader& orlix, GatewayOptions& o) {
  o.debugConsole = orlix.YesNo("DebugConsole", false);
  o.nokia3510Compatible = orlix.YesNo("Nokia3510Compatible", true);
  o.shortMMSNotification = orlix.YesNo("ShortMMSNotification", false);
  o.mmsNotificationNoSubject = orlix.YesNo("MmsNotificationNoSubject", false);
  o.mmsNotificationNoSender = orlix.YesNo("MmsNotificationNoSender", false);
  o.mmsNotificationHeaderMaxSize = orlix.Number("MMSNotificationHeaderMaxSize", 0);
  o.emailAutoSmil = orlix.YesNo("EMailAutoSmil", true);
  o.emailAutoSmilOldFormat = orlix.YesNo("EMailAutoSmilOldFormat", false);
  o.emailAutoSmilParDurText = ParDurElement(orlix, "EMailAutoSmilParDurText", "3s");
  o.emailAutoSmilParDurImage = ParDurElement(orlix, "EMailAutoSmilParDurImage", "5s");
  o.emailAutoSmilParDurVideo = ParDurElement(orlix, "EMailAutoSmilParDurVideo", "11s");
  char header[kValueSize] = "";
  ORLIXIniGetProfileString("ORLIX", "EMailAutoSmilHeader", "", header, sizeof(header));
  header[sizeof(header) - 1] = '\0';
  UnescapeLineBreaks(header);
  o.emailAutoSmilHeader = header;
}

// Reads "<keyword>1", "<keyword>2", ... of [IPRestrictions] up to the first empty one.
std::string ReadAddressEntry(const char* keyword, unsigned index) {
  const std::string key = keyword + std::to_string(index);
  char buffer[kAddressEntrySize] = "";
  SMSIniGetProfileString("IPRestrictions", key.c_str(), "", buffer, sizeof(buffer));
  buffer[sizeof(buffer) - 1] = '\0';
  return buffer;
}

bool AddressListChanged(const char* keyword, const AddressList& stored) {
  const size_t count = stored ? stored->size() : 0;
  for (size_t i = 0; i < count; ++i) {
    if (ReadAddressEntry(keyword, static_cast<unsigned>(i + 1)) != (*stored)[i]) return true;
  }
  return !ReadAddressEntry(keyword, static_cast<unsigned>(count + 1)).empty();
}

void ReloadAddressList(const char* keyword, const char* tag, AddressListSlot& slot) {
  {
    std::lock_guard<std::mutex> hold(g_listWriterLock);
    if (!AddressListChanged(keyword, slot.load())) return;
    WriteDebugLog(tag, "Reload");
    auto entries = std::make_shared<std::vector<std::string>>();
    for (unsigned index = 1;; ++index) {
      std::string entry = ReadAddressEntry(keyword, index);
      if (entry.empty()) break;
      entries->push_back(std::move(entry));
    }
    slot.store(std::move(entries));
  }
  // Paces list reloads as before; readers of the old list keep it alive themselves.
  Sleep(kListReloadWaitMs);
}

}  // namespace

void LoadGatewaySettings() {
  std::lock_guard<std::mutex> hold(g_optionsWriterLock);
  const GatewayOptionsPtr previous = GatewayOptionsSnapshot();
  auto options = std::make_shared<GatewayOptions>();

  LoadTollanOptions(SettingsReader(SMSIniGetProfileString, "TOLLAN"), *options);
  LoadOrlixOptions(SettingsReader(ORLIXIniGetProfileString, "ORLIX"), *options);
  options->sdkLinkEnabled = previous->sdkLinkEnabled;

  const bool useRouteCache = options->useRouteCache;
  PublishGatewayOptions(std::move(options));
  // Written after publication so that a load that turns "Debug" on logs it too.
  WriteDebugLog("UseRouteCache", useRouteCache ? "Yes" : "No");
}

void SetStartupOnlyOptions(bool sdkLinkEnabled) {
  std::lock_guard<std::mutex> hold(g_optionsWriterLock);
  auto options = std::make_shared<GatewayOptions>(*GatewayOptionsSnapshot());
  options->sdkLinkEnabled = sdkLinkEnabled;
  PublishGatewayOptions(std::move(options));
}

void LoadAllowedList() { ReloadAddressList("Allowed", "LoadAllowedList", g_Gateway.allowedList); }

void LoadBlockedList() { ReloadAddressList("Blocked", "LoadBlockedList", g_Gateway.blockedList); }

void FreeAddressLists() {
  std::lock_guard<std::mutex> hold(g_listWriterLock);
  g_Gateway.allowedList.store(nullptr);
  g_Gateway.blockedList.store(nullptr);
}

std::string GetLocalSystemPassword() {
  std::string password = SettingsReader(SMSIniGetProfileString, "TOLLAN").Text("LocalSystemPassword");
  if (password.empty()) password = SettingsReader(ORLIXIniGetProfileString, "ORLIX").Text("LocalSystemPassword");
  if (password.empty()) password = kDefaultLocalSystemPassword;
  return password;
}
