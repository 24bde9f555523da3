// E-mail to SMS: text, GSM or UCS-2 segments, gateway message files and the move of SMS
// recipients to MMS when the mail is more than a short text.
#include "relay/email/mail_to_sms.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/accounting/link_counters.h"
#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/charset/charset.h"
#include "foundation/charset/charset_to_utf8.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/message_writer.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/activity_logs.h"
#include "foundation/mime/header_words.h"
#include "foundation/settings/relay/mail/relay_mail_conversion_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/templates.h"
#include "foundation/settings/modules/library_binding.h"
#include "platform/clock/clock.h"
#include "platform/gsm7/segments.h"
#include "platform/quillon/quillon.h"
#include "platform/veldra/veldra.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/notify/phone_notify.h"
#include "relay/delivery/routing/recipient_addresses.h"
#include "relay/delivery/accounting/relay_quotas.h"
#include "relay/email/mail_queue.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kMailToSmsTag[] = "ThreadRouteSMTPIn";
constexpr size_t kTextLimit = 4095;
constexpr size_t kFieldLimit = 99;

std::string MailToSmsCut(std::string_view text, size_t limit) { return std::string(text.substr(0, limit)); }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool MailToSmsStartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The display name of a From value: a quoted or bare text before '<', or a comment in
// parentheses after the address.
std::string DisplayName(std::string_view value) {
  value = TrimBlanks(value);
  const size_t angle = value.find('<');
  std::string_view name;
  if (angle != std::string_view::npos) {
    name = TrimBlanks(value.substr(0, angle));
  } else {
    const size_t open = value.find('(');
    const size_t close = value.rfind(')');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      name = TrimBlanks(value.substr(open + 1, close - open - 1));
    }
  }
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  std::string decoded(name);
  DecodeMIMEHeaderWords(&decoded);
  return decoded;
}

std::string ReadPartFile(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return {};
  std::string bytes;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() <= kTextLimit) bytes.append(chunk, got);
  fclose(file);
  return bytes;
}

std::string Hex4(const uint16_t* units, unsigned count) {
  std::string out;
  char item[8];
  for (unsigned i = 0; i < count; ++i) {
    snprintf(item, sizeof item, "%04X", units[i]);
    out += item;
  }
  return out;
}

std::string Utf16ToUtf8(const uint16_t* units, unsigned count) {
  std::string bytes;
  for (unsigned i = 0; i < count; ++i) {
    bytes.push_back(static_cast<char>(units[i] >> 8));
    bytes.push_back(static_cast<char>(units[i] & 0xFF));
  }
  return UTF16BytesToUTF8(bytes, false);
}

std::string ConcatHeader(bool ref16, unsigned reference, unsigned count, unsigned number) {
  char udh[32];
  if (ref16) {
    snprintf(udh, sizeof udh, "060804%04X%02X%02X", reference & 0xFFFF, count & 0xFF, number & 0xFF);
  } else {
    snprintf(udh, sizeof udh, "050003%02X%02X%02X", reference & 0xFF, count & 0xFF, number & 0xFF);
  }
  return udh;
}

// Moves every SMS recipient into the delivery list as a phone recipient of the MMS.
void MoveSmsRecipientsToMms(InboundMail& mail, const char* why) {
  for (const std::string& number : mail.recipients.sms) {
    mail.recipients.delivery.push_back("BCC: " + number + "/TYPE=PLMN");
    ++mail.recipients.deliverable;
  }
  mail.recipients.sms.clear();
  WriteDebugLog(kMailToSmsTag, why);
}

using TrackGet = int (*)(const char*, const char*, char*, char*, char*, char*, void*);
using TrackAdd = int (*)(const char*, const char*, const char*, const char*, const char*, const char*);

SmsTrackStore g_trackStore;
bool g_trackStoreSet = false;

bool VeldraGet(std::string_view sender, std::string_view phone, std::string* email, std::time_t* when) {
  char found[kVeldraEMailFieldSize] = {};
  LocalTime recorded{};
  const auto get = ModuleEntryAs<TrackGet>(BoundModule::kVeldra, "sqlSMSEMailTrackGet");
  if (!get) return false;
  if (get(std::string(sender).c_str(), std::string(phone).c_str(), found, nullptr, nullptr, nullptr,
                          &recorded) == 0) {
    return false;
  }
  *email = found;
  struct tm parts {};
  parts.tm_year = recorded.year - 1900;
  parts.tm_mon = recorded.month - 1;
  parts.tm_mday = recorded.day;
  parts.tm_hour = recorded.hour;
  parts.tm_min = recorded.minute;
  parts.tm_sec = recorded.second;
  *when = timegm(&parts);
  return true;
}

void VeldraAdd(std::string_view sender, std::string_view phone, std::string_view email, std::string_view subject,
               std::string_view messageId, std::string_view references) {
  const auto add = ModuleEntryAs<TrackAdd>(BoundModule::kVeldra, "sqlSMSEMailTrackAdd");
  if (!add) return;
  add(std::string(sender).c_str(), std::string(phone).c_str(), std::string(email).c_str(),
                      std::string(subject).c_str(), std::string(messageId).c_str(),
                      std::string(references.substr(0, kVeldraReferencesSize - 1)).c_str());
}

SmsTrackStore CurrentTrackStore() {
  if (g_trackStoreSet) return g_trackStore;
  if (!ModuleEntry(BoundModule::kVeldra, "sqlSMSEMailTrackGet") ||
      !ModuleEntry(BoundModule::kVeldra, "sqlSMSEMailTrackAdd")) {
    return {};
  }
  return {VeldraGet, VeldraAdd};
}

uint32_t ParseBound(std::string_view text, bool* ok) {
  text = TrimBlanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  uint64_t value = 0;
  *ok = !text.empty();
  for (char c : text) {
    if (c < '0' || c > '9' || value > 0xFFFFFFFFULL) {
      *ok = false;
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFFFFFFULL) *ok = false;
  return static_cast<uint32_t>(value);
}

}  // namespace

void SetSmsTrackStore(const SmsTrackStore& store) {
  g_trackStore = store;
  g_trackStoreSet = store.get != nullptr || store.add != nullptr;
}

void SMSEMailTrackSender(std::string* sender, std::string_view phone, std::string_view email,
                         std::string_view subject, std::string_view messageId, std::string_view references) {
  constexpr char kTrackTag[] = "SMSEMailTrackSender";
  references = references.substr(0, kTextLimit);
  const SmsTrackStore store = CurrentTrackStore();
  if (!store.get || !store.add) return;
  const std::string pool = ReadGatewaySetting(kSmsEMailSenderSetting).text;
  if (!ReadGatewaySetting(kSmsEMailTrackSenderSetting).Yes()) {
    if (sender->empty()) *sender = std::string(TrimBlanks(pool.substr(0, pool.find(','))));
    return;
  }
  if (!sender->empty() || TrimBlanks(pool).empty()) {
    store.add(*sender, phone, email, subject, messageId, references);
    return;
  }
  std::string oldest;
  std::time_t oldestTime = time(nullptr);
  std::string chosen;
  // A free number is taken; one recorded for this mail's sender is taken again; otherwise the
  // longest unused one is remembered for a forced reuse.
  const auto consider = [&](const std::string& candidate) {
    std::string recordedFor;
    std::time_t when = 0;
    if (!store.get(candidate, phone, &recordedFor, &when)) {
      chosen = candidate;
      WriteDebugLogF(kTrackTag, "Allocated sender address %s for %.*s to %.*s", chosen.c_str(),
                     static_cast<int>(email.size()), email.data(), static_cast<int>(phone.size()), phone.data());
    } else if (strcasecmp(recordedFor.c_str(), std::string(email).c_str()) == 0) {
      chosen = candidate;
      WriteDebugLogF(kTrackTag, "Reallocated (repeat) sender address %s for %.*s to %.*s", chosen.c_str(),
                     static_cast<int>(email.size()), email.data(), static_cast<int>(phone.size()), phone.data());
    } else if (when < oldestTime) {
      oldestTime = when;
      oldest = candidate;
    }
  };
  size_t start = 0;
  while (start <= pool.size() && chosen.empty()) {
    size_t comma = pool.find(',', start);
    if (comma == std::string::npos) comma = pool.size();
    const std::string_view entry = TrimBlanks(std::string_view(pool).substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    const size_t dash = entry.find('-');
    if (dash == std::string_view::npos) {
      consider(std::string(entry));
      continue;
    }
    bool lowOk = false;
    bool highOk = false;
    const uint32_t low = ParseBound(entry.substr(0, dash), &lowOk);
    uint32_t high = ParseBound(entry.substr(dash + 1), &highOk);
    if (!lowOk || low == 0) continue;
    if (!highOk || high < low) high = low;
    for (uint64_t value = low; value <= high && chosen.empty(); ++value) consider(std::to_string(value));
  }
  if (chosen.empty()) {
    if (oldest.empty()) return;
    chosen = oldest;
    WriteDebugLogF(kTrackTag, "Reallocated (forced) sender address %s for %.*s to %.*s", chosen.c_str(),
                   static_cast<int>(email.size()), email.data(), static_cast<int>(phone.size()), phone.data());
  }
  *sender = chosen;
  store.add(*sender, phone, email, subject, messageId, references);
}

MailSmsFacts ReadMailSmsFacts(std::string_view headerText, const std::string& decodeFolder) {
  MailSmsFacts facts;
  bool fromSeen = false;
  bool subjectSeen = false;
  size_t pos = 0;
  while (pos < headerText.size()) {
    size_t eol = headerText.find('\n', pos);
    if (eol == std::string_view::npos) eol = headerText.size();
    std::string_view line = headerText.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fromSeen && MailToSmsStartsNoCase(line, "From:")) {
      fromSeen = true;
      const std::string_view value = line.substr(5);
      const std::string address = ExtractEMailAddress(value);
      std::string name = DisplayName(value);
      if (name.empty()) name = address.substr(0, address.find('@'));
      facts.fromName = MailToSmsCut(name, kFieldLimit);
      facts.fromAddress = MailToSmsCut(address, kFieldLimit);
    } else if (!subjectSeen && MailToSmsStartsNoCase(line, "Subject:")) {
      subjectSeen = true;
      std::string subject(TrimBlanks(line.substr(8)));
      DecodeMIMEHeaderWords(&subject);
      facts.subject = MailToSmsCut(TrimBlanks(subject), kFieldLimit);
    } else if (MailToSmsStartsNoCase(line, "X-SarvoMMS-Content-Location:")) {
      std::string_view value = TrimBlanks(line.substr(28));
      const size_t semi = value.find(';');
      const std::string_view path = TrimBlanks(value.substr(0, semi));
      std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
      const std::string_view type = TrimBlanks(rest.substr(0, rest.find(';')));
      if (!MailToSmsStartsNoCase(type, "text/plain")) continue;
      std::string charset;
      const size_t cs = rest.find("charset=");
      if (cs != std::string_view::npos) charset = std::string(TrimBlanks(rest.substr(cs + 8)));
      std::string text = ReadPartFile(decodeFolder + std::string(path));
      if (!charset.empty() && strcasecmp(charset.c_str(), "utf-8") != 0) ConvertCharsetToUTF8(&charset, &text);
      facts.text += text;
      if (facts.text.size() > kTextLimit) facts.text.resize(kTextLimit);
    }
  }
  return facts;
}

std::string BuildMailSmsText(std::string_view templ, const MailSmsFacts& facts) {
  // Line breaks of the template become real ones before any mail text is filled in, so a
  // "\n" typed in a mail stays as the sender wrote it.
  std::string text = UnescapeLineBreaks(templ);
  ReplaceAllNoCase(text, "@@FromName@@", facts.fromName, kTextLimit);
  ReplaceAllNoCase(text, "@@FromAddress@@", facts.fromAddress, kTextLimit);
  ReplaceAllNoCase(text, "@@Subject@@", facts.subject, kTextLimit);
  ReplaceAllNoCase(text, "@@Text@@", facts.text, kTextLimit);
  if (text.size() > kTextLimit) text.resize(kTextLimit);
  std::vector<char> buffer(text.size() * 2 + 16, '\0');
  std::copy(text.begin(), text.end(), buffer.begin());
  TranslateGreekCharacters(buffer.data(), static_cast<unsigned>(buffer.size()));
  return buffer.data();
}

SmsPlan PlanMailSms(std::string_view utf8Text, const SmsSizing& sizing, unsigned perEmail, unsigned reference) {
  SmsPlan plan;
  if (perEmail == 0) perEmail = 1;
  const std::string text(utf8Text);
  plan.ucs2 = RelayUTF8StringRequiresUnicodeEncoding(text.c_str());
  const unsigned textLength = sizing.textLength < 40 ? 160 : sizing.textLength;
  const unsigned binaryLength = sizing.binaryLength < 40 ? 140 : sizing.binaryLength;
  const unsigned one = plan.ucs2 ? binaryLength / 2 : textLength;
  const unsigned per = plan.ucs2 ? binaryLength / 2 - 3 - (sizing.ref16 ? 1 : 0) : textLength - 7 - (sizing.ref16 ? 1 : 0);
  std::vector<uint16_t> units;
  std::vector<unsigned char> septets;
  if (plan.ucs2) {
    units.resize(text.size() + 16);
    plan.length = DecodeUTF8ToUnicode(text.c_str(), units.data(), static_cast<unsigned>(units.size()));
  } else {
    septets.resize(text.size() * 2 + 16);
    unsigned count = static_cast<unsigned>(septets.size());
    ConvertUTF8ToGSM(text.c_str(), septets.data(), &count);
    plan.length = count;
  }
  plan.needed = plan.length <= one ? 1 : (plan.length - 1) / per + 1;
  unsigned count = plan.needed;
  if (count > perEmail) {
    count = perEmail;
    plan.capped = true;
  }
  if (plan.ucs2) {
    if (plan.length > one && perEmail > 1) {
      plan.length = std::min(plan.length, count * per);
      for (unsigned n = 0; n < count; ++n) {
        const unsigned from = n * per;
        const unsigned size = std::min(per, plan.length - from);
        SmsPiece piece;
        piece.ucs2 = piece.binary = true;
        piece.udh = ConcatHeader(sizing.ref16, reference, count, n + 1);
        piece.data = Hex4(units.data() + from, size);
        piece.utf8 = Utf16ToUtf8(units.data() + from, size);
        plan.pieces.push_back(std::move(piece));
      }
    } else {
      plan.length = std::min(plan.length, one);
      SmsPiece piece;
      piece.ucs2 = piece.binary = true;
      piece.data = Hex4(units.data(), plan.length);
      piece.utf8 = Utf16ToUtf8(units.data(), plan.length);
      plan.pieces.push_back(std::move(piece));
    }
    return plan;
  }
  plan.length = std::min(plan.length, perEmail == 1 ? one : perEmail * per);
  if (plan.length <= one || sizing.longAsIs) {
    SmsPiece piece;
    piece.utf8 = ConvertGSMToUTF8(septets.data(), plan.length);
    piece.data = EscapeLineBreaks(piece.utf8);
    plan.pieces.push_back(std::move(piece));
    return plan;
  }
  // Segments never split an escape pair (two septets of one character), nor end where a link
  // could not tell their last blank from the packer's filler.
  const unsigned headerOctets = sizing.ref16 ? 7 : 6;
  const std::string_view all(reinterpret_cast<const char*>(septets.data()), plan.length);
  std::vector<std::pair<unsigned, unsigned>> spans;
  unsigned from = 0;
  for (const unsigned end : gsm7::SliceSeptets(all, {per, headerOctets, headerOctets})) {
    if (spans.size() == count) break;
    spans.emplace_back(from, end - from);
    from = end;
  }
  for (unsigned n = 0; n < spans.size(); ++n) {
    SmsPiece piece;
    piece.binary = true;
    piece.udh = ConcatHeader(sizing.ref16, reference, static_cast<unsigned>(spans.size()), n + 1);
    PackGSMSeptetsHex(septets.data() + spans[n].first, spans[n].second, &piece.data, headerOctets);
    piece.utf8 = ConvertGSMToUTF8(septets.data() + spans[n].first, spans[n].second);
    plan.pieces.push_back(std::move(piece));
  }
  return plan;
}

bool SendMailAsSMS(InboundMail& mail, const MailSmsFacts& factsIn, bool mmsWanted) {
  if (mail.recipients.sms.empty()) return false;
  const bool useMms = ReadGatewaySetting(kSmsEMailUseMmsSetting).Yes();
  if (useMms && (mmsWanted || ReadGatewaySetting(kSmsEMailForceMmsSetting).Yes())) {
    MoveSmsRecipientsToMms(mail, "E-Mail using MMS format due to image inclusion");
    return true;
  }
  MailSmsFacts facts = factsIn;
  FilterQuotedEMailText(&facts.text, QuoteFilterMode::Sms);
  const std::string templ =
      RelaySettings()->emailSmsTextOnly ? std::string("@@Text@@") : ReadGatewaySetting(kSmsEMailTemplateSetting).text;
  const std::string text = BuildMailSmsText(templ, facts);
  const GatewayOptionsPtr gateway = GatewayOptionsSnapshot();
  SmsSizing sizing;
  sizing.textLength = gateway->maxSMSSegmentLengthText;
  sizing.binaryLength = gateway->maxSMSSegmentLengthBinary;
  sizing.ref16 = gateway->concatRef16Bit;
  sizing.longAsIs = gateway->sendLongMessagesAsIs;
  const unsigned perEmail = static_cast<unsigned>(std::max<int64_t>(1, ReadGatewaySetting(kSmsPerEMailSetting).number));
  {
    const SmsPlan probe = PlanMailSms(text, sizing, perEmail, 0);
    if (probe.capped && useMms) {
      MoveSmsRecipientsToMms(mail, "E-Mail using MMS format due to long text");
      return true;
    }
  }
  const bool vasp = MailToSmsStartsNoCase(mail.info.account, "VASP:");
  const std::string smsAccount = vasp ? std::string() : mail.info.account;
  const std::string vaspName = vasp ? mail.info.account.substr(5) : std::string();
  unsigned index = 0;
  for (const std::string& phone : mail.recipients.sms) {
    std::string sender = mail.info.senderOverride;
    SMSEMailTrackSender(&sender, phone, mail.info.sender, mail.info.subject, mail.info.mailMessageId, mail.info.references);
    const unsigned reference = sizing.ref16 ? ((static_cast<unsigned>(GetNextMessageRef()) << 8) | GetNextMessageRef())
                                            : GetNextMessageRef();
    const SmsPlan plan = PlanMailSms(text, sizing, perEmail, reference);
    const std::string folder = GetGatewayQueueDirectory(gateway->separateUserQueues ? vaspName : std::string(), index++);
    for (size_t n = 0; n < plan.pieces.size(); ++n) {
      const SmsPiece& piece = plan.pieces[n];
      GatewaySms sms;
      sms.sender = sender;
      sms.submittedBy = "SMTP sender " + mail.info.sender + " to " + phone;
      sms.submitUser = smsAccount.empty() ? std::string("localsystem-orlix") : smsAccount;
      sms.phoneNumber = phone;
      sms.udhHex = piece.udh;
      sms.data = piece.data;
      sms.binary = piece.binary;
      sms.dcs = piece.ucs2 ? 8 : 0;
      sms.receiptRequested = mail.info.deliveryReportWanted && n == 0;
      std::string path;
      const bool written =
          piece.udh.empty()
              ? WriteGatewaySmsFile(folder, sms, &path)
              : WriteGatewaySegmentFile(folder, sms, reference, static_cast<unsigned>(plan.pieces.size()),
                                        static_cast<unsigned>(n) + 1, &path);
      if (!written) continue;  // skipped: no log entry and no accounting for it
      const char* name = path.c_str();
      WriteActivityLogEntry("SMTPIN", mail.info.clientAddress.c_str(),
                            smsAccount.empty() ? sender.c_str() : smsAccount.c_str(), phone.c_str(), "", name, 0);
      if (!smsAccount.empty()) {
        WriteUserSMSLog(smsAccount.c_str(), "SMSSubmit", phone.c_str(), mail.info.clientAddress.c_str(), name,
                        piece.udh.empty() ? "Text" : "LongText", piece.binary, 0, piece.ucs2 ? 8 : 0,
                        piece.udh.c_str(), piece.udh.empty() || piece.ucs2 ? piece.utf8.c_str() : piece.data.c_str(),
                        sender.c_str());
        SMSAccountingNotify("SMSSend", smsAccount, phone, name);
        std::string answer;
        CheckSMSAccountCredit(smsAccount, &answer, 1, false);
        CheckSMSAccountQuota(smsAccount, 1, false, &answer);
      }
    }
    IncrementStatCounter(vasp ? MMSIN_VASP : MMSIN_USER);
    std::string answer;
    // A VASP's mail is also mail not from an SMS account: both notices for a GSM text, only
    // the VASP's for a UCS-2 text.
    if (vasp) {
      IncrementLinkCounter(vaspName.c_str(), kLinkCounterReceived);
      CheckMMSAccountQuota(mail.info.account, 1, false, &answer);
      MMSAccountingCallback("MMSVASP", mail.info.account, phone, mail.info.mmsMessageId, plan.length, vaspName,
                            mail.info.account, {}, {});
    }
    if (smsAccount.empty() && (!vasp || !plan.ucs2)) {
      CheckMMSAccountQuota(phone, 1, false, &answer);
      MMSAccountingCallback("SMSEMail", sender, phone, mail.info.mmsMessageId, plan.length, {}, {}, {}, {});
    }
  }
  return false;
}

void RewriteMmsSubjectForSms(std::string* headerText) {
  const MailSmsFacts facts = ReadMailSmsFacts(*headerText, std::string());
  std::string templ =
      RelaySettings()->emailSmsTextOnly ? std::string("@@Subject@@") : ReadGatewaySetting(kSmsEMailTemplateSetting).text;
  templ = templ.substr(0, 149);
  std::string subject = templ;
  ReplaceAllNoCase(subject, "@@FromName@@", facts.fromName, 150);
  ReplaceAllNoCase(subject, "@@FromAddress@@", facts.fromAddress, 150);
  ReplaceAllNoCase(subject, "@@Subject@@", facts.subject, 150);
  ReplaceAllNoCase(subject, "/@@Text@@", "", 150);
  ReplaceAllNoCase(subject, "@@Text@@", "", 150);
  subject = std::string(TrimBlanks(subject)).substr(0, 150);
  // Line breaks of the template never reach a header line.
  std::replace_if(subject.begin(), subject.end(), [](char c) { return static_cast<unsigned char>(c) < ' '; }, ' ');
  WriteDebugLogF(kMailToSmsTag, "MMS subject \"%s\", template \"%s\", result \"%s\"", facts.subject.c_str(), templ.c_str(),
                 subject.c_str());
  if (strcasecmp(subject.c_str(), facts.subject.c_str()) == 0) return;
  size_t pos = 0;
  while (pos < headerText->size()) {
    size_t eol = headerText->find('\n', pos);
    if (eol == std::string::npos) eol = headerText->size();
    if (MailToSmsStartsNoCase(std::string_view(*headerText).substr(pos), "Subject:")) headerText->replace(pos, 7, "XXXXXXX");
    pos = eol + 1;
  }
  *headerText += "Subject: " + subject + "\r\n";
}
