// RCPT TO: recipient classes, local domains and markers, acceptance order, admission checks
// and distribution lists.
#include "relay/email/rcpt_accept.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/access/client_address.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/relay/mail/relay_mail_intake_settings.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/text_helpers.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/accounting/relay_quotas.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/delivery/routing/recipient_addresses.h"
#include "relay/email/address_lists.h"
#include "relay/foundation/generated_mail.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kRcptAcceptTag[] = "ThreadProcessConnectionSMTP";
constexpr char kRefusedUnknown[] = "550 Recipient unknown or not local";
constexpr char kRefusedAuth[] = "550 Sender not authorised, authentication required";
constexpr char kTooMany[] = "452 Too many recipients";
constexpr unsigned kAliasCount = 10;
constexpr size_t kRecipientLength = 499;

enum class RecipientClass { kNone, kSms, kWapp, kSmsp };

std::string Setting(const SettingDecl& decl, unsigned index = 0) { return ReadGatewaySetting(decl, index).text; }

bool InNumberedList(const SettingDecl& decl, unsigned last, std::string_view value) {
  for (unsigned i = 1; i <= last; ++i) {
    const std::string entry = Setting(decl, i);
    if (entry.empty()) break;
    if (EqualsNoCase(entry, value)) return true;
  }
  return false;
}

// Removes marker where found (case ignored): at the start only when leading, else the name
// ends there. True when it was found.
bool CutMarker(std::string* name, std::string_view marker, bool leading) {
  if (leading) {
    if (name->size() < marker.size() || !EqualsNoCase(std::string_view(*name).substr(0, marker.size()), marker)) {
      return false;
    }
    name->erase(0, marker.size());
    return true;
  }
  size_t at = 0;
  while (at + marker.size() <= name->size() && !EqualsNoCase(std::string_view(*name).substr(at, marker.size()), marker)) ++at;
  if (at + marker.size() > name->size()) return false;
  name->resize(at);
  return true;
}

bool IsPlainPhoneNumber(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return false;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsRelayUser(const std::string& number) {
  unsigned char record[kOrlixUserRecordSize] = {};
  return ORLIXFindUserRecord(number.c_str(), record) != 0;
}

// The relay user a local name stands for, or "".
std::string FindRelayUser(const std::string& name) {
  if (ORLIXGetUserCount() <= 0) return "";
  char phone[kOrlixPhoneNumberSize + 1] = {};
  if (ORLIXFindAlias(name.c_str(), phone) != 0 && phone[0] != '\0' && IsRelayUser(phone)) return phone;
  if (IsRelayUser(name)) return name;
  if (name.empty() || name.front() == '+') return "";
  if (IsRelayUser("+" + name)) return "+" + name;
  const std::string& country = RelaySettings()->msisdnHeaderDefaultCountryCode;
  if (!country.empty()) {
    std::string international = name;
    NormalizePhoneNumber("+" + country, &international);
    if (international != name && IsRelayUser(international)) return international;
  }
  return "";
}

// The SMS-account admission checks for count; empty when they pass, else the error text.
std::string CheckSmsAccountAdmission(const std::string& account, const std::string& plain, uint32_t count) {
  std::string text;
  if (CheckSMSAccountQuota(account, count, true, &text) == 0) return text.empty() ? "Quota exceeded" : text;
  text.clear();
  if (SMSAccountingPreAuthRequest("SMSSend", account, plain, count, &text) == 0) {
    return text.empty() ? "Quota exceeded for account" : text;
  }
  text.clear();
  if (CheckSMSAccountCredit(account, &text, static_cast<int>(count), true) < 0) {
    return text.empty() ? "Insufficient credit" : text;
  }
  return "";
}

// The admission checks of step 10 for one recipient; empty when they pass.
std::string CheckAdmission(const SmtpSession& session, const std::string& recipient, RecipientClass kind) {
  const size_t colon = recipient.find(':');
  const bool prefixed = recipient.rfind("SMS:", 0) == 0 || recipient.rfind("WAPP:", 0) == 0 ||
                        recipient.rfind("SMSP:", 0) == 0;
  const std::string plain = prefixed ? recipient.substr(colon + 1) : recipient;
  const uint32_t count = static_cast<uint32_t>(session.recipients.size()) + 1;
  std::string text;
  if (session.authorised && session.vasp) {
    if (CheckMMSAccountQuota(session.accountName, count, true, &text) == 0) return text.empty() ? "Quota exceeded" : text;
    text.clear();
    if (MMSAccountingPreAuth("MMSSend", session.accountName, plain, count, 0, session.envelopeSender, "", &text) == 0) {
      return text.empty() ? "Not authorised" : text;
    }
    return "";
  }
  if (session.authorised && !session.accountName.empty()) return CheckSmsAccountAdmission(session.accountName, plain, count);
  if (session.authorised) return "";
  if (CheckMMSAccountQuota(plain, 1, true, &text) == 0) return text.empty() ? "Quota exceeded" : text;
  text.clear();
  const char* type = kind == RecipientClass::kSms ? "SMSEMail" : "MMSEMail";
  if (MMSAccountingPreAuth(type, session.envelopeSender, plain, 1, 0, "", "", &text) == 0) {
    return text.empty() ? "Not authorised" : text;
  }
  return "";
}

std::string ClassPrefix(RecipientClass kind) {
  switch (kind) {
    case RecipientClass::kSms: return "SMS:";
    case RecipientClass::kWapp: return "WAPP:";
    case RecipientClass::kSmsp: return "SMSP:";
    case RecipientClass::kNone: break;
  }
  return "";
}

size_t MaxRecipients() {
  return std::min<size_t>(static_cast<size_t>(ReadGatewaySetting(kSmtpMaxRecipientsSetting).number), kMaxSmtpRecipients);
}

// True when the table holds the recipient already: a mail names each recipient once, so a
// repeated RCPT TO is one delivery, not another notification.
bool HoldsRecipient(const SmtpSession& session, std::string_view recipient) {
  for (const std::string& held : session.recipients) {
    if (EqualsNoCase(held, recipient)) return true;
  }
  return false;
}

std::string ExpandList(SmtpSession* session, const std::string& list, RecipientClass kind) {
  std::string path = FindDistributionListFile(session->accountName, list);
  if (path.empty() && session->senderListAuthorised && !session->mailFromText.empty()) {
    path = FindDistributionListFile(session->mailFromText, list);
  }
  std::vector<std::string> members;
  if (!path.empty()) ReadDistributionListMembers(path, &members);
  const size_t before = session->recipients.size();
  const std::string prefix = ClassPrefix(kind);
  const size_t most = MaxRecipients();
  // A long list against a long table: the names held, looked up by their lower-case form.
  const auto folded = [](std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::unordered_set<std::string> held;
  for (const std::string& recipient : session->recipients) held.insert(folded(recipient));
  bool tooMany = false;
  for (const std::string& member : members) {
    if (!held.insert(folded(prefix + member)).second) continue;
    if (session->recipients.size() >= most) {
      tooMany = true;
      break;
    }
    session->recipients.push_back(prefix + member);
  }
  if (tooMany) {
    // A list that does not fit is refused whole, not cut at some member.
    session->recipients.resize(before);
    LogSmtpRefusal(*session, list.c_str(), kTooMany);
    return kTooMany;
  }
  const size_t added = session->recipients.size() - before;
  if (added == 0 && !members.empty()) return "250 Ok";  // every member is named already
  if (added == 0) {
    LogSmtpRefusal(*session, list.c_str(), kRefusedUnknown);
    return kRefusedUnknown;
  }
  const std::string error = CheckSmsAccountAdmission(session->accountName, session->recipients[before],
                                                     static_cast<uint32_t>(session->recipients.size()) + 1);
  if (!error.empty()) {
    session->recipients.resize(before);
    return "551 " + error;
  }
  char reply[600];
  std::snprintf(reply, sizeof reply, "250 Ok.  Distribution list %s expanded to %u entries", list.c_str(),
                static_cast<unsigned>(added));
  return reply;
}

// Domains compared as mail servers do: letter case and a trailing root dot aside.
bool SameMailDomain(std::string_view a, std::string_view b) {
  while (!a.empty() && a.back() == '.') a.remove_suffix(1);
  while (!b.empty() && b.back() == '.') b.remove_suffix(1);
  return EqualsNoCase(a, b);
}

// An IPv4 address as RFC 5321 writes it (four parts of one to three digits, "127.000.000.001"
// too) in the form inet_pton reads, which takes no leading zeros; empty for any other text.
std::string PlainIPv4Form(std::string_view text) {
  std::string plain;
  for (unsigned part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return {};
      text.remove_prefix(1);
      plain += '.';
    }
    size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[digits++] - '0');
    }
    if (digits == 0 || value > 255) return {};
    plain += std::to_string(value);
    text.remove_prefix(digits);
  }
  return text.empty() ? plain : std::string();
}

// True for a domain literal ("[127.0.0.1]", "[IPv6:::1]") or a bare address that names this
// machine: a loopback or unspecified address, or one of the host's own.
bool IsOwnAddressLiteral(std::string_view domain) {
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') domain = domain.substr(1, domain.size() - 2);
  if (StartsWithNoCase(domain, "IPv6:")) domain.remove_prefix(5);
  const std::string plain = PlainIPv4Form(domain);
  const std::string text = plain.empty() ? std::string(domain) : plain;
  unsigned char bytes[16] = {};
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    if (bytes[0] == 127 || (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0)) return true;
  } else if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    if (std::all_of(std::begin(bytes), std::end(bytes), [](unsigned char b) { return b == 0; })) return true;
  } else {
    return false;
  }
  return IsLocalHostAddress(text);
}

}  // namespace

SenderAddressParts SplitSenderAddress(std::string_view address) {
  // Blanks and tabs outside quotes are no part of an address ("user1 @ relay.test").
  std::string text;
  bool quoted = false;
  for (size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    if (quoted && c == '\\' && i + 1 < address.size()) {
      text += c;
      text += address[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t')) continue;
    text += c;
  }
  // A source route ("@a.example,@b.example:user@c.example") names hosts on the way only.
  if (!text.empty() && text.front() == '@') {
    const size_t colon = text.find(':');
    if (colon != std::string::npos) text.erase(0, colon + 1);
  }
  SenderAddressParts parts;
  const size_t at = text.rfind('@');
  parts.local = at == std::string::npos ? text : text.substr(0, at);
  if (at != std::string::npos) parts.domain = text.substr(at + 1);
  while (!parts.domain.empty() && parts.domain.back() == '.') parts.domain.pop_back();
  // A quoted local part ("\"user1\"") is the same mailbox as the plain one.
  if (parts.local.size() >= 2 && parts.local.front() == '"' && parts.local.back() == '"') {
    std::string plain;
    for (size_t i = 1; i + 1 < parts.local.size(); ++i) {
      if (parts.local[i] == '\\' && i + 2 < parts.local.size()) ++i;
      plain += parts.local[i];
    }
    parts.local = std::move(plain);
  }
  return parts;
}

bool IsOwnMailDomain(std::string_view domain) {
  while (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty()) return true;
  const std::string names[] = {Setting(OrlixDomainNameSetting()), Setting(OrlixHostNameSetting()), RelayMailDomain(),
                               GetMMSHostName(), GetSMTPHostName(), Setting(kSmsDomainNameSetting)};
  for (const std::string& name : names) {
    if (!name.empty() && SameMailDomain(name, domain)) return true;
  }
  for (const SettingDecl* list : {&kDomainNameAliasSetting, &kSmsDomainNameAliasSetting}) {
    for (unsigned i = 1; i <= kAliasCount; ++i) {
      const std::string alias = Setting(*list, i);
      if (alias.empty()) break;
      if (SameMailDomain(alias, domain)) return true;
    }
  }
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' && SameMailDomain(host, domain)) return true;
  return IsOwnAddressLiteral(domain);
}

bool IsLocalMailboxDomain(std::string_view domain) {
  if (domain.empty()) return true;
  if (EqualsNoCase(Setting(OrlixDomainNameSetting()), domain)) return true;
  if (InNumberedList(kDomainNameAliasSetting, kAliasCount, domain)) return true;
  const std::string host = Setting(OrlixHostNameSetting());
  return !host.empty() && EqualsNoCase(host, domain);
}

bool IsLocalMailboxAccount(std::string_view name) {
  if (name.empty()) return false;
  SmsUserFile* users = nullptr;
  if (SMSOpenUserFile(&users, 0) == 0) return false;
  SmsAccountRecord record;
  const bool found = SMSFindUserRecord(users, std::string(name).c_str(), record.data()) != 0;
  SMSCloseUserFile(users);
  return found && record.EnableSmtpLogin();
}

bool NamesLocalSubscriber(std::string_view address) {
  const SenderAddressParts parts = SplitSenderAddress(address);
  if (!IsOwnMailDomain(parts.domain)) return false;
  std::string name = parts.local;
  CutMarker(&name, "/TYPE=", false);
  // The markers a recipient may carry name the same number ("sms.+47...", "+47....sms").
  for (const char* marker : {"sms.", "mms."}) CutMarker(&name, marker, true);
  for (const char* marker : {".sms", ".mms", ".wappush"}) CutMarker(&name, marker, false);
  if (name.empty()) return false;
  std::string digits = name;
  std::erase_if(digits, [](char c) { return c == '-' || c == '(' || c == ')' || c == '.'; });
  if (IsPhoneNumberAddress(digits)) return true;
  return !FindRelayUser(name).empty();
}

std::string AcceptSmtpRecipient(SmtpSession* session, std::string_view argument) {
  std::string address = ExtractEMailAddress(argument);
  if (address.size() > kRecipientLength) address.resize(kRecipientLength);
  RecipientClass kind = session->textOnly ? RecipientClass::kSms : RecipientClass::kNone;

  const size_t at = address.rfind('@');
  std::string name = at == std::string::npos ? address : address.substr(0, at);
  const std::string domain = at == std::string::npos ? "" : address.substr(at + 1);

  const bool localMailbox = IsLocalMailboxDomain(domain) && IsLocalMailboxAccount(name);
  if (RelaySettings()->smtpRequireAuth && !session->authorised && !localMailbox) {
    WriteDebugLogF(kRcptAcceptTag, "%s", kRefusedAuth);
    LogSmtpRefusal(*session, address.c_str(), kRefusedAuth);
    return kRefusedAuth;
  }

  std::string recipient;
  bool accepted = false;
  bool remote = false;
  bool local = localMailbox;
  std::string listName = address;
  if (localMailbox) {
    recipient = name;
    accepted = true;
  } else {
    bool isLocal = domain.empty() || IsLocalMailboxDomain(domain);
    if (!isLocal && ReadGatewaySetting(kSmsEMailSetting).Yes() && EqualsNoCase(Setting(kSmsDomainNameSetting), domain)) {
      isLocal = true;
      kind = RecipientClass::kSms;
    }
    if (!isLocal && InNumberedList(kSmsDomainNameAliasSetting, kAliasCount, domain)) {
      isLocal = true;
      kind = RecipientClass::kSms;
    }
    local = isLocal;
    if (isLocal) {
      if (CutMarker(&name, "sms.", true)) kind = RecipientClass::kSms;
      if (CutMarker(&name, ".sms", false)) kind = RecipientClass::kSms;
      CutMarker(&name, "mms.", true);
      CutMarker(&name, ".mms", false);
      if (CutMarker(&name, ".wappush", false) && !session->textOnly) kind = RecipientClass::kWapp;
      if (CutMarker(&name, "/TYPE=WAPP", false) && !session->textOnly) kind = RecipientClass::kWapp;
      if (CutMarker(&name, "/TYPE=SMSP", false) && !session->textOnly) kind = RecipientClass::kSmsp;
      CutMarker(&name, "/TYPE=PLMN", false);
      listName = name;
      recipient = name;
      if (EqualsNoCase(name, "system-user") || EqualsNoCase(name, "mailer-daemon") ||
          InNumberedList(kSystemUserSetting, 100, name)) {
        accepted = true;
      } else if (const std::string user = FindRelayUser(name); !user.empty()) {
        recipient = user;
        accepted = true;
      } else if (session->authorised && IsPlainPhoneNumber(name)) {
        accepted = true;
      }
    } else {
      recipient = address;
    }
    // Outside addresses only for an account that logged in (a MAIL FROM naming an account is
    // no proof of who sends).
    if (!accepted && session->authorised && !session->accountName.empty() && !session->vasp &&
        session->loggedIn && recipient.find('@') != std::string::npos) {
      accepted = remote = true;
    }
  }

  if (!accepted) {
    if (session->authorised) return ExpandList(session, local ? listName : address, kind);
    // A number only a logged-in sender may text: say so, so the client knows to log in.
    const char* refusal = local && IsPlainPhoneNumber(name) ? kRefusedAuth : kRefusedUnknown;
    WriteDebugLogF(kRcptAcceptTag, "%s", refusal);
    LogSmtpRefusal(*session, address.c_str(), refusal);
    return refusal;
  }

  // One class prefix, the first that applies.
  std::string prefix = ClassPrefix(kind);
  if (prefix.empty()) prefix = localMailbox ? "LOCALEMAIL:" : remote ? "REMOTEEMAIL:" : "";
  recipient = prefix + recipient;
  if (!localMailbox && !remote) {
    if (recipient.rfind("SMS:", 0) != 0 && recipient.rfind("WAPP:", 0) != 0) {
      MMSRoutingCallback(session->accountName, &recipient, session->envelopeSender, session->senderOverride, 0);
    }
  }
  if (HoldsRecipient(*session, recipient)) return "250 Ok";
  if (session->recipients.size() >= MaxRecipients()) {
    LogSmtpRefusal(*session, address.c_str(), kTooMany);
    return kTooMany;
  }
  if (!localMailbox && !remote) {
    const std::string error = CheckAdmission(*session, recipient, kind);
    if (!error.empty()) {
      WriteDebugLogF(kRcptAcceptTag, "551 %s", error.c_str());
      return "551 " + error;
    }
  }
  session->recipients.push_back(recipient);
  return "250 Ok";
}
