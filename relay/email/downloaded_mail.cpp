#include "relay/email/downloaded_mail.h"

#include <strings.h>

#include <cctype>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/text/date_text.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/accounting/relay_quotas.h"
#include "relay/delivery/routing/recipient_addresses.h"
#include "relay/delivery/store/message_status.h"
#include "relay/email/address_lists.h"
#include "relay/email/inbound_mail.h"
#include "relay/email/mail_queue.h"
#include "relay/email/sender_lists.h"
#include "relay/foundation/relay_http_helpers.h"

namespace {

constexpr const char* kTag = "ProcessDownloadedEMail";
constexpr unsigned char kTextOnlyWebOptions = 177;
constexpr char kNoRecipientText[] =
    "The Subject line of your message should start with a mobile phone number or a name in the address book.";

bool IsRecipientChar(char c) {
  return isalnum(static_cast<unsigned char>(c)) || strchr("@.#!+-() ", c) != nullptr;
}

std::string Stripped(std::string text) {
  StripNonDigits(&text);
  return text;
}

// The header block of the message (up to its first empty line).
std::string_view HeaderBlock(std::string_view message) {
  size_t at = message.find("\r\n\r\n");
  size_t lf = message.find("\n\n");
  if (lf != std::string_view::npos && (at == std::string_view::npos || lf < at)) return message.substr(0, lf + 1);
  return at == std::string_view::npos ? message : message.substr(0, at + 2);
}

// Appends text to key while the key stays within limit characters.
void AppendBounded(std::string* key, std::string_view text, size_t limit) {
  if (key->size() >= limit) return;
  key->append(text.substr(0, limit - key->size()));
}

bool IsDuplicate(std::string_view headers, const std::string& sender) {
  using Check = int (*)(const char*);
  const Check check = ModuleEntryAs<Check>(BoundModule::kVeldra, "sqlCheckEMailDuplicate");
  if (check == nullptr) return false;
  std::string key = GetHeaderValueEx(headers, "Message-ID:").substr(0, 499);
  if (key.empty()) {
    AppendBounded(&key, sender, 249);
    AppendBounded(&key, "//", 249);
    AppendBounded(&key, GetHeaderValueEx(headers, "Date:"), 249);
    AppendBounded(&key, "//", 249);
    AppendBounded(&key, GetHeaderValueEx(headers, "Subject:"), 249);
  }
  return check(key.c_str()) != 0;
}

// The sender's SMS account with mail access; textOnly from its web options.
bool IsMailSmsAccount(const std::string& sender, bool* textOnly) {
  if (sender.find('@') == std::string::npos) return false;
  SmsUserFile* users = nullptr;
  if (!SMSOpenUserFile(&users, 0)) return false;
  SmsAccountRecord record{};
  const bool found = SMSFindUserRecord(users, sender.c_str(), record.bytes) != 0;
  SMSCloseUserFile(users);
  if (!found || !record.EnableSmtpLogin()) return false;
  *textOnly = record.WebOptions() == kTextOnlyWebOptions;
  return true;
}

struct Found {
  std::string recipient;
  size_t consumed = 0;  // characters of the scanned text used by the recipient
};

// The shortest leading run of recipient characters, ending at a blank or at the end of the
// run, that is a formatted phone number or a name of the sender's address book.
Found WalkRecipient(std::string_view text, const std::string& sender) {
  Found found;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && IsRecipientChar(text[i]) && text[i] != ' ') ++i;
    const std::string candidate(text.substr(0, i));
    if (!candidate.empty()) {
      std::string number;
      if (IsFormattedPhoneNumberAddress(candidate)) {
        found.recipient = Stripped(candidate);
      } else if (FindAddressListNumber(candidate, sender, &number)) {
        found.recipient = Stripped(number);
      }
      if (!found.recipient.empty()) {
        found.consumed = i;
        return found;
      }
    }
    if (i < text.size() && text[i] == ' ') {
      ++i;
      continue;
    }
    return found;
  }
}

size_t FirstWordLength(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsRecipientChar(text[i]) && text[i] != ' ') ++i;
  return i;
}

std::string SkipLeadingBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return std::string(text.substr(i));
}

// A distribution list of the sender (or the common one) by name: its members.
bool ListMembers(const std::string& sender, const std::string& name, std::vector<std::string>* members) {
  std::string path = FindDistributionListFile(sender, name);
  if (path.empty()) path = FindDistributionListFile("", name);
  if (path.empty()) return false;
  std::vector<std::string> all;
  if (!ReadDistributionListMembers(path, &all)) return false;
  for (const std::string& member : all) {
    if (IsPhoneNumberAddress(member)) members->push_back(member);
  }
  return true;
}

}  // namespace

size_t TrimSubjectPrefix(std::string* subject, size_t cut) {
  if (cut < subject->size()) subject->resize(cut);
  size_t start = 0;
  while (start < subject->size() && (*subject)[start] == ' ') ++start;
  size_t letters = start;
  while (letters < subject->size() && isalpha(static_cast<unsigned char>((*subject)[letters]))) ++letters;
  const size_t count = letters - start;
  if (count >= 1 && count <= 3 && letters < subject->size() && (*subject)[letters] == ':') {
    size_t after = letters + 1;
    while (after < subject->size() && (*subject)[after] == ' ') ++after;
    subject->erase(0, after);
  }
  return subject->size();
}

DownloadedMailOutcome ProcessDownloadedEMail(std::string_view message, int kind) {
  const std::string_view headers = HeaderBlock(message);
  const std::string sender = ExtractEMailAddress(GetHeaderValueEx(headers, "From:").substr(0, 249));
  bool smsMarking = kind == kSmsMailbox;

  if (IsDuplicate(headers, sender)) {
    WriteDebugLogF(kTag, "Duplicate message from %s", sender.c_str());
    return DownloadedMailOutcome::kDropped;
  }

  bool textOnly = false;
  const bool smsAccount = IsMailSmsAccount(sender, &textOnly);
  std::string senderOverride;
  if (smsAccount) {
    if (textOnly) smsMarking = true;
  } else if (CheckAuthEMailSMS(sender.c_str(), &senderOverride)) {
    std::string value;
    if (CheckAuthEMail(sender.c_str(), &value)) {
      if (senderOverride.empty()) senderOverride = value;
    } else {
      smsMarking = true;
    }
  } else if (!CheckAuthEMail(sender.c_str(), &senderOverride)) {
    WriteDebugLogF(kTag, "E-Mail sender %s not authorised", sender.c_str());
    return DownloadedMailOutcome::kDropped;
  }

  std::string subject = GetHeaderValueEx(headers, "Subject:").substr(0, 499);
  ParseAddressPrefix(&subject, nullptr);

  std::string recipient;
  std::vector<std::string> members;
  bool isList = false;
  const char* tagAt = FindNoCase(subject.c_str(), "SMS:");
  if (tagAt == nullptr) tagAt = FindNoCase(subject.c_str(), "MMS:");
  if (tagAt != nullptr) {
    const size_t tag = static_cast<size_t>(tagAt - subject.c_str());
    const std::string after = subject.substr(tag + 4);
    size_t lead = 0;
    while (lead < after.size() && after[lead] == ' ') ++lead;
    const std::string_view scan = std::string_view(after).substr(lead);
    Found found = WalkRecipient(scan, sender);
    if (found.recipient.empty()) {
      const size_t length = FirstWordLength(scan);
      std::string word(scan.substr(0, length));
      std::string number;
      if (FindAddressListNumber(word, sender, &number)) word = number;
      found.recipient = Stripped(word);
      found.consumed = length;
      if (found.recipient.find_first_of("0123456789") == std::string::npos) found.recipient.clear();
    }
    std::string rest = after.substr(lead + found.consumed);
    if (!rest.empty() && rest[0] == ']') rest.erase(0, 1);
    rest = SkipLeadingBlanks(rest);
    std::string before = subject.substr(0, tag);
    if (!before.empty() && before.back() == '[') before.pop_back();
    TrimSubjectPrefix(&before, before.size());
    subject = before + rest;
    if (!found.recipient.empty()) {
      smsMarking = true;
      if (ListMembers(sender, found.recipient, &members)) {
        isList = true;
        recipient = found.recipient;
      } else {
        recipient = Stripped(found.recipient);
        if (recipient.size() < 6) recipient.clear();
      }
    }
  } else {
    const std::string scan = SkipLeadingBlanks(subject);
    Found found = WalkRecipient(scan, sender);
    size_t consumed = found.consumed;
    if (!found.recipient.empty()) {
      // The same minimum as for a bare word: "12345 ..." names nobody.
      if (found.recipient.size() >= 6) recipient = found.recipient;
    } else {
      consumed = FirstWordLength(scan);
      const std::string word = scan.substr(0, consumed);
      if (!word.empty() && ListMembers(sender, word, &members)) {
        isList = true;
        recipient = word;
      } else {
        recipient = Stripped(word);
        if (recipient.size() < 6) recipient.clear();
      }
    }
    if (!recipient.empty()) subject = SkipLeadingBlanks(scan.substr(consumed));
  }

  if (recipient.empty()) {
    WriteDebugLogF(kTag, "No recipients found for message - %s", subject.c_str());
    GenerateEMailDeliveryReport(sender, "Unknown", GetHeaderValueEx(headers, "Message-ID:"), subject, "", "",
                                "Failed", kNoRecipientText);
    return DownloadedMailOutcome::kDropped;
  }

  if (smsAccount) {
    std::string error;
    const bool allowed = CheckSMSAccountQuota(sender, 1, true, &error) == 1 &&
                         SMSAccountingPreAuthRequest("SMSSend", sender, recipient, 1, &error) == 1 &&
                         CheckSMSAccountCredit(sender, &error, 1, true) >= 0;
    if (!allowed) {
      WriteDebugLogF(kTag, "E-Mail sender %s over quota", sender.c_str());
      if (!error.empty()) WriteDebugLog(kTag, error.c_str());
      return DownloadedMailOutcome::kDropped;
    }
  }

  // Our envelope lines come first: the inbound processing trusts only the leading block.
  std::string text;
  const std::string prefix = smsMarking ? "SMS:" : "";
  if (isList) {
    for (const std::string& member : members) text += EnvelopeLine(kEnvRcptTo, prefix + member);
  } else {
    text += EnvelopeLine(kEnvRcptTo, prefix + recipient);
  }
  if (smsAccount) text += EnvelopeLine(kEnvAuthUser, sender);
  if (!senderOverride.empty()) text += EnvelopeLine(kEnvSenderOverride, senderOverride);
  if (!sender.empty()) text += EnvelopeLine(kEnvMailFrom, sender);
  std::string received = "Received: from (" + sender + ") by localhost; " + FormatRFC822Date();
  for (char& c : received) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  text += received + "\r\n";
  std::string subjectLine = "Subject: " + subject;
  for (char& c : subjectLine) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  text += subjectLine + "\r\n";
  text.append(message);
  if (!WriteMailQueueFile(kMailInFolder, text)) {
    WriteDebugLogF(kTag, "Unable to write the submission file for %s", sender.c_str());
    return DownloadedMailOutcome::kKeep;
  }
  WakeSMTPInThreads();
  return DownloadedMailOutcome::kSubmitted;
}
