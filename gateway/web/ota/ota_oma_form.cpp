// The "OTAOMA_" form: an OMA client provisioning document with a bootstrap, one network access
// point with an optional proxy, and the browser, MMS, instant messaging, SyncML and e-mail
// applications, pushed to the WAP push port.
//
// Subtle: the defaults feed each other (the NAPDEF name names the NAPID, the proxy ids and the
// logical proxy), so they run in one fixed order once every value is read; without a NAP
// address every application links to "INTERNET".

#include <cstdio>
#include <string>

#include "foundation/text/text_helpers.h"
#include "gateway/web/ota/ota_settings.h"

namespace {

constexpr size_t kOtaOmaFormShort = 49;
constexpr size_t kUriLength = 99;
constexpr size_t kOtaOmaFormHostLength = 249;
constexpr size_t kNumberLength = 19;

struct SyncResource {
  const char* prefix;
  const char* defaultAccept;
  std::string uri{}, name{}, accept{};
};

struct OmaSettings {
  std::string bootstrapName;
  std::string napName, napId, bearer, napAddress, napAddressType, callType, linkSpeed;
  std::string napAuthType, napAuthName, napAuthSecret;
  std::string proxyName, proxyId, startPage, physicalProxyId, proxyAddress, proxyAddressType, port, service;
  std::string proxyAuthType, proxyAuthId, proxyAuthPassword;
  std::string physicalToNapId;
  std::string mmsCentre;
  std::string imHost, imUser, imPassword;
  std::string syncHost, syncAuthName, syncAuthSecret;
  SyncResource resources[3] = {{"OTAOMA_SYNCML_CONTACTS_", "text/x-vcard"},
                               {"OTAOMA_SYNCML_CALENDAR_", "text/x-vcalendar"},
                               {"OTAOMA_SYNCML_NOTES_", "text/plain"}};
  std::string mailAppId, mailAuthName, mailAuthSecret, mailFrom, inAddress, inPort, outAddress, outPort, displayName;
  std::string startTls, smtpAuth, inEncrypt, outEncrypt, inAuth, outAuth;
};

OmaSettings OtaOmaFormReadSettings(UrlSubmission& submission) {
  auto get = [&submission](const std::string& name, size_t length) {
    return OtaParameter(submission, name.c_str(), length);
  };
  OmaSettings s;
  s.bootstrapName = get("OTAOMA_BOOTSTRAP_NAME", kOtaOmaFormShort);
  s.napName = get("OTAOMA_NAPDEF_NAME", kOtaOmaFormShort);
  s.napId = get("OTAOMA_NAPDEF_NAPID", kOtaOmaFormShort);
  s.bearer = get("OTAOMA_NAPDEF_BEARER", kOtaOmaFormShort);
  s.napAddress = get("OTAOMA_NAPDEF_NAP-ADDRESS", kOtaOmaFormShort);
  s.napAddressType = get("OTAOMA_NAPDEF_NAP-ADDRTYPE", kOtaOmaFormShort);
  s.callType = get("OTAOMA_NAPDEF_CALLTYPE", kOtaOmaFormShort);
  s.linkSpeed = get("OTAOMA_NAPDEF_LINKSPEED", kOtaOmaFormShort);
  s.napAuthType = get("OTAOMA_NAPDEF_NAPAUTHINFO_AUTHTYPE", kOtaOmaFormShort);
  s.napAuthName = get("OTAOMA_NAPDEF_NAPAUTHINFO_AUTHNAME", kOtaOmaFormShort);
  s.napAuthSecret = get("OTAOMA_NAPDEF_NAPAUTHINFO_AUTHSECRET", kOtaOmaFormShort);
  s.proxyName = get("OTAOMA_PXLOGICAL_NAME", kOtaOmaFormShort);
  s.proxyId = get("OTAOMA_PXLOGICAL_PROXY-ID", kOtaOmaFormShort);
  s.startPage = get("OTAOMA_PXLOGICAL_STARTPAGE", kUriLength);
  s.physicalProxyId = get("OTAOMA_PXLOGICAL_PXPHYSICAL_PHYSICAL-PROXY-ID", kOtaOmaFormShort);
  s.proxyAddress = get("OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR", kOtaOmaFormShort);
  s.proxyAddressType = get("OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDRTYPE", kOtaOmaFormShort);
  s.port = get("OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR", kOtaOmaFormShort);
  s.service = get("OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_SERVICE", kOtaOmaFormShort);
  s.proxyAuthType = get("OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTHTYPE", kOtaOmaFormShort);
  s.proxyAuthId = get("OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-ID", kOtaOmaFormShort);
  s.proxyAuthPassword = get("OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-PW", kOtaOmaFormShort);
  s.mmsCentre = get("OTAOMA_ORLIXURL", kUriLength);
  s.imHost = get("OTAOMA_IMPS_HOSTADDR", kOtaOmaFormHostLength);
  s.imUser = get("OTAOMA_IMPS_USERNAME", kOtaOmaFormShort);
  s.imPassword = get("OTAOMA_IMPS_PASSWORD", kOtaOmaFormShort);
  s.syncHost = get("OTAOMA_SYNCML_HOSTADDR", kOtaOmaFormHostLength);
  s.syncAuthName = get("OTAOMA_SYNCML_AAUTHNAME", kOtaOmaFormShort);
  s.syncAuthSecret = get("OTAOMA_SYNCML_AAUTHSECRET", kOtaOmaFormShort);
  for (SyncResource& resource : s.resources) {
    const std::string p = resource.prefix;
    resource.uri = get(p + "URI", kUriLength);
    resource.name = get(p + "NAME", kOtaOmaFormShort);
    resource.accept = get(p + "AACCEPT", kUriLength);
    if (resource.accept.empty()) resource.accept = resource.defaultAccept;
  }
  s.mailAppId = get("OTAOMA_EMAIL_APPID", kNumberLength);
  s.mailAuthName = get("OTAOMA_EMAIL_AAUTHNAME", kOtaOmaFormShort);
  s.mailAuthSecret = get("OTAOMA_EMAIL_AAUTHSECRET", kOtaOmaFormShort);
  s.mailFrom = get("OTAOMA_EMAIL_FROM", kUriLength);
  s.inAddress = get("OTAOMA_EMAIL_INADDR", kUriLength);
  s.inPort = get("OTAOMA_EMAIL_INADDR_PORTNBR", kNumberLength);
  s.outAddress = get("OTAOMA_EMAIL_OUTADDR", kUriLength);
  s.outPort = get("OTAOMA_EMAIL_OUTADDR_PORTNBR", kNumberLength);
  s.displayName = get("OTAOMA_EMAIL_DISPLAY_NAME", kUriLength);
  s.startTls = get("OTAOMA_EMAIL_STARTTLS", kNumberLength);
  s.smtpAuth = get("OTAOMA_EMAIL_SMTPAUTH", kNumberLength);
  s.inEncrypt = get("OTAOMA_EMAIL_INADDR_ENCRYPT", kOtaOmaFormShort);
  s.outEncrypt = get("OTAOMA_EMAIL_OUTADDR_ENCRYPT", kOtaOmaFormShort);
  s.inAuth = get("OTAOMA_EMAIL_INADDR_AUTH", kOtaOmaFormShort);
  s.outAuth = get("OTAOMA_EMAIL_OUTADDR_AUTH", kOtaOmaFormShort);
  return s;
}

// The WSP service of the well-known WAP gateway ports; empty for any other port.
std::string ServiceOfPort(const std::string& port) {
  if (port == "9200") return "CL-WSP";
  if (port == "9201") return "CO-WSP";
  if (port == "9202") return "CL-SEC-WSP";
  if (port == "9203") return "CO-SEC-WSP";
  return "";
}

bool IsBlankProxy(const std::string& address) { return EqualsNoCase(address, "(blank)"); }

void OtaOmaFormApplyDefaults(OmaSettings& s) {
  if (IsTrueSetting(s.startTls)) {
    if (s.inEncrypt.empty()) s.inEncrypt = "STARTTLS";
    if (s.outEncrypt.empty()) s.outEncrypt = "STARTTLS";
  }
  if (IsTrueSetting(s.smtpAuth) && s.outAuth.empty()) s.outAuth = "LOGIN";
  if (s.napName.empty()) s.napName = !s.bootstrapName.empty() ? s.bootstrapName : s.proxyName;
  if (s.proxyName.empty()) s.proxyName = s.napName;
  if (s.napId.empty()) {
    std::string id = s.napName;
    for (char& c : id) {
      if (c == ' ') c = '_';
    }
    s.napId = id + "_NAPID";
  }
  if (s.proxyAddressType.empty()) {
    s.proxyAddressType = s.proxyAddress.find_first_not_of("0123456789.") != std::string::npos ? "ALPHA" : "IPV4";
  }
  if (s.napAddressType.empty()) {
    if (EqualsNoCase(s.bearer, "GSM-GPRS")) s.napAddressType = "APN";
    if (EqualsNoCase(s.bearer, "GSM-CSD")) s.napAddressType = "E164";
  }
  if (IsBlankProxy(s.proxyAddress)) {
    s.proxyAddressType = "ALPHA";
    if (!ServiceOfPort(s.port).empty()) {
      s.port.clear();
      s.service.clear();
    }
  }
  if (s.service.empty() && !s.port.empty()) s.service = ServiceOfPort(s.port);
  s.physicalToNapId = s.napId;
  if (s.proxyId.empty()) s.proxyId = s.napName + "_Proxy";
  if (s.physicalProxyId.empty()) s.physicalProxyId = s.napName + "_PhProxy";
  // Without an access point there is neither a NAPDEF nor a proxy to link to.
  if (s.napAddress.empty()) {
    s.napId = "INTERNET";
    s.proxyId.clear();
    s.proxyAddress.clear();
  }
}

class Document {
 public:
  void Line(const std::string& line) { xml_ += line + "\r\n"; }
  void Parm(const char* name, const std::string& value) {
    xml_ += std::string("<parm name=\"") + name + "\" value=\"" + OtaXmlValue(value) + "\"/>\r\n";
  }
  void ParmWhenSet(const char* name, const std::string& value) {
    if (!value.empty()) Parm(name, value);
  }
  void Open(const char* type) { xml_ += std::string("<characteristic type=\"") + type + "\">\r\n"; }
  void Close() { xml_ += "</characteristic>\r\n"; }
  std::string& Text() { return xml_; }

 private:
  std::string xml_;
};

// The application's network: its proxy when there is one, else its access point.
void Link(Document& doc, const OmaSettings& s) {
  if (!s.proxyAddress.empty() && !s.proxyId.empty()) {
    doc.Parm("TO-PROXY", s.proxyId);
  } else {
    doc.ParmWhenSet("TO-NAPID", s.napId);
  }
}

void WriteNetwork(Document& doc, const OmaSettings& s) {
  if (!s.bootstrapName.empty()) {
    doc.Open("BOOTSTRAP");
    doc.Parm("NAME", s.bootstrapName);
    if (!s.napAddress.empty() && !s.proxyAddress.empty()) doc.ParmWhenSet("PROXY-ID", s.proxyId);
    doc.Close();
  }
  if (s.napAddress.empty()) return;
  doc.Open("NAPDEF");
  doc.ParmWhenSet("NAME", s.napName);
  doc.ParmWhenSet("NAPID", s.napId);
  doc.ParmWhenSet("BEARER", s.bearer);
  doc.ParmWhenSet("NAP-ADDRESS", s.napAddress);
  doc.ParmWhenSet("NAP-ADDRTYPE", s.napAddressType);
  doc.ParmWhenSet("CALLTYPE", s.callType);
  doc.ParmWhenSet("LINKSPEED", s.linkSpeed);
  if (s.proxyAddress.empty() || IsBlankProxy(s.proxyAddress)) doc.Line("<parm name=\"INTERNET\"/>");
  if (!s.napAuthName.empty() || !s.napAuthSecret.empty()) {
    doc.Open("NAPAUTHINFO");
    doc.Parm("AUTHTYPE", s.napAuthType.empty() ? std::string("PAP") : s.napAuthType);
    doc.ParmWhenSet("AUTHNAME", s.napAuthName);
    doc.ParmWhenSet("AUTHSECRET", s.napAuthSecret);
    doc.Close();
  }
  doc.Close();
  if (s.proxyAddress.empty()) return;
  doc.Open("PXLOGICAL");
  doc.ParmWhenSet("NAME", s.proxyName);
  doc.ParmWhenSet("PROXY-ID", s.proxyId);
  doc.ParmWhenSet("STARTPAGE", s.startPage);
  if (!s.proxyAuthId.empty() || !s.proxyAuthPassword.empty()) {
    doc.Open("PXAUTHINFO");
    doc.Parm("PXAUTH-TYPE", s.proxyAuthType.empty() ? std::string("HTTP-BASIC") : s.proxyAuthType);
    doc.ParmWhenSet("PXAUTH-ID", s.proxyAuthId);
    doc.ParmWhenSet("PXAUTH-PW", s.proxyAuthPassword);
    doc.Close();
  }
  doc.Open("PXPHYSICAL");
  doc.ParmWhenSet("PHYSICAL-PROXY-ID", s.physicalProxyId);
  doc.Parm("PXADDR", IsBlankProxy(s.proxyAddress) ? std::string() : s.proxyAddress);
  doc.ParmWhenSet("PXADDRTYPE", s.proxyAddressType);
  doc.ParmWhenSet("TO-NAPID", s.physicalToNapId);
  if (!s.port.empty() || !s.service.empty()) {
    doc.Open("PORT");
    doc.ParmWhenSet("PORTNBR", s.port);
    doc.ParmWhenSet("SERVICE", s.service);
    doc.Close();
  }
  doc.Close();
  doc.Close();
}

void WriteApplications(Document& doc, const OmaSettings& s) {
  if (!s.startPage.empty()) {
    doc.Open("APPLICATION");
    doc.Parm("APPID", "w2");
    doc.ParmWhenSet("NAME", s.bootstrapName);
    Link(doc, s);
    doc.Open("RESOURCE");
    doc.ParmWhenSet("NAME", s.bootstrapName);
    doc.Parm("URI", s.startPage);
    doc.Line("<parm name=\"STARTPAGE\"/>");
    doc.Close();
    doc.Close();
  }
  if (!s.mmsCentre.empty()) {
    doc.Open("APPLICATION");
    doc.Parm("APPID", "w4");
    doc.ParmWhenSet("NAME", s.bootstrapName);
    Link(doc, s);
    doc.Parm("ADDR", s.mmsCentre);
    doc.Close();
  }
  if (!s.imHost.empty()) {
    doc.Open("APPLICATION");
    doc.Parm("APPID", "wA");
    Link(doc, s);
    doc.ParmWhenSet("NAME", s.bootstrapName);
    doc.Parm("ADDR", s.imHost);
    if (!s.imUser.empty()) {
      doc.Open("APPAUTH");
      doc.Parm("AAUTHLEVEL", "APPSRV");
      doc.Parm("AAUTHNAME", s.imUser);
      doc.ParmWhenSet("AAUTHSECRET", s.imPassword);
      doc.Close();
    }
    doc.Close();
  }
  if (!s.syncHost.empty()) {
    doc.Open("APPLICATION");
    doc.Parm("APPID", "w5");
    Link(doc, s);
    doc.ParmWhenSet("NAME", s.bootstrapName);
    doc.Parm("ADDR", s.syncHost);
    for (const SyncResource& resource : s.resources) {
      if (resource.uri.empty()) continue;
      doc.Open("RESOURCE");
      doc.Parm("URI", resource.uri);
      doc.ParmWhenSet("NAME", resource.name);
      doc.Parm("AACCEPT", resource.accept);
      doc.Close();
    }
    if (!s.syncAuthName.empty()) {
      doc.Open("APPAUTH");
      doc.Parm("AAUTHNAME", s.syncAuthName);
      doc.ParmWhenSet("AAUTHSECRET", s.syncAuthSecret);
      doc.Close();
    }
    doc.Close();
  }
}

// The SERVICE of a mail port: STARTTLS, or the port of the TLS-wrapped protocol for any other
// true value.
void MailService(Document& doc, const std::string& encrypt, const char* tlsPort) {
  if (EqualsNoCase(encrypt, "STARTTLS")) {
    doc.Parm("SERVICE", "STARTTLS");
  } else if (tlsPort != nullptr && IsTrueSetting(encrypt)) {
    doc.Parm("SERVICE", tlsPort);
  }
}

void WriteMail(Document& doc, const OmaSettings& s) {
  const unsigned long appId = OtaLeadingNumber(s.mailAppId);
  if (appId == 0 || s.mailAuthName.empty() || s.mailFrom.empty() || s.inAddress.empty()) return;
  const std::string outAddress = s.outAddress.empty() ? s.inAddress : s.outAddress;
  const unsigned long outPort = OtaLeadingNumber(s.outPort) != 0 ? OtaLeadingNumber(s.outPort) : 25;
  const unsigned long inPort = OtaLeadingNumber(s.inPort) != 0 ? OtaLeadingNumber(s.inPort) : appId;
  const std::string provider = !s.bootstrapName.empty() ? s.bootstrapName : s.mailFrom;

  doc.Open("APPLICATION");
  doc.Parm("APPID", "25");
  doc.Parm("PROVIDER-ID", provider);
  doc.Parm("NAME", s.mailFrom);
  doc.Parm("TO-NAPID", s.napId);
  doc.ParmWhenSet("DISPLAY-NAME", s.displayName);
  doc.Parm("FROM", s.mailFrom);
  doc.Open("APPADDR");
  doc.Parm("ADDR", outAddress);
  doc.Open("PORT");
  doc.Parm("PORTNBR", std::to_string(outPort));
  MailService(doc, s.outEncrypt, "465");
  doc.Close();
  doc.Close();
  if (!s.outAuth.empty()) {
    doc.Open("APPAUTH");
    doc.Parm("AAUTHTYPE", s.outAuth);
    doc.ParmWhenSet("AAUTHNAME", s.mailAuthName);
    doc.ParmWhenSet("AAUTHSECRET", s.mailAuthSecret);
    doc.Close();
  }
  doc.Close();

  doc.Open("APPLICATION");
  doc.Parm("APPID", std::to_string(appId));
  doc.Parm("PROVIDER-ID", provider);
  doc.Parm("NAME", s.mailFrom);
  doc.Parm("TO-NAPID", s.napId);
  doc.Open("APPADDR");
  doc.Parm("ADDR", s.inAddress);
  doc.Open("PORT");
  doc.Parm("PORTNBR", std::to_string(inPort));
  MailService(doc, s.inEncrypt, s.mailAppId == "110" ? "995" : s.mailAppId == "143" ? "993" : nullptr);
  doc.Close();
  doc.Close();
  doc.Open("APPAUTH");
  doc.ParmWhenSet("AAUTHTYPE", s.inAuth);
  doc.ParmWhenSet("AAUTHNAME", s.mailAuthName);
  doc.ParmWhenSet("AAUTHSECRET", s.mailAuthSecret);
  doc.Close();
  doc.Close();
}

}  // namespace

void ProcessOmaProvisioningSettingsForm(const WebConnection& connection, UrlSubmission& submission) {
  OmaSettings settings = OtaOmaFormReadSettings(submission);
  OtaOmaFormApplyDefaults(settings);
  Document doc;
  doc.Line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  doc.Line("<wap-provisioningdoc>");
  WriteNetwork(doc, settings);
  WriteApplications(doc, settings);
  WriteMail(doc, settings);
  doc.Line("</wap-provisioningdoc>");

  OtaForm form;
  form.document = std::move(doc.Text());
  form.compiler = OTAOMACompile;
  form.contentType = OtaContentType::kOmaProvisioning;
  form.ports = &kWapPushPorts;
  form.logType = "OTAOMA";
  form.answers.invalidStatus = "503 Service Unavailable";
  form.answers.invalidTitle = "Invalid format for OTA OMA File";
  form.answers.invalidHeading = "Invalid format for OTA OMA File";
  RunOtaForm(connection, submission, form);
}
