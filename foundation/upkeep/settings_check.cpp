// The start-up check of a settings file (see settings_check.h).
#include "foundation/upkeep/settings_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include "foundation/settings/routes/connection_names.h"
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

std::string ShownValue(std::string_view text) {
  std::string shown = EscapeLineValue(text.substr(0, kQuotedLineLength));
  if (text.size() > kQuotedLineLength) shown += "...";
  return shown;
}

std::string Quoted(std::string_view text) { return "\"" + ShownValue(text) + "\""; }

// How the keys of one section are checked.
enum class SectionRule {
  kNotChecked,    // a section of data keys
  kDeclaredKeys,  // the rows declared for the section
  kConnection,    // a connection's own rows (and nothing else)
  kNotRead,       // no row names it: said once, at its header
};

// A section row's name with a place-holder ("Mailbox-<name>") stands for every section that
// fills it with at least one character.
bool FillsSectionPattern(const char* pattern, std::string_view section) {
  const std::string_view text = pattern != nullptr ? pattern : "";
  const size_t open = text.find('<');
  const size_t close = text.find('>', open);
  if (open == std::string_view::npos || close == std::string_view::npos) return false;
  const std::string_view before = text.substr(0, open);
  const std::string_view after = text.substr(close + 1);
  return section.size() > before.size() + after.size() && Lower(section.substr(0, before.size())) == Lower(before) &&
         Lower(section.substr(section.size() - after.size())) == Lower(after);
}

bool IsSectionPattern(const char* name) { return name != nullptr && std::strchr(name, '<') != nullptr; }

// Letters to add, drop or change to turn one name into the other (any letter case).
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = setting_checks::Lower(a[i - 1]) == setting_checks::Lower(b[j - 1]);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A misspelling is at most this many letters from the name meant.
constexpr size_t kMisspeltLetters = 2;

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
    if (rule_ == SectionRule::kNotRead) Say(line, NotReadSection());
  }

  // Why the current section is not read, and the name it was probably meant to have.
  std::string NotReadSection() const {
    const std::string shown = "[" + EscapeLineValue(section_) + "]";
    if (check_.file == SettingsFile::kTollan) {
      const std::string wanted = EncodeConnectionName(section_);
      if (IsConnection(wanted)) {
        return shown + " is not read: the settings of the connection \"" + EscapeLineValue(section_) +
               "\" go under [" + EscapeLineValue(wanted) + "]";
      }
      if (IsConnectionSectionForm(section_)) {
        return shown + " is not read: no [TOLLAN] Modem<n> key names this connection";
      }
    }
    std::string text = "no settings table names the section " + shown + ", so none of its keys are read";
    const std::string meant = ClosestSectionName();
    if (!meant.empty()) text += " (is it [" + EscapeLineValue(meant) + "]?)";
    return text;
  }

  std::string ClosestSectionName() const {
    std::vector<std::string> names;
    if (check_.file == SettingsFile::kTollan) names = check_.connectionSections;
    for (const SettingDecl* decl : check_.decls) {
      if (InFile(*decl) && decl->section.name != nullptr && !IsSectionPattern(decl->section.name)) {
        names.push_back(decl->section.name);
      }
    }
    std::string closest;
    size_t best = kMisspeltLetters + 1;
    for (const std::string& name : names) {
      const size_t distance = EditDistance(section_, name);
      if (distance < best && name.size() > kMisspeltLetters + 1) {
        best = distance;
        closest = name;
      }
    }
    return closest;
  }

  bool IsConnection(const std::string& section) const {
    for (const std::string& connection : check_.connectionSections) {
      if (Lower(connection) == Lower(section)) return true;
    }
    return false;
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
    if (rule_ == SectionRule::kNotChecked || rule_ == SectionRule::kNotRead) return;
    const SettingDecl* decl = Declared(name);
    if (decl == nullptr) {
      Say(line, "unknown key " + Quoted(name) + " in [" + EscapeLineValue(section_) + "]; it is not read");
      return;
    }
    if (decl->scrambled && !line.value.empty() && !IsScrambledPasswordForm(line.value)) {
      Say(line, "[" + EscapeLineValue(section_) + "] " + EscapeLineValue(name) +
                    " holds a password in clear; it takes the stored form that \"tollans --scramble-password\" "
                    "prints, and the password it holds now is not accepted");
      return;
    }
    const std::string mistake = SettingTextMistake(*decl, line.value);
    if (mistake.empty()) return;
    // A text is not shown: it may be a password.
    const bool hidden = decl->kind == SettingKind::kText && !decl->port && !decl->numberWhenSet;
    const std::string value = hidden ? "" : "=" + ShownValue(line.value);
    Say(line, "[" + EscapeLineValue(section_) + "] " + EscapeLineValue(name) + value + " " + mistake);
  }

  bool inSection() const { return !sections_.empty(); }

  bool InFile(const SettingDecl& decl) const { return decl.section.file == check_.file; }

  SectionRule RuleFor(const std::string& section) const {
    if (check_.file == SettingsFile::kTollan &&
        (IsConnection(section) || (check_.connectionsToCome && IsConnectionSectionForm(section)))) {
      return SectionRule::kConnection;
    }
    bool keys = false;
    for (const SettingDecl* decl : check_.decls) {
      if (!InFile(*decl)) continue;
      if (decl->kind == SettingKind::kSection && FillsSectionPattern(decl->section.name, section)) {
        return SectionRule::kNotChecked;
      }
      if (!SameName(decl->section.name, section)) continue;
      if (decl->kind == SettingKind::kSection) return SectionRule::kNotChecked;
      keys = true;
    }
    return keys ? SectionRule::kDeclaredKeys : SectionRule::kNotRead;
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
