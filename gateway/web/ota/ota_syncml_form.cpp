// The "OTASYNCML_" form: SyncML data synchronisation settings, as a SyncSettings document for
// the SyncML settings port, or with "OTASYNCML_TYPE" "OMA" as an OMA provisioning document
// (application w5) for the WAP push port.
#include <strings.h>

#include <cstring>
#include <string>

#include "foundation/mime/mime.h"
#include "foundation/text/text_helpers.h"
#include "gateway/web/ota/ota_settings.h"

namespace {

constexpr size_t kOtaSyncmlFormShort = 49;
constexpr size_t kOtaSyncmlFormUriLength = 99;
constexpr size_t kOtaSyncmlFormHostLength = 149;
constexpr size_t kPortLength = 19;

struct Database {
  const char* prefix;       // of its parameters
  const char* defaultName;  // NAME
  std::string uri{}, contentType{}, contentVersion{}, name{}, userName{}, password{}, authScheme{};
};

struct AuthLevel {
  const char* prefix;
  const char* level;  // AuthLevel
  std::string userName{}, password{}, authScheme{};
};

struct SyncMLSettings {
  bool oma = false;
  std::string name, hostAddress, port;
  Database databases[4] = {{"OTASYNCML_CONTACTS_", "Contacts"},
                           {"OTASYNCML_CALENDAR_", "Calendar"},
                           {"OTASYNCML_TASK_", "Task"},
                           {"OTASYNCML_NOTES_", "Notes"}};
  AuthLevel levels[3] = {{"OTASYNCML_SERVER_", "1"}, {"OTASYNCML_HTTP_", "2"}, {"OTASYNCML_OBEX_", "3"}};
  std::string conType, refId, conBearer, addrType, addr;
};
constexpr int kContacts = 0;
constexpr int kCalendar = 1;
constexpr int kTasks = 2;
constexpr int kNotes = 3;

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

bool OtaSyncmlFormContainsNoCase(const std::string& text, const char* word) { return strcasestr(text.c_str(), word) != nullptr; }

// BASIC and DIGEST by their numbers; any other scheme as received.
std::string AuthSchemeValue(const std::string& scheme) {
  if (EqualsNoCase(scheme, "BASIC")) return "1";
  if (EqualsNoCase(scheme, "DIGEST")) return "2";
  return scheme;
}

SyncMLSettings OtaSyncmlFormReadSettings(UrlSubmission& submission) {
  auto get = [&submission](const std::string& name, size_t length) {
    return OtaParameter(submission, name.c_str(), length);
  };
  SyncMLSettings s;
  s.oma = EqualsNoCase(get("OTASYNCML_TYPE", kOtaSyncmlFormShort), "OMA");
  s.name = get("OTASYNCML_NAME", kOtaSyncmlFormShort);
  s.hostAddress = get("OTASYNCML_HOSTADDR", kOtaSyncmlFormHostLength);
  s.port = get("OTASYNCML_PORT", kPortLength);
  for (Database& db : s.databases) {
    const std::string p = db.prefix;
    db.uri = get(p + "URI", kOtaSyncmlFormUriLength);
    db.contentType = get(p + "CTTYPE", kOtaSyncmlFormShort);
    db.contentVersion = get(p + "CTVER", kOtaSyncmlFormShort);
    db.name = get(p + "NAME", kOtaSyncmlFormShort);
    db.userName = get(p + "USERNAME", kOtaSyncmlFormShort);
    db.password = get(p + "PASSWORD", kOtaSyncmlFormShort);
    db.authScheme = AuthSchemeValue(get(p + "AUTHSCHEME", kOtaSyncmlFormShort));
  }
  for (AuthLevel& level : s.levels) {
    const std::string p = level.prefix;
    level.userName = get(p + "USERNAME", kOtaSyncmlFormShort);
    level.password = get(p + "PASSWORD", kOtaSyncmlFormShort);
    level.authScheme = AuthSchemeValue(get(p + "AUTHSCHEME", kOtaSyncmlFormShort));
  }
  s.conType = get("OTASYNCML_CONREF_CONTYPE", kOtaSyncmlFormShort);
  s.refId = get("OTASYNCML_CONREF_REFID", kOtaSyncmlFormShort);
  s.conBearer = get("OTASYNCML_CONREF_BEARER", kOtaSyncmlFormShort);
  s.addrType = get("OTASYNCML_CONREF_ADDRTYPE", kOtaSyncmlFormShort);
  s.addr = get("OTASYNCML_CONREF_ADDR", kOtaSyncmlFormShort);
  return s;
}

void OtaSyncmlFormApplyDefaults(SyncMLSettings& s) {
  if (s.name.empty()) s.name = "SyncML Settings";
  for (int i = 0; i < 4; ++i) {
    Database& db = s.databases[i];
    if (db.contentType.empty()) {
      db.contentType = i == kContacts ? "text/x-vcard" : i == kNotes ? "text/plain" : "text/x-vcalendar";
    }
    if (db.contentVersion.empty()) {
      if (i == kContacts) {
        db.contentVersion = EqualsNoCase(db.contentType, "text/x-vcard") ? "2.1"
                            : EqualsNoCase(db.contentType, "text/vcard") ? "3.0"
                                                                          : "1.0";
      } else if (i == kNotes) {
        db.contentVersion = "1.0";
      } else {
        db.contentVersion = EqualsNoCase(db.contentType, "text/calendar") ? "2.0" : "1.0";
      }
    }
    if (db.name.empty()) db.name = db.defaultName;
  }
  if (!StartsWithNoCase(s.hostAddress, "http://") && !StartsWithNoCase(s.hostAddress, "https://")) {
    s.hostAddress = "http://" + s.hostAddress;
  }
}

// "<Tag>value</Tag>" and CR LF.
std::string OtaSyncmlFormElement(const char* tag, const std::string& value) {
  return std::string("<") + tag + ">" + OtaXmlValue(value) + "</" + tag + ">\r\n";
}

std::string SyncSettingsDocument(const SyncMLSettings& s) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SyncSettings>\r\n<Version>1.0</Version>\r\n";
  auto whenSet = [&xml](const char* tag, const std::string& value) {
    if (!value.empty()) xml += OtaSyncmlFormElement(tag, value);
  };
  xml += OtaSyncmlFormElement("HostAddr", s.hostAddress);
  whenSet("Port", s.port);
  for (int i = 0; i < 4; ++i) {
    const Database& db = s.databases[i];
    if (db.uri.empty()) continue;
    std::string uri = db.uri;
    if (i == kTasks && !OtaSyncmlFormContainsNoCase(uri, "?TODO")) uri += "?TODO";
    xml += "<RemoteDB>\r\n";
    whenSet("CTType", db.contentType);
    whenSet("CTVer", db.contentVersion);
    whenSet("URI", uri);
    whenSet("Name", db.name);
    if (!db.userName.empty()) {
      xml += "<Auth>\r\n";
      whenSet("AuthScheme", db.authScheme);
      xml += OtaSyncmlFormElement("Username", db.userName);
      if (!db.password.empty()) xml += OtaSyncmlFormElement("Cred", Base64EncodeString(db.password));
      xml += "</Auth>\r\n";
    }
    xml += "</RemoteDB>\r\n";
  }
  xml += OtaSyncmlFormElement("Name", s.name);
  for (const AuthLevel& level : s.levels) {
    if (level.userName.empty()) continue;
    xml += std::string("<Auth>\r\n<AuthLevel>") + level.level + "</AuthLevel>\r\n";
    whenSet("AuthScheme", level.authScheme);
    xml += OtaSyncmlFormElement("Username", level.userName);
    if (!level.password.empty()) xml += OtaSyncmlFormElement("Cred", Base64EncodeString(level.password));
    xml += "</Auth>\r\n";
  }
  if (!s.conType.empty() || !s.refId.empty() || !s.conBearer.empty() || !s.addrType.empty() || !s.addr.empty()) {
    xml += "<ConRef>\r\n";
    whenSet("ConType", s.conType);
    whenSet("RefID", s.refId);
    whenSet("Bearer", s.conBearer);
    whenSet("AddrType", s.addrType);
    whenSet("Addr", s.addr);
    xml += "</ConRef>\r\n";
  }
  xml += "</SyncSettings>\r\n";
  return xml;
}

std::string OtaSyncmlFormParm(const char* name, const std::string& value) {
  return std::string("<parm name=\"") + name + "\" value=\"" + OtaXmlValue(value) + "\"/>\r\n";
}

std::string OmaDocument(const SyncMLSettings& s) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<wap-provisioningdoc>\r\n"
      "<characteristic type=\"APPLICATION\">\r\n<parm name=\"APPID\" value=\"w5\"/>\r\n";
  auto whenSet = [&xml](const char* name, const std::string& value) {
    if (!value.empty()) xml += OtaSyncmlFormParm(name, value);
  };
  whenSet("TO-NAPID", s.refId);
  whenSet("NAME", s.name);
  whenSet("ADDR", s.hostAddress);
  for (const int i : {kContacts, kCalendar}) {
    const Database& db = s.databases[i];
    if (db.uri.empty()) continue;
    xml += "<characteristic type=\"RESOURCE\">\r\n" + OtaSyncmlFormParm("URI", db.uri);
    whenSet("NAME", db.name);
    whenSet("AACCEPT", db.contentType);
    xml += "</characteristic>\r\n";
  }
  const AuthLevel& server = s.levels[0];
  if (!server.userName.empty()) {
    xml += "<characteristic type=\"APPAUTH\">\r\n" + OtaSyncmlFormParm("AAUTHNAME", server.userName);
    whenSet("AAUTHSECRET", server.password);
    xml += "</characteristic>\r\n";
  }
  xml += "</characteristic>\r\n</wap-provisioningdoc>\r\n";
  return xml;
}

}  // namespace

void ProcessOtaSyncMLSettingsForm(const WebConnection& connection, UrlSubmission& submission) {
  SyncMLSettings settings = OtaSyncmlFormReadSettings(submission);
  if (settings.hostAddress.empty()) {
    OtaInvalidParameter(connection, submission, "OTASYNCML_HOSTADDR parameter required");
    return;
  }
  if (settings.databases[kContacts].uri.empty() && settings.databases[kCalendar].uri.empty()) {
    OtaInvalidParameter(connection, submission, "OTASYNCML_CONTACTS_URI or OTASYNCML_CALENDAR_URI parameter required");
    return;
  }
  OtaSyncmlFormApplyDefaults(settings);
  OtaForm form;
  if (settings.oma) {
    form.document = OmaDocument(settings);
    form.compiler = OTAOMACompile;
    form.contentType = OtaContentType::kOmaProvisioning;
    form.ports = &kWapPushPorts;
  } else {
    form.document = SyncSettingsDocument(settings);
    form.compiler = OTASyncMLCompile;
    form.contentType = OtaContentType::kSyncSettings;
    form.ports = &kOtaSyncSettingsPorts;
  }
  form.logType = "WAPOTASyncML";
  form.answers.invalidTitle = "Invalid format for OTA SyncML File";
  form.answers.invalidHeading = "Invaild format for OTA SyncML File";
  RunOtaForm(connection, submission, form);
}
