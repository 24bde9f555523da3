// An outbound route's VASP.INI: the [VASP] key table, the loader and its reload rule, the
// derived values, and the relay's two writes into the file.
#include "relay/vasp/vasp_route_settings.h"

#include <strings.h>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/settings/gateway/retry_settings.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/settings/relay/relay_vasp_settings.h"
#include "foundation/settings/routes/route_names.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/settings/setting_rows.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kLoadTag[] = "ThreadProcessVASPQ";
constexpr const char* kVaspSection = kVaspRouteSection;
constexpr size_t kAdditionalSettingsMax = 512;
constexpr char kCompanionPrefix[] = "sarvosmsmodem_";

// The rows below are read from the route's own VASP.INI by ReadVaspRouteSettings (their
// section's file is not one of the settings files' sources).
constexpr SettingSection kRouteSection{SettingsFile::kOrlix, kVaspSection};

using R = VaspRouteSettings;

constexpr SettingDecl Text(const char* key, unsigned size, const char* defaultText = "") {
  return TextSetting(kRouteSection, key, size, defaultText, "");
}
constexpr SettingDecl YesNo(const char* key, const char* defaultText = "No") {
  return YesNoSetting(kRouteSection, key, defaultText, "");
}
// "0 or empty: the default".
constexpr SettingDecl Count(const char* key, const char* defaultText) {
  return NumberSetting(kRouteSection, key, defaultText, "").AtLeast(1);
}
constexpr SettingDecl Number(const char* key) { return NumberSetting(kRouteSection, key, "0", ""); }

// Keys read as text and resolved in ApplyDerivedValues.
constexpr SettingDecl kCustomHeadersRow = Text("UseCustomRecipHeaders", 50);
constexpr SettingDecl kMaxSizeRow = Number("MaxSize");
constexpr SettingDecl kMessageFormatRow = Text("MessageFormat", 51);
constexpr SettingDecl kShortCodeRow = Text("ShortCodeMaxLength", 50);
constexpr SettingDecl kVerifyServerRow = Text("SSLVerifyServer", 50);

// Every [VASP] key the workers read, in the order they are read. Keys whose empty value
// defers to [ORLIX] or to other keys are read as text and resolved in ApplyDerivedValues.
const SettingRow<R> kRows[] = {
    {Count(kVaspThreadCountKey, "1"), &R::threadCount},
    {Text(kVaspProtocolKey, 50), &R::protocolText},
    {YesNo("AnnyWay"), &R::annyWay},
    {YesNo("LogicaCMG"), &R::logicaCmg},
    {YesNo("FirstHop"), &R::firstHop},
    {YesNo("PHPMultipartPost"), &R::phpMultipartPost},
    {Text("Server", 251), &R::server},
    {Text("Domain", 251), &R::domain},
    {Text("UserName", 101), &R::userName},
    {Text("Password", 101), &R::password},
    {Text("WAPGatewayIP", 101), &R::wapGatewayIp},
    {Text("DialUpProfile", 101), &R::dialUpProfile},
    {Text("UseModem", 101), &R::useModem},
    {Text("APNLogin", 101), &R::apnLogin},
    {Text("APNPass", 101), &R::apnPass},
    {Text("APN", 151), &R::apn},
    {Number(kVaspMaxRecipsKey), &R::maxRecips},
    {YesNo("DisableDeliveryReport"), &R::disableDeliveryReport},
    {YesNo("StripWhiteSpace"), &R::stripWhiteSpace},
    {YesNo("ForceSenderAddress"), &R::forceSenderAddress},
    {YesNo("EmbedSenderAddress"), &R::embedSenderAddress},
    {YesNo("SingleLevelMultipart"), &R::singleLevelMultipart},
    {YesNo("ForceBCC"), &R::forceBcc},
    {YesNo("SupportCC", "Yes"), &R::supportCc},
    {kCustomHeadersRow, {}},
    {YesNo("UseKeepAlive", "Yes"), &R::useKeepAlive},
    {Count("KeepAliveTimeout", "90"), &R::keepAliveTimeout},
    {Count("HttpTimeout", "600"), &R::httpTimeout},
    {kMaxSizeRow, {}},
    {Text("RetryStatusCodes", 151, "2001,4000,4006,4007"), &R::retryStatusCodes},
    {Text("SuccessStatusCodes", 151, "1000"), &R::successStatusCodes},
    {Text("NSSoapEnvelope", 51, "env"), &R::nsSoapEnvelope},
    {Text("NSXMLSchema", 51), &R::nsXmlSchema},
    {Text("NSXMLSchemaInstance", 51), &R::nsXmlSchemaInstance},
    {Text("NSMM7TransactionID", 51), &R::nsMm7TransactionId},
    {Text("NSMM7", 51), &R::nsMm7},
    {Text("MM7Version", 251, "5.5.0"), &R::mm7Version},
    {Text("MM7Schema", 501, kVaspMm7SchemaDefault), &R::mm7Schema},
    {Text("ExtraHeader", 513), &R::extraHeader},
    {YesNo("mm7DeliverReq"), &R::mm7DeliverReq},
    {YesNo("mm7SubmitReq"), &R::mm7SubmitReq},
    {Text("SenderAddress", 251), &R::senderAddress},
    {Text(kVaspSenderOverrideKey, 101), &R::senderOverride},
    {Text("VASPID", 51), &R::vaspId},
    {Text("VASID", 51), &R::vasId},
    {Text("ServiceCode", 51), &R::serviceCode},
    {Text("MessageClass", 51), &R::messageClass},
    {Text("ChargedParty", 51), &R::chargedParty},
    {Text("ReverseCharging", 51), &R::reverseCharging},
    {kMessageFormatRow, {}},
    {YesNo("RequestAck"), &R::requestAck},
    {Text("MMSOriginatorSystem", 251), &R::mmsOriginatorSystem},
    {YesNo("ForceSubjectHeader"), &R::forceSubjectHeader},
    {YesNo("RecipHeaderTest"), &R::recipHeaderTest},
    {Text("MMSVersion", 21), &R::mmsVersion},
    {kShortCodeRow, {}},
    {Text("SarvosmsModemMMSProxy", 151), &R::sarvosmsModemMmsProxy},
    {Text("SarvosmsModemMMSURL", 151), &R::sarvosmsModemMmsUrl},
    {Text(kVaspSendLimitKey, 1000), &R::sendLimit},
    {kVerifyServerRow, {}},
};

bool VaspRouteSettingsStartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The text a row reads: the value when present and not empty, else the row's default.
std::string RowText(const IniReading& file, const SettingDecl& decl) {
  std::string text = file.Get(kVaspSection, decl.key);
  return text.empty() ? std::string(decl.defaultText) : text;
}

std::string RawKey(const IniReading& file, const char* key) { return file.Get(kVaspSection, key); }

bool SchemaIs(std::string_view schema, std::string_view name) {
  return EqualsNoCase(schema, std::string(kVaspMm7SchemaPrefix) + std::string(name));
}

void ApplySchemaSwitches(R* s) {
  s->schema10or11 = SchemaIs(s->mm7Schema, "REL-5-MM7-1-1") || SchemaIs(s->mm7Schema, "REL-5-MM7-1-0");
  s->schema14orRel6v11 = SchemaIs(s->mm7Schema, "REL-5-MM7-1-4") || SchemaIs(s->mm7Schema, "REL-6-MM7-1-1");
  const std::string rel6 = std::string(kVaspMm7SchemaPrefix) + "REL-6-MM7-1-";
  s->schemaRel6From14 = false;
  if (VaspRouteSettingsStartsNoCase(s->mm7Schema, rel6)) {
    unsigned number = 0;
    bool digits = false;
    for (size_t i = rel6.size(); i < s->mm7Schema.size() && s->mm7Schema[i] >= '0' && s->mm7Schema[i] <= '9'; ++i) {
      number = number * 10 + static_cast<unsigned>(s->mm7Schema[i] - '0');
      digits = true;
      if (number >= 4) break;
    }
    s->schemaRel6From14 = digits && number >= 4;
  }
}

// The protocol and its variant switches: each variant only where the protocol and the
// switches before it allow it.
void ApplyProtocolSwitches(R* s) {
  s->protocol = ParseVaspProtocol(s->protocolText);
  const bool mm7 = s->protocol == VaspProtocol::kMM7;
  s->annyWay = mm7 && s->annyWay;
  s->logicaCmg = mm7 && !s->annyWay && s->logicaCmg;
  s->firstHop = mm7 && !s->annyWay && !s->logicaCmg && s->firstHop;
  s->phpMultipartPost = mm7 && !s->annyWay && !s->logicaCmg && s->phpMultipartPost;
  if (s->firstHop) s->nsSoapEnvelope = "soap-env";
}

// Server: "http://" dropped, "https://" dropped with TLS on, "sarvosmsmodem_<name>" a
// companion device.
void ApplyServer(R* s) {
  s->useTls = false;
  if (VaspRouteSettingsStartsNoCase(s->server, "https://")) {
    s->server.erase(0, 8);
    s->useTls = true;
  } else if (VaspRouteSettingsStartsNoCase(s->server, "http://")) {
    s->server.erase(0, 7);
  }
  s->companionDevice.clear();
  if (VaspRouteSettingsStartsNoCase(s->server, kCompanionPrefix)) s->companionDevice = s->server.substr(sizeof kCompanionPrefix - 1);
}

unsigned DefaultMaxRecips(const R& s) {
  switch (s.protocol) {
    case VaspProtocol::kMM1:
    case VaspProtocol::kEAIF: return 50;
    case VaspProtocol::kMM4: return 1;
    default: break;
  }
  return s.logicaCmg ? 1 : 100;
}

uint64_t ReadKilobytes(const std::string& text) {
  const SettingValue value = ParseSettingText(kMaxSizeRow, text);
  return static_cast<uint64_t>(value.number) * 1024;
}

void ApplyDerivedValues(const IniReading& file, R* s) {
  ApplyProtocolSwitches(s);
  ApplyServer(s);
  if (s->maxRecips == 0) s->maxRecips = DefaultMaxRecips(*s);

  s->maxSizeBytes = ReadKilobytes(RawKey(file, kMaxSizeRow.key));
  if (s->maxSizeBytes == 0 && s->protocol == VaspProtocol::kMM1) {
    const bool gatewayWithoutPort = !s->wapGatewayIp.empty() && s->wapGatewayIp.find(':') == std::string::npos;
    s->maxSizeBytes = (gatewayWithoutPort ? 250 : 1024) * 1024ULL;
  }

  const std::string customHeaders = RawKey(file, kCustomHeadersRow.key);
  s->useCustomRecipHeaders = customHeaders.empty() ? ReadGatewaySetting(kUseCustomRecipHeadersSetting).Yes()
                                                   : SettingTextIsYes(customHeaders);

  const std::string shortCode = RawKey(file, kShortCodeRow.key);
  s->shortCodeMaxLength = shortCode.empty()
                              ? RelaySettings()->shortCodeMaxLength
                              : static_cast<unsigned>(ParseSettingText(Number(kShortCodeRow.key), shortCode).number);

  s->genericMessageFormat = EqualsNoCase(RawKey(file, kMessageFormatRow.key), "Generic");
  if (s->mmsOriginatorSystem.empty()) s->mmsOriginatorSystem = ReadGatewaySetting(kSystemUserSetting, 1).text;
  if (s->mmsOriginatorSystem.empty()) s->mmsOriginatorSystem = "system-user";
  if (s->nsMm7TransactionId.empty()) s->nsMm7TransactionId = s->nsMm7;
  s->extraHeader = UnescapeLineBreaks(s->extraHeader);
  ApplySchemaSwitches(s);

  const std::string routeVerify = RawKey(file, kVerifyServerRow.key);
  const std::string relayVerify = ReadGatewaySetting(kVaspSslVerifyServerSetting).text;
  if (!routeVerify.empty()) {
    s->sslVerifyServer = SettingTextIsYes(routeVerify);
  } else if (!relayVerify.empty()) {
    s->sslVerifyServer = SettingTextIsYes(relayVerify);
  } else {
    s->sslVerifyServer = TlsVerifyServerDefault();
  }
}

void ReadSections(const IniReading& file, R* s) {
  size_t used = 0;
  for (const auto& [key, value] : file.Section("AdditionalSettings")) {
    std::string line = key + "=" + value;
    if (used + line.size() + 1 >= kAdditionalSettingsMax) break;
    used += line.size() + 1;
    s->additionalSettings.push_back(std::move(line));
  }
  s->domainMapping = file.Section("DomainMapping");
}

}  // namespace

VaspProtocol ParseVaspProtocol(std::string_view text) {
  if (text.empty()) return VaspProtocol::kNone;
  static constexpr std::pair<const char*, VaspProtocol> kNames[] = {
      {"MM7", VaspProtocol::kMM7},   {"MM4", VaspProtocol::kMM4},     {"MM1", VaspProtocol::kMM1},
      {"EAIF", VaspProtocol::kEAIF}, {"EricssonMM7", VaspProtocol::kEricssonMM7},
      {"SMS", VaspProtocol::kSMS},   {"SMSPush", VaspProtocol::kSMSPush}};
  for (const auto& [name, protocol] : kNames) {
    if (EqualsNoCase(text, name)) return protocol;
  }
  return VaspProtocol::kOther;
}

std::string GetVaspOutDirectory() { return GetVASPConfigDirectory() + "VASPOUT/"; }

std::string GetVaspRouteFolder(std::string_view route) {
  if (!IsSafeNameComponent(route)) return {};
  return GetVaspOutDirectory() + std::string(route) + "/";
}

std::string GetVaspRouteIniPath(std::string_view route) {
  const std::string folder = GetVaspRouteFolder(route);
  if (folder.empty()) return {};
  const std::string found = ResolveNameInFolder(folder, "VASP.INI");
  return found.empty() ? folder + "VASP.INI" : found;
}

VaspRouteSettings ReadVaspRouteSettings(std::string_view route) {
  VaspRouteSettings settings;
  const std::string path = GetVaspRouteIniPath(route);
  const IniReading file(path.empty() ? std::string("/nonexistent/VASP.INI") : path);
  for (const SettingRow<R>& row : kRows) {
    if (row.member.index() != 0) StoreSetting(row, ParseSettingText(row.decl, RowText(file, row.decl)), &settings);
  }
  ApplyDerivedValues(file, &settings);
  ReadSections(file, &settings);
  return settings;
}

VaspSettingsLoad LoadVaspRouteSettings(std::string_view route, FileTime* stamp, VaspRouteSettings* settings) {
  const std::string path = GetVaspRouteIniPath(route);
  FileTime written = 0;
  if (path.empty() || !GetFileLastWriteTime(path, &written)) return VaspSettingsLoad::kMissing;
  if (written == *stamp) return VaspSettingsLoad::kUnchanged;
  WriteDebugLog(kLoadTag, EscapeLineValue(path).c_str());
  *stamp = written;
  IniDropCache(path);
  *settings = ReadVaspRouteSettings(route);
  if (!settings->companionDevice.empty() && !InitModemDevice(settings->companionDevice)) {
    WriteDebugLog(kLoadTag, "Unable to locate modem");
  }
  return VaspSettingsLoad::kLoaded;
}

std::string ReadVaspRouteKey(std::string_view route, std::string_view section, std::string_view key,
                             std::string_view defaultValue) {
  const std::string path = GetVaspRouteIniPath(route);
  if (path.empty()) return std::string(defaultValue);
  return IniGetString(path, section, key, defaultValue);
}

bool WriteVaspRouteKey(std::string_view route, std::string_view key, std::string_view value) {
  const std::string path = GetVaspRouteIniPath(route);
  // A route is made by its configuration, never by one of the relay's own writes.
  if (path.empty() || !PathExists(path)) return false;
  const std::string keyText(key);
  const std::string valueText(value);
  const bool written = IniWriteString(path, kVaspSection, keyText.c_str(), valueText.c_str());
  if (!written) WriteDebugLogF(kLoadTag, "Unable to update %s", EscapeLineValue(path).c_str());
  return written;
}

unsigned GetVASPRetryMaxAttempts() {
  unsigned limit = static_cast<unsigned>(ReadGatewaySetting(kVaspRetryMaxAttemptsSetting).number);
  if (limit == 0) limit = static_cast<unsigned>(ReadGatewaySetting(kVaspQueueRetryMaxAttemptsSetting).number);
  if (limit == 0) {
    limit = static_cast<unsigned>(ReadGatewaySetting(kRetryMaxAttemptsSetting).number);
  }
  return limit == 0 ? 20 : limit;
}

