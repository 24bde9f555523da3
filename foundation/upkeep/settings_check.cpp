// The start-up check of a settings file (see settings_check.h).
#include "foundation/upkeep/settings_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <span>

#include "foundation/accounting/accounting_settings.h"
#include "foundation/alerts/alert_settings.h"
#include "foundation/base/line_escaping.h"
#include "foundation/charset/charset_settings.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_settings.h"
#include "foundation/http/http_settings.h"
#include "foundation/log/log_settings.h"
#include "foundation/settings/gateway/embed_sender_settings.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/settings/gateway/handset_identity_settings.h"
#include "foundation/settings/relay/mail/relay_inbound_mail_settings.h"
#include "foundation/settings/relay/mail/relay_mail_conversion_settings.h"
#include "foundation/settings/relay/mail/relay_mail_intake_settings.h"
#include "foundation/settings/relay/mail/relay_mail_out_settings.h"
#include "foundation/settings/relay/mail/relay_mx_settings.h"
#include "foundation/settings/relay/relay_admin_settings.h"
#include "foundation/settings/relay/relay_delivery_settings.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/settings/relay/relay_page_settings.h"
#include "foundation/settings/relay/relay_retention_settings.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/settings/relay/relay_settings_table.h"
#include "foundation/settings/relay/relay_signup_settings.h"
#include "foundation/settings/relay/relay_user_limits.h"
#include "foundation/settings/relay/relay_vasp_listener_settings.h"
#include "foundation/settings/relay/relay_vasp_settings.h"
#include "foundation/settings/relay/relay_web_settings.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "foundation/settings/store/store_server_settings.h"
#include "foundation/text/password_scrambler.h"
#include "foundation/text/phone_number_settings.h"
#include "foundation/upkeep/housekeeping_settings.h"
#include "platform/ini/ini.h"

namespace {

// Longest piece of a line quoted in a finding.
constexpr size_t kQuotedLineLength = 80;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = setting_checks::Lower(c);
  return out;
}

bool SameName(const char* declared, std::string_view name) {
  return declared != nullptr && Lower(declared) == Lower(name);
}

std::string Quoted(std::string_view text) {
  std::string shown = EscapeLineValue(text.substr(0, kQuotedLineLength));
  if (text.size() > kQuotedLineLength) shown += "...";
  return "\"" + shown + "\"";
}

// How the keys of one section are checked.
enum class SectionRule {
  kNotChecked,    // no declared keys, or a section of data keys
  kDeclaredKeys,  // the rows declared for the section
  kConnection,    // a connection's own rows (and nothing else)
};

class FileChecker {
 public:
  FileChecker(const SettingsCheck& check, std::vector<std::string>* findings)
      : check_(check), findings_(findings), fileName_(SettingsFileName(check.file)) {}

  void Line(const IniLineReading& line) {
    switch (line.kind) {
      case IniLineReading::Kind::kBlank:
      case IniLineReading::Kind::kComment:
        return;
      case IniLineReading::Kind::kNotRead:
        Say(line, Quoted(line.text) + " is not read: a setting is a key=value line under a [section], and a "
                  "comment begins with \";\"");
        return;
      case IniLineReading::Kind::kSection:
        Section(line);
        return;
      case IniLineReading::Kind::kKey:
        Key(line);
        return;
    }
  }

  void Finish() {
    if (dropped_ > 0) {
      findings_->push_back(std::string(fileName_) + ": " + std::to_string(dropped_) + " more lines like these are not listed");
    }
  }

 private:
  void Say(const IniLineReading& line, const std::string& text) {
    if (findings_->size() + 1 >= kSettingsFindingLimit) {
      ++dropped_;
      return;
    }
    findings_->push_back(std::string(fileName_) + " line " + std::to_string(line.number) + ": " + text);
  }

  void Section(const IniLineReading& line) {
    section_ = std::string(line.name);
    keys_.clear();
    if (line.unclosed) {
      Say(line, "the section header " + Quoted(line.text) + " has no closing \"]\"; it is read as [" +
                    EscapeLineValue(section_) + "]");
    }
    const auto [first, added] = sections_.emplace(Lower(section_), line.number);
    duplicate_ = !added;
    if (duplicate_) {
      Say(line, "a second [" + EscapeLineValue(section_) + "] section: only the first one (line " +
                    std::to_string(first->second) + ") is read, so none of the keys below it are");
      return;
    }
    rule_ = RuleFor(section_);
  }

  void Key(const IniLineReading& line) {
    if (!inSection()) {
      Say(line, Quoted(line.text) + " comes before the first [section] and is not read");
      return;
    }
    if (duplicate_) return;  // said once, at the section's header
    const std::string name(line.name);
    const auto [first, added] = keys_.emplace(Lower(name), line.number);
    if (!added) {
      Say(line, "[" + EscapeLineValue(section_) + "] " + EscapeLineValue(name) + " is set again; only its first value (line " +
                    std::to_string(first->second) + ") is read");
      return;
    }
    if (rule_ == SectionRule::kNotChecked) return;
    const SettingDecl* decl = Declared(name);
    if (decl == nullptr) {
      Say(line, "unknown key " + Quoted(name) + " in [" + EscapeLineValue(section_) + "]; it is not read");
      return;
    }
    if (decl->scrambled && !line.value.empty() && !IsScrambledPasswordForm(line.value)) {
      Say(line, "[" + EscapeLineValue(section_) + "] " + EscapeLineValue(name) +
                    " holds a password in clear; it takes the stored form that \"tollans --scramble-password\" "
                    "prints, and the password it holds now is not accepted");
    }
  }

  bool inSection() const { return !sections_.empty(); }

  bool InFile(const SettingDecl& decl) const { return decl.section.file == check_.file; }

  SectionRule RuleFor(const std::string& section) const {
    if (check_.file == SettingsFile::kTollan) {
      for (const std::string& connection : check_.connectionSections) {
        if (Lower(connection) == Lower(section)) return SectionRule::kConnection;
      }
    }
    bool keys = false;
    for (const SettingDecl* decl : check_.decls) {
      if (!InFile(*decl) || !SameName(decl->section.name, section)) continue;
      if (decl->kind == SettingKind::kSection) return SectionRule::kNotChecked;
      keys = true;
    }
    return keys ? SectionRule::kDeclaredKeys : SectionRule::kNotChecked;
  }

  // The row that a key of the current section is, or null.
  const SettingDecl* Declared(std::string_view key) const {
    const bool tollan = check_.file == SettingsFile::kTollan && SameName("TOLLAN", section_);
    for (const SettingDecl* decl : check_.decls) {
      if (!InFile(*decl) || !SettingKeyMatches(*decl, key)) continue;
      const bool connectionRow = decl->section.name == nullptr;
      if (rule_ == SectionRule::kConnection ? connectionRow
                                            : (SameName(decl->section.name, section_) || (tollan && decl->orTollan))) {
        return decl;
      }
    }
    return nullptr;
  }

  const SettingsCheck& check_;
  std::vector<std::string>* findings_;
  const char* fileName_;
  std::map<std::string, unsigned> sections_;  // lower-case name -> line of its first header
  std::map<std::string, unsigned> keys_;      // of the current section
  std::string section_;
  SectionRule rule_ = SectionRule::kNotChecked;
  bool duplicate_ = false;
  size_t dropped_ = 0;
};

void AddDecls(std::span<const SettingDecl* const> decls, std::vector<const SettingDecl*>* all) {
  for (const SettingDecl* decl : decls) AddSettingDeclOnce(decl, all);
}

template <typename Record>
void AddRows(std::span<const SettingRow<Record>> rows, std::vector<const SettingDecl*>* all) {
  for (const SettingRow<Record>& row : rows) AddSettingDeclOnce(&row.decl, all);
}

}  // namespace

std::vector<std::string> CheckSettingsText(const SettingsCheck& check, std::string_view text) {
  std::vector<std::string> findings;
  FileChecker checker(check, &findings);
  for (const IniLineReading& line : ReadIniLines(text)) checker.Line(line);
  checker.Finish();
  return findings;
}

std::vector<std::string> CheckSettingsFile(const SettingsCheck& check, const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text;
  const bool read = ReadWholeFileContents(fd, &text);
  close(fd);
  return read ? CheckSettingsText(check, text) : std::vector<std::string>{};
}

std::vector<const SettingDecl*> SharedSettingDecls() {
  std::vector<const SettingDecl*> all;
  AddRows(GatewayOptionRows(), &all);
  for (std::span<const SettingDecl* const> decls :
       {SpoolSettingDecls(), RouteNameSettingDecls(), PhoneNumberSettingDecls(), CharsetSettingDecls(),
        LogSettingDecls(), HttpSettingDecls(), AccountingSettingDecls(), AlertSettingDecls(),
        HousekeepingSettingDecls(), StoreServerSettingDecls(), RelayNameSettingDecls(),
        RelayUserLimitSettingDecls(), RelayRoutingSettingDecls(), RelayVaspListenerSettingDecls(),
        RelayDeliverySettingDecls(), RelayRetentionSettingDecls(), RelaySignupSettingDecls(),
        RelayPageSettingDecls(), RelayAdminSettingDecls(), RelayWebSettingDecls(), RelayVaspSettingDecls(),
        RelayMailConversionSettingDecls(), RelayInboundMailSettingDecls(), RelayMailOutSettingDecls(),
        RelayMailIntakeSettingDecls(), RelayMxSettingDecls(), PasswordSettingDecls()}) {
    AddDecls(decls, &all);
  }
  AddRows(RelayOptionRows(), &all);
  // Rows of ORLIX.INI that the gateway's tables list (the gateway reads them too).
  for (const SettingDecl* decl :
       {&kEmbedSenderAddressSetting, &kEmbedSenderDomainSetting, &kMmsUserAgentSetting, &kMmsProfileSetting,
        &kSmsDomainNameSetting, &kRelayAddressSetting, &kRelayWebPortDynamicSetting, &kRelayWebPortSetting,
        &kOutboundMmsRoutingSection, &kHostNameSenderOverrideSection, &kDefaultOutboundRouteSetting,
        &kExpireDynamicLinksSetting}) {
    AddSettingDeclOnce(decl, &all);
  }
  return all;
}
