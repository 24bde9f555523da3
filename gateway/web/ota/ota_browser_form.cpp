// The "OTA_" form: browser and connection settings as a CHARACTERISTIC-LIST document,
// pushed to the browser settings port with its fixed headers.
#include <strings.h>

#include <string>

#include "foundation/text/phone_numbers.h"
#include "foundation/text/text_helpers.h"
#include "gateway/web/ota/ota_settings.h"

namespace {

constexpr size_t kShort = 49;
constexpr size_t kLong = 99;

bool OneOf(const std::string& value, std::initializer_list<const char*> accepted) {
  for (const char* word : accepted) {
    if (EqualsNoCase(value, word)) return true;
  }
  return false;
}

struct BrowserSettings {
  std::string bearer, name, proxy, port, pppLoginType, proxyType, proxyAuthName, proxyAuthSecret, proxyLoginType,
      csdDialString, csdCallType, csdCallSpeed, smscAddress, ussdServiceCode, accessPointName, pppAuthType,
      pppAuthName, pppAuthSecret, ispName, url, mmsUrl, bookmarkName, bookmarkUrl, id;
};

BrowserSettings ReadSettings(UrlSubmission& submission) {
  auto get = [&submission](const char* name, size_t length) { return OtaParameter(submission, name, length); };
  BrowserSettings s;
  s.bearer = get("OTA_BEARER", kShort);
  s.name = get("OTA_NAME", kShort);
  s.proxy = get("OTA_PROXY", kShort);
  s.port = get("OTA_PORT", kShort);
  s.pppLoginType = get("OTA_PPP_LOGINTYPE", kShort);
  s.proxyType = get("OTA_PROXY_TYPE", kShort);
  s.proxyAuthName = get("OTA_PROXY_AUTHNAME", kShort);
  s.proxyAuthSecret = get("OTA_PROXY_AUTHSECRET", kShort);
  s.proxyLoginType = get("OTA_PROXY_LOGINTYPE", kShort);
  s.csdDialString = get("OTA_CSD_DIALSTRING", kShort);
  s.csdCallType = get("OTA_CSD_CALLTYPE", kShort);
  s.csdCallSpeed = get("OTA_CSD_CALLSPEED", kShort);
  s.smscAddress = get("OTA_SMS_SMSC_ADDRESS", kShort);
  s.ussdServiceCode = get("OTA_USSD_SERVICE_CODE", kShort);
  s.accessPointName = get("OTA_GPRS_ACCESSPOINTNAME", kShort);
  s.pppAuthType = get("OTA_PPP_AUTHTYPE", kShort);
  s.pppAuthName = get("OTA_PPP_AUTHNAME", kShort);
  s.pppAuthSecret = get("OTA_PPP_AUTHSECRET", kShort);
  s.ispName = get("OTA_ISP_NAME", kShort);
  s.url = get("OTA_URL", kLong);
  s.mmsUrl = get("OTA_MMSURL", kLong);
  s.bookmarkName = get("OTA_BOOKMARK_NAME", kShort);
  s.bookmarkUrl = get("OTA_BOOKMARK_URL", kLong);
  s.id = get("OTA_ID", kShort);
  return s;
}

// The detail of the first check that fails; empty when all pass.
std::string Validate(const BrowserSettings& s) {
  auto invalid = [](const char* name, const std::string& value) {
    return std::string("Invalid value for ") + name + ":  " + value;
  };
  if (s.bearer.empty()) return "OTA_BEARER parameter missing";
  if (!OneOf(s.bearer, {"GSM/CSD", "GPRS", "GSM/SMS", "GSM/USSD", "IS-136/CSD"})) {
    return invalid("OTA_BEARER", s.bearer);
  }
  if (s.name.empty()) return "OTA_NAME parameter missing";
  if (OneOf(s.bearer, {"GSM/CSD", "GPRS"}) && !s.proxy.empty() && !ParseIPv4Address(s.proxy)) {
    return "OTA_PROXY (" + s.proxy + ") is not a valid IP address";
  }
  if (!s.pppAuthType.empty() && !OneOf(s.pppAuthType, {"PAP", "CHAP", "MS-CHAP"})) {
    return invalid("OTA_PPP_AUTHTYPE", s.pppAuthType);
  }
  if (!s.pppLoginType.empty() && !OneOf(s.pppLoginType, {"AUTOMATIC", "MANUAL"})) {
    return invalid("OTA_PPP_LOGINTYPE", s.pppLoginType);
  }
  if (!s.proxyLoginType.empty() && !OneOf(s.proxyLoginType, {"AUTOMATIC", "MANUAL"})) {
    return invalid("OTA_PROXY_LOGINTYPE", s.proxyLoginType);
  }
  if (!s.port.empty() && OtaLeadingNumber(s.port) == 0) return invalid("OTA_PORT", s.port);
  if (!s.csdCallType.empty() && !OneOf(s.csdCallType, {"ANALOGUE", "ISDN"})) {
    return invalid("OTA_CSD_CALLTYPE", s.csdCallType);
  }
  if (!s.csdCallSpeed.empty() &&
      !OneOf(s.csdCallSpeed, {"AUTO", "9600", "14400", "19200", "28800", "38400", "43200", "57600"})) {
    return invalid("OTA_CSD_CALLSPEED", s.csdCallSpeed);
  }
  return "";
}

void ApplyDefaults(BrowserSettings& s) {
  if (s.ispName.empty()) s.ispName = s.name;
  if (!s.url.empty() && strcasecmp(s.url.c_str(), s.mmsUrl.c_str()) != 0) {
    if (s.bookmarkName.empty()) s.bookmarkName = s.name;
    if (s.bookmarkUrl.empty()) s.bookmarkUrl = s.url;
  }
}

std::string Parm(const char* name, const std::string& value) {
  return std::string("<PARM NAME=\"") + name + "\" VALUE=\"" + OtaXmlValue(value) + "\"/>\r\n";
}

std::string WriteDocument(const BrowserSettings& s) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CHARACTERISTIC-LIST>\r\n";
  xml += "<CHARACTERISTIC TYPE=\"ADDRESS\">\r\n";
  auto whenSet = [&xml](const char* name, const std::string& value) {
    if (!value.empty()) xml += Parm(name, value);
  };
  xml += Parm("BEARER", s.bearer);
  whenSet("PROXY", s.proxy);
  xml += Parm("PORT", s.port.empty() ? std::string("9201") : s.port);
  if (!EqualsNoCase(s.pppLoginType, "AUTOMATIC")) whenSet("PPP_LOGINTYPE", s.pppLoginType);
  whenSet("PROXY_TYPE", s.proxyType);
  whenSet("PROXY_AUTHNAME", s.proxyAuthName);
  whenSet("PROXY_AUTHSECRET", s.proxyAuthSecret);
  // An automatic proxy login means something only beside proxy credentials.
  if (!EqualsNoCase(s.proxyLoginType, "AUTOMATIC") || !s.proxyAuthName.empty() || !s.proxyAuthSecret.empty()) {
    whenSet("PROXY_LOGINTYPE", s.proxyLoginType);
  }
  whenSet("CSD_DIALSTRING", s.csdDialString);
  whenSet("CSD_CALLTYPE", s.csdCallType);
  whenSet("CSD_CALLSPEED", s.csdCallSpeed);
  whenSet("SMS_SMSC_ADDRESS", s.smscAddress);
  whenSet("USSD_SERVICE_CODE", s.ussdServiceCode);
  whenSet("GPRS_ACCESSPOINTNAME", s.accessPointName);
  whenSet("PPP_AUTHTYPE", s.pppAuthType);
  whenSet("PPP_AUTHNAME", s.pppAuthName);
  whenSet("PPP_AUTHSECRET", s.pppAuthSecret);
  whenSet("ISP_NAME", s.ispName);
  xml += "</CHARACTERISTIC>\r\n";
  if (!s.url.empty()) xml += "<CHARACTERISTIC TYPE=\"URL\" VALUE=\"" + OtaXmlValue(s.url) + "\"/>\r\n";
  if (!s.mmsUrl.empty()) xml += "<CHARACTERISTIC TYPE=\"MMSURL\" VALUE=\"" + OtaXmlValue(s.mmsUrl) + "\"/>\r\n";
  xml += "<CHARACTERISTIC TYPE=\"NAME\">\r\n" + Parm("NAME", s.name) + "</CHARACTERISTIC>\r\n";
  if (!s.bookmarkName.empty() && !s.bookmarkUrl.empty() && strcasecmp(s.bookmarkUrl.c_str(), s.mmsUrl.c_str()) != 0) {
    xml += "<CHARACTERISTIC TYPE=\"BOOKMARK\">\r\n" + Parm("NAME", s.bookmarkName) + Parm("URL", s.bookmarkUrl) +
           "</CHARACTERISTIC>\r\n";
  }
  if (!s.id.empty()) xml += "<CHARACTERISTIC TYPE=\"ID\">\r\n" + Parm("NAME", s.id) + "</CHARACTERISTIC>\r\n";
  xml += "</CHARACTERISTIC-LIST>\r\n";
  return xml;
}

}  // namespace

void ProcessOtaBrowserSettingsForm(const WebConnection& connection, UrlSubmission& submission) {
  BrowserSettings settings = ReadSettings(submission);
  const std::string detail = Validate(settings);
  if (!detail.empty()) {
    OtaInvalidParameter(connection, submission, detail);
    return;
  }
  ApplyDefaults(settings);
  OtaForm form;
  form.document = WriteDocument(settings);
  form.compiler = OTACompile;
  form.contentType = OtaContentType::kBrowserSettings;
  form.ports = &kOtaBrowserPorts;
  form.logType = "WAPOTA";
  RunOtaForm(connection, submission, form);
}
