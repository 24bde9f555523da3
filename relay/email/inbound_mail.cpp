// Inbound mail processing: the header pass, the recipient rules, reports and MM4 responses,
// the choice of road, and the copies into local mailboxes and ORLIXOUT.
#include "relay/email/inbound_mail.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unistd.h>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/file_names.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/header_words.h"
#include "foundation/mime/relay_mail_file.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/relay/mail/relay_inbound_mail_settings.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/settings/relay/relay_settings_table.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/thread_frame.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/vasp_accounts.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "relay/content/mm7_recipients.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/store/message_status.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/routing/recipient_addresses.h"
#include "relay/email/mail_queue.h"
#include "relay/email/mm4_direct.h"
#include "relay/foundation/generated_mail.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/foundation/relay_main.h"

namespace {

constexpr char kInboundMailTag[] = "ThreadRouteSMTPIn";
constexpr char kTypeMark[] = "/TYPE=";

std::atomic<InboundConversionRoad> g_conversionRoad{nullptr};

// ---- Small text helpers ------------------------------------------------------------------

// At most limit bytes, never ending inside a UTF-8 sequence.
std::string Cut(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

bool IsBlankLine(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

size_t FindNoCaseAt(std::string_view text, std::string_view pattern, size_t from = 0) {
  if (pattern.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    if (EqualsNoCase(text.substr(i, pattern.size()), pattern)) return i;
  }
  return std::string_view::npos;
}

std::string Unquoted(std::string_view value) {
  std::string text(value);
  StripEnclosingQuotes(text.data());
  text.resize(strlen(text.c_str()));
  return text;
}

// The address without its "/TYPE=" suffix.
std::string_view WithoutType(std::string_view address) {
  const size_t type = FindNoCaseAt(address, kTypeMark);
  return type == std::string_view::npos ? address : address.substr(0, type);
}

std::string WithPlmnType(std::string address) {
  if (!address.empty() && address.find('@') == std::string::npos && FindNoCaseAt(address, kTypeMark) == std::string::npos) {
    address += "/TYPE=PLMN";
  }
  return address;
}

// ---- Lines of the message ----------------------------------------------------------------

// Walks the header block of a message: lines cut at LF (a CR before it dropped), at most
// kInboundLineLimit characters each (the remainder of a longer line comes as a line of its
// own, marked as such), ending at the first blank line.
class HeaderLines {
 public:
  explicit HeaderLines(std::string_view data) : data_(data) {}
  bool Next(std::string_view* line, size_t* offset, bool* remainder) {
    if (done_ || position_ >= data_.size()) return false;
    *remainder = inLongLine_;
    size_t end = data_.find('\n', position_);
    if (end == std::string_view::npos) end = data_.size();
    std::string_view text = data_.substr(position_, end - position_);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    *offset = position_;
    if (text.size() > kInboundLineLimit) {
      text = text.substr(0, kInboundLineLimit);
      position_ += kInboundLineLimit;
      inLongLine_ = true;
    } else {
      position_ = end + 1;
      inLongLine_ = false;
    }
    if (!*remainder && IsBlankLine(text)) {
      done_ = true;
      return false;
    }
    *line = text;
    return true;
  }

 private:
  std::string_view data_;
  size_t position_ = 0;
  bool inLongLine_ = false;
  bool done_ = false;
};

// Where the body starts: after the first blank line; data.size() when there is none.
size_t BodyOffset(std::string_view data, size_t* headerEnd) {
  size_t position = 0;
  while (position < data.size()) {
    size_t end = data.find('\n', position);
    const size_t next = end == std::string_view::npos ? data.size() : end + 1;
    std::string_view line = data.substr(position, (end == std::string_view::npos ? data.size() : end) - position);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsBlankLine(line)) {
      *headerEnd = position;
      return next;
    }
    position = next;
  }
  *headerEnd = data.size();
  return data.size();
}

// The header lines (without line ends), each a complete line of the header block.
std::vector<std::string_view> HeaderBlockLines(std::string_view data) {
  size_t headerEnd = 0;
  BodyOffset(data, &headerEnd);
  std::vector<std::string_view> lines;
  size_t position = 0;
  while (position < headerEnd) {
    size_t end = data.find('\n', position);
    if (end == std::string_view::npos || end > headerEnd) end = headerEnd;
    std::string_view line = data.substr(position, end - position);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    position = end + 1;
  }
  return lines;
}

bool HasName(std::string_view line, std::string_view name) { return StartsWithNoCase(line, name); }

std::string_view ValueAfter(std::string_view line, std::string_view name) { return TrimLeft(line.substr(name.size())); }

// Where the value of a header line "name:" begins; also "name :", blanks before the colon as
// old mailers write them and as the encoder reads them. 0 when the line is no such header.
size_t HeaderValueStart(std::string_view line, std::string_view name) {
  if (!StartsWithNoCase(line, name)) return 0;
  size_t at = name.size();
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at < line.size() && line[at] == ':' ? at + 1 : 0;
}

// ---- The header pass ---------------------------------------------------------------------

InboundMessageKind ClassifyKind(std::string_view value) {
  for (const char* name : {"MM4_delivery_report.REQ", "m-delivery-ind"}) {
    if (EqualsNoCase(value, name)) return InboundMessageKind::kDeliveryReport;
  }
  for (const char* name : {"MM4_read_reply_report.REQ", "m-read-orig-ind", "m-read-rec-ind"}) {
    if (EqualsNoCase(value, name)) return InboundMessageKind::kReadReport;
  }
  if (EqualsNoCase(value, "MM4_forward.RES")) return InboundMessageKind::kForwardResponse;
  if (value.size() >= 8 && StartsWithNoCase(value, "MM4_") && EqualsNoCase(value.substr(value.size() - 4), ".RES")) {
    return InboundMessageKind::kOtherResponse;
  }
  return InboundMessageKind::kOrdinary;
}

bool IsResponse(InboundMessageKind kind) {
  return kind == InboundMessageKind::kForwardResponse || kind == InboundMessageKind::kOtherResponse;
}

// The names that mean the relay itself as a recipient, read once per message.
struct SystemUsers {
  std::vector<std::string> names{"system-user", "mailer-daemon"};
  std::string domain = GetDomainName();
  std::string host = GetMMSHostName();
  SystemUsers() {
    for (unsigned i = 1; i <= 100; ++i) {
      std::string user = ReadGatewaySetting(kSystemUserSetting, i).text;
      if (user.empty()) break;
      names.push_back(std::move(user));
    }
  }
  bool Match(std::string_view name) const {
    // "system-user@<the relay's domain>" names the relay as well.
    const size_t at = name.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view where = name.substr(at + 1);
      if (!EqualsNoCase(where, domain) && !EqualsNoCase(where, host)) return false;
      name = name.substr(0, at);
    }
    for (const std::string& user : names) {
      if (EqualsNoCase(name, user)) return true;
    }
    return false;
  }
};

void AddDeliverable(InboundRecipients* recipients, std::string entry) {
  if (InboundRecipients::Add(&recipients->delivery, std::move(entry), kDeliveryRecipientCapacity)) {
    ++recipients->deliverable;
  }
}

// One envelope recipient (kEnvRcptTo value).
void ApplyEnvelopeRule(std::string_view value, const SystemUsers& system, InboundMessageInfo* info,
                       InboundRecipients* recipients) {
  const std::string address = ExtractEMailAddress(value);
  if (address.empty()) return;
  struct Prefix {
    const char* text;
    std::vector<std::string>* list;
    const char* suffix;
  };
  const Prefix prefixes[] = {
      {"SMS:", &recipients->sms, nullptr},
      {"LOCALEMAIL:", &recipients->localMailboxes, nullptr},
      {"REMOTEEMAIL:", &recipients->remoteEMail, nullptr},
      {"WAPP:", &recipients->delivery, "/TYPE=WAPP"},
      {"SMSP:", &recipients->delivery, "/TYPE=SMSP"},
  };
  for (const Prefix& prefix : prefixes) {
    if (!StartsWithNoCase(address, prefix.text)) continue;
    std::string rest = address.substr(strlen(prefix.text));
    if (rest.empty()) return;
    if (prefix.suffix != nullptr) {
      AddDeliverable(recipients, rest + prefix.suffix);
    } else {
      InboundRecipients::Add(prefix.list, rest, kSmallRecipientCapacity);
    }
    return;
  }
  if (IsResponse(info->kind)) return;
  if (FindNoCaseAt(address, "/TYPE=VASP:") == std::string::npos) {
    const std::string_view name = WithoutType(address);
    if (system.Match(name)) {
      info->addressedToSystem = true;
      return;
    }
  }
  AddDeliverable(recipients, "BCC: " + WithPlmnType(address));
}

// Splits at commas outside double quotes, parentheses and angle brackets.
std::vector<std::string_view> SplitAddressList(std::string_view value) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  int parens = 0;
  int angles = 0;
  size_t start = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    const char c = i < value.size() ? value[i] : ',';
    if (c == '"' && (i == 0 || value[i - 1] != '\\')) quoted = !quoted;
    if (quoted && i < value.size()) continue;
    if (c == '(') ++parens;
    if (c == ')' && parens > 0) --parens;
    if (c == '<') ++angles;
    if (c == '>' && angles > 0) --angles;
    if (c == ',' && (i == value.size() || (parens == 0 && angles == 0))) {
      pieces.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// A piece of a group ("Staff: a@b.test, c@d.test;", which RFC 6854 allows in From:) without
// the group's name before its colon and the ';' that ends it: the addresses of its members.
std::string_view WithoutGroupSyntax(std::string_view piece) {
  bool quoted = false;
  for (size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c == '"' && (i == 0 || piece[i - 1] != '\\')) quoted = !quoted;
    if (quoted) continue;
    // An address, a source route or a comment comes first: no group name.
    if (c == '<' || c == '@' || c == '[' || c == '(') break;
    if (c == ':') {
      piece.remove_prefix(i + 1);
      break;
    }
  }
  while (!piece.empty() && (piece.back() == ';' || static_cast<unsigned char>(piece.back()) <= ' ')) {
    piece.remove_suffix(1);
  }
  return piece;
}

// The bare addresses of an address list value, each piece as written and, separately, with
// its encoded words decoded, each also as a group's member: a reader may show any of them.
void CollectListAddresses(std::string_view value, std::vector<std::string>* addresses) {
  std::string decoded(value);
  DecodeMIMEHeaderWords(&decoded);
  for (const std::string_view text : {value, std::string_view(decoded)}) {
    for (std::string_view piece : SplitAddressList(text)) {
      const std::string_view member = WithoutGroupSyntax(piece);
      for (const std::string_view form : {piece, member}) {
        std::string address = ExtractEMailAddress(form);
        if (!address.empty()) addresses->push_back(std::move(address));
        if (member == piece) break;
      }
    }
  }
}

// The sender a From: value shows: the first address of its list, decoded when the address
// itself was written as encoded words.
std::string FirstSenderAddress(std::string_view value) {
  for (std::string_view piece : SplitAddressList(value)) {
    std::string address = ExtractEMailAddress(piece);
    if (address.empty()) continue;
    if (address.find("=?") != std::string::npos) {
      DecodeMIMEHeaderWords(&address);
      address = ExtractEMailAddress(address);
    }
    return address;
  }
  return {};
}

enum class DisplayMode { kNone, kTo, kCc, kEnvelope };

// The "BCC: " entries by address (case and "/TYPE=" suffix ignored), in list order, so a long
// To or Cc header over a long envelope costs one look-up per address, not a walk of the list.
class BlindCopyIndex {
 public:
  // Index of the first unlabelled entry for the address, or npos; that entry is taken.
  size_t Take(const InboundRecipients& recipients, std::string_view address) {
    CatchUp(recipients);
    const auto found = entries_.find(Key(address));
    if (found == entries_.end() || found->second.empty()) return std::string::npos;
    const size_t index = found->second.front();
    found->second.pop_front();
    return index;
  }

 private:
  static std::string Key(std::string_view address) {
    std::string key(WithoutType(address));
    for (char& c : key) c = CharToLower(c);
    return key;
  }
  void CatchUp(const InboundRecipients& recipients) {
    for (; indexed_ < recipients.delivery.size(); ++indexed_) {
      const std::string& entry = recipients.delivery[indexed_];
      if (StartsWithNoCase(entry, "BCC: ")) entries_[Key(std::string_view(entry).substr(5))].push_back(indexed_);
    }
  }
  std::unordered_map<std::string, std::deque<size_t>> entries_;
  size_t indexed_ = 0;
};

void ApplyDisplayRule(std::string_view value, DisplayMode mode, BlindCopyIndex* index, InboundRecipients* recipients) {
  for (std::string_view piece : SplitAddressList(value)) {
    const std::string address = WithPlmnType(ExtractEMailAddress(piece));
    if (address.empty()) continue;
    const size_t found = index->Take(*recipients, address);
    if (found != std::string::npos) {
      std::string& entry = recipients->delivery[found];
      entry = (mode == DisplayMode::kTo ? "TO: " : "CC: ") + entry.substr(5);
    } else {
      InboundRecipients::Add(&recipients->delivery, (mode == DisplayMode::kTo ? "D-TO: " : "D-CC: ") + address,
                             kDeliveryRecipientCapacity);
    }
  }
}

void LogTaken(std::string_view line) { WriteDebugLog(kInboundMailTag, EscapeLineValue(line).c_str()); }

// References: the first reference, then the whole header within its limit.
void AddReferenceLine(std::string_view line, std::string* references, bool following) {
  std::string piece(line);
  if (following && !piece.empty() && piece.front() == '<') piece.insert(0, " ");
  std::string joined = references->empty() ? piece : *references + "\r\n" + piece;
  // Too long: drop references from the second one on until it fits.
  while (joined.size() > kInboundReferencesLimit) {
    const size_t first = references->find_first_of(" \t\r\n");
    if (first == std::string::npos) break;
    size_t secondStart = references->find_first_not_of(" \t\r\n", first);
    if (secondStart == std::string::npos) break;
    size_t secondEnd = references->find_first_of(" \t\r\n", secondStart);
    if (secondEnd == std::string::npos) secondEnd = references->size();
    references->erase(first, secondEnd - first);
    joined = references->empty() ? piece : *references + "\r\n" + piece;
  }
  if (joined.size() <= kInboundReferencesLimit) *references = std::move(joined);
}

bool SameDomainPhone(std::string* sender) {
  const size_t at = sender->rfind('@');
  if (at == std::string::npos) return false;
  // The relay's own reports name their phone at the relay's mail domain, the host name when
  // no DomainName is set.
  const std::string domain = RelayMailDomain();
  if (domain.empty() || !EqualsNoCase(std::string_view(*sender).substr(at + 1), domain)) return false;
  std::string_view local = std::string_view(*sender).substr(0, at);
  const size_t type = local.find("/TYPE=PLMN");
  if (type != std::string_view::npos && type + 10 == local.size()) local = local.substr(0, type);
  if (!IsPhoneNumberAddress(local)) return false;
  sender->resize(at);
  return true;
}

}  // namespace

bool InboundRecipients::Add(std::vector<std::string>* list, std::string entry, size_t capacity) {
  if (list->size() >= capacity) return false;
  list->push_back(std::move(entry));
  return true;
}

size_t EnvelopeBlockLength(std::string_view data) {
  // A file that starts with envelope lines (after the SMTP server's own "Received:" stamp) was
  // written by the SMTP server or the mailbox download: their block ends at the first other
  // line, and what follows came from outside. Any other file is one of the relay's own
  // reports, whose headers are all its own.
  size_t headerEnd = 0;
  BodyOffset(data, &headerEnd);
  size_t position = 0;
  if (StartsWithNoCase(data, "Received:")) {
    const size_t end = data.find('\n');
    if (end != std::string_view::npos && end < headerEnd) position = end + 1;
  }
  if (!StartsWithNoCase(data.substr(position), kEnvPrefix)) return headerEnd;
  while (position < headerEnd) {
    if (!StartsWithNoCase(data.substr(position), kEnvPrefix)) return position;
    const size_t end = data.find('\n', position);
    if (end == std::string_view::npos || end >= headerEnd) return headerEnd;
    position = end + 1;
  }
  return headerEnd;
}

std::string UnfoldHeaderLine(std::string_view data, size_t offset, size_t limit) {
  std::string text;
  size_t position = offset;
  while (position < data.size() && text.size() < limit) {
    size_t end = data.find('\n', position);
    if (end == std::string_view::npos) end = data.size();
    std::string_view line = data.substr(position, end - position);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line of blanks ends the header block; only a line with text after its blank folds.
    if (position != offset && (line.empty() || (line.front() != ' ' && line.front() != '\t') || IsBlankLine(line))) break;
    text.append(line.substr(0, limit - text.size()));
    position = end + 1;
  }
  // Tabs of the folds read as blanks: the address readers end a value at a control byte.
  std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

std::vector<std::string> ReadFromAddresses(std::string_view data) {
  std::vector<std::string> addresses;
  HeaderLines lines(data);
  std::string_view line;
  size_t offset = 0;
  bool remainder = false;
  while (lines.Next(&line, &offset, &remainder)) {
    const size_t valueStart = remainder ? 0 : HeaderValueStart(line, "From");
    if (valueStart == 0) continue;
    // The whole header, however long and however folded: every address of it may be shown.
    const std::string whole = UnfoldHeaderLine(data, offset, std::string::npos);
    CollectListAddresses(std::string_view(whole).substr(valueStart), &addresses);
  }
  return addresses;
}

void ReadInboundHeaders(std::string_view data, InboundMessageInfo* info, InboundRecipients* recipients) {
  const size_t envelopeEnd = EnvelopeBlockLength(data);
  const SystemUsers system;
  BlindCopyIndex blindCopies;
  HeaderLines lines(data);
  std::string_view line;
  size_t offset = 0;
  bool remainder = false;
  DisplayMode mode = DisplayMode::kNone;  // the recipient header a comma continues
  bool continues = false;
  bool inReferences = false;
  bool sawSubject = false;
  while (lines.Next(&line, &offset, &remainder)) {
    const bool envelope = offset < envelopeEnd;
    if (inReferences && (remainder || line.front() == ' ' || line.front() == '\t' || line.front() == '<')) {
      AddReferenceLine(remainder ? line : TrimLeft(line), &info->references, !remainder);
      continue;
    }
    inReferences = false;
    if (remainder) continue;
    if (continues && (line.front() == ' ' || line.front() == '\t')) {
      std::string_view value = TrimRight(TrimLeft(line));
      continues = !value.empty() && value.back() == ',';
      if (continues) value.remove_suffix(1);
      LogTaken(line);
      if (mode == DisplayMode::kEnvelope) {
        for (std::string_view piece : SplitAddressList(value)) ApplyEnvelopeRule(piece, system, info, recipients);
      } else if (!info->addressedToSystem) {
        ApplyDisplayRule(value, mode, &blindCopies, recipients);
      }
      continue;
    }
    continues = false;

    auto recipientValue = [&](std::string_view name) {
      std::string_view value = TrimRight(ValueAfter(line, name));
      continues = !value.empty() && value.back() == ',';
      if (continues) value.remove_suffix(1);
      LogTaken(line);
      return value;
    };
    if (HasName(line, kEnvRcptTo)) {
      if (!envelope) continue;
      mode = DisplayMode::kEnvelope;
      ApplyEnvelopeRule(recipientValue(kEnvRcptTo), system, info, recipients);
      continue;
    }
    if (HasName(line, "To:") || HasName(line, "Cc:")) {
      const bool to = HasName(line, "To:");
      mode = to ? DisplayMode::kTo : DisplayMode::kCc;
      const std::string_view value = recipientValue("To:");
      if (!info->addressedToSystem) ApplyDisplayRule(value, mode, &blindCopies, recipients);
      continue;
    }
    mode = DisplayMode::kNone;
    // A line that folds on is read with the header it continues (below); alone it means nothing.
    if (line.front() == ' ' || line.front() == '\t') continue;
    // A folded header is read whole, as a reader of the mail sees it. Our envelope lines never
    // fold (what follows them came from outside), and References: gathers its own lines below.
    std::string whole;
    if (!envelope && !HasName(line, "References:")) {
      whole = UnfoldHeaderLine(data, offset, kInboundUnfoldedLimit);
      line = whole;
    }

    struct TextField {
      const char* name;
      std::string* target;
      size_t limit;
      bool envelopeOnly;
    };
    const TextField textFields[] = {
        {kEnvReceivedFrom, &info->clientAddress, kInboundShortLimit, true},
        {kEnvSenderOverride, &info->senderOverride, kInboundShortLimit, true},
        {"X-Mms-Status:", &info->status, kInboundShortLimit, false},
        {"X-Mms-MM-Status-Code:", &info->status, kInboundShortLimit, false},
        {"X-Mms-Read-Status:", &info->readStatus, kInboundShortLimit, false},
        {"X-Mms-Request-Status-Code:", &info->requestStatus, kInboundShortLimit, false},
        {"X-Mms-Originator-System:", &info->originatorSystem, kInboundIdLimit, false},
        {"X-Mms-Applic-ID:", &info->applicId, kInboundApplicLimit, false},
        {"X-Mms-Reply-Applic-ID:", &info->replyApplicId, kInboundApplicLimit, false},
        {"X-Mms-Aux-Applic-Info:", &info->auxApplicInfo, kInboundApplicLimit, false},
        {"X-Mms-Message-Class:", &info->messageClass, kInboundKindLimit, false},
        {"X-Mms-Priority:", &info->priority, kInboundKindLimit, false},
        {"Message-ID:", &info->mailMessageId, kInboundIdLimit, false},
    };
    bool taken = false;
    for (const TextField& field : textFields) {
      if (!HasName(line, field.name)) continue;
      taken = true;
      if (field.envelopeOnly && !envelope) break;
      *field.target = Cut(ValueAfter(line, field.name), field.limit);
      LogTaken(line);
      break;
    }
    if (taken) continue;

    if (HasName(line, kEnvMailFrom)) {
      if (envelope) info->envelopeSender = ExtractEMailAddress(ValueAfter(line, kEnvMailFrom));
    } else if (HasName(line, kEnvAuthUser)) {
      if (!envelope) continue;
      std::string account = Cut(ValueAfter(line, kEnvAuthUser), kInboundAccountLimit);
      if (StartsWithNoCase(account, "VASP:")) account = "VASP:" + Cut(account.substr(5), kInboundVaspAccountLimit - 5);
      info->account = account;
      LogTaken(line);
    } else if (const size_t valueStart = HeaderValueStart(line, "From"); valueStart != 0) {
      info->sender = FirstSenderAddress(line.substr(valueStart));
      SameDomainPhone(&info->sender);
      LogTaken(line);
    } else if (HasName(line, "Sender:")) {
      info->senderHeader = ExtractEMailAddress(ValueAfter(line, "Sender:"));
      LogTaken(line);
    } else if (HasName(line, "Subject:")) {
      if (sawSubject) continue;
      sawSubject = true;
      std::string subject(ValueAfter(line, "Subject:"));
      DecodeMIMEHeaderWords(&subject);
      info->subject = Cut(TrimRight(subject), kInboundSubjectLimit);
      info->subject = std::string(TrimRight(info->subject));
      info->hasSubject = true;
    } else if (HasName(line, "X-Mms-Message-ID:")) {
      info->mmsMessageIdRaw = Cut(ValueAfter(line, "X-Mms-Message-ID:"), kInboundIdLimit);
      info->mmsMessageId = Unquoted(info->mmsMessageIdRaw);
      LogTaken(line);
    } else if (HasName(line, "X-Mms-Transaction-ID:")) {
      info->transactionIdRaw = Cut(ValueAfter(line, "X-Mms-Transaction-ID:"), kInboundIdLimit);
      info->transactionId = Unquoted(info->transactionIdRaw);
      LogTaken(line);
    } else if (HasName(line, "References:")) {
      const std::string_view value = ValueAfter(line, "References:");
      if (info->firstReference.empty()) {
        const size_t blank = value.find_first_of(" \t");
        info->firstReference = Unquoted(Cut(value.substr(0, blank), kInboundIdLimit));
      }
      AddReferenceLine(value, &info->references, false);
      inReferences = true;
    } else if (HasName(line, "X-Mms-Message-Type:")) {
      info->messageType = Cut(ValueAfter(line, "X-Mms-Message-Type:"), kInboundKindLimit);
      info->kind = ClassifyKind(info->messageType);
      LogTaken(line);
      if (info->kind == InboundMessageKind::kDeliveryReport) {
        WriteDebugLog("ThreadRouteSMTPIN", "X-Mms-Message-Type: m-delivery-ind");
      } else if (info->kind == InboundMessageKind::kReadReport) {
        WriteDebugLog("ThreadRouteSMTPIN", "X-Mms-Message-Type: m-read-orig-ind");
      }
    } else if (HasName(line, "X-Mms-Ack-Request:") || HasName(line, "X-Mms-Acq-Request:")) {
      info->ackWanted = IsTrueSetting(ValueAfter(line, "X-Mms-Ack-Request:"));
      LogTaken(line);
    } else if (HasName(line, "X-Mms-Delivery-Report:") || HasName(line, "Delivery-Report:")) {
      const std::string_view name = HasName(line, "Delivery-Report:") ? "Delivery-Report:" : "X-Mms-Delivery-Report:";
      if (IsTrueSetting(ValueAfter(line, name))) info->deliveryReportWanted = true;
      LogTaken(line);
    } else if (HasName(line, "Return-Receipt-To:") || HasName(line, "Disposition-Notification-To:")) {
      info->deliveryReportWanted = true;
      LogTaken(line);
    } else if (HasName(line, "X-Mms-Read-Reply:")) {
      info->readReportWanted = IsTrueSetting(ValueAfter(line, "X-Mms-Read-Reply:"));
      LogTaken(line);
    } else if (HasName(line, "Content-type:")) {
      const std::string_view value = ValueAfter(line, "Content-type:");
      if (StartsWithNoCase(value, "multipart/report") || StartsWithNoCase(value, "message/disposition-notification")) {
        info->dispositionReport = true;
      }
    }
  }
}

namespace {

// ---- Reports and responses ---------------------------------------------------------------

// The per-recipient suffix the MM4 output adds after the host name: ".x<digit>".
void StripRecipientSuffix(std::string* id) {
  const size_t at = id->find('@');
  if (at == std::string::npos) return;
  size_t point = at + 1;
  const std::string host = GetMMSHostName();
  if (!host.empty() && StartsWithNoCase(std::string_view(*id).substr(point), host)) point += host.size();
  auto suffixAt = [&](size_t p) {
    return p + 2 < id->size() + 0 && (*id)[p] == '.' && ((*id)[p + 1] == 'x' || (*id)[p + 1] == 'X') &&
           (*id)[p + 2] >= '0' && (*id)[p + 2] <= '9';
  };
  if (suffixAt(point)) {
    id->resize(point);
    return;
  }
  const size_t dot = id->find('.', point);
  if (dot != std::string::npos && suffixAt(dot)) id->resize(dot);
}

std::string PlusForP(std::string_view part) {
  std::string text(part);
  if (!text.empty() && text.front() == 'p') text.front() = '+';
  return text;
}

// The originator recorded in the status file of a message the relay stored: only message IDs
// in the store-path form name a status file, so a peer's ID never reaches another path.
std::string StatusFileSender(std::string_view messageId) {
  std::string id(messageId);
  const size_t at = id.rfind('@');
  if (at != std::string::npos) id.resize(at);
  const size_t dot = id.rfind('.');
  if (dot != std::string::npos) id.resize(dot);
  if (!IsStoreName(id)) return {};
  char folder[kQuillonPathSize] = {};
  if (!GetORLIXDataDirectory(folder)) return {};
  const std::string path = std::string(folder) + id + ".INI";
  if (!PathExists(path)) return {};
  return IniGetString(path, "Message", "Sender", "");
}

void HandleForwardResponse(InboundMail* mail) {
  InboundMessageInfo& info = mail->info;
  InboundRecipients& recipients = mail->recipients;
  recipients.delivery.clear();
  recipients.sms.clear();
  recipients.deliverable = 0;
  if (info.transactionId.empty() || info.mmsMessageId.empty()) return;
  const bool rejection = !info.requestStatus.empty() && !StartsWithNoCase(info.requestStatus, "OK");
  if (rejection) {
    info.kind = InboundMessageKind::kDeliveryReport;
    info.status = "Rejected";
  }
  const std::string_view id = info.transactionId;
  const size_t first = id.find("--");
  if (first == std::string_view::npos) return;
  const std::string_view rest = id.substr(first + 2);
  if (rest.empty() || rest.front() == 'x') return;
  const size_t second = rest.find("--");
  const std::string recipient = PlusForP(rest.substr(0, second));
  std::string originator;
  if (second != std::string_view::npos) {
    originator = PlusForP(rest.substr(second + 2));
  } else {
    originator = StatusFileSender(info.mmsMessageId);
  }
  if (recipient.empty() || originator.empty()) return;
  if (rejection) {
    AddDeliverable(&recipients, originator);
    info.sender = recipient;
  }
  MMSAccountingMM4ForwardRes(originator, recipient, info.mmsMessageId, 0, info.VaspAccountName(), info.requestStatus);
}

void HandleReportsAndResponses(InboundMail* mail) {
  InboundMessageInfo& info = mail->info;
  if (info.messageType.empty() && info.dispositionReport && info.mmsMessageId.empty() && !info.firstReference.empty()) {
    info.kind = InboundMessageKind::kReadReport;
    info.mmsMessageId = info.firstReference;
  }
  if (info.kind == InboundMessageKind::kOrdinary) return;
  if (!info.mmsMessageId.empty() && info.mmsMessageId.find('/') == std::string::npos) {
    info.mmsMessageId = MessageIDFromDotForm(info.mmsMessageId);
  }
  if (!info.transactionId.empty() && info.transactionId.find('/') == std::string::npos) {
    info.transactionId = MessageIDFromDotForm(info.transactionId);
  }
  StripRecipientSuffix(&info.mmsMessageId);
  if (info.kind == InboundMessageKind::kForwardResponse) {
    HandleForwardResponse(mail);
  } else if (info.kind == InboundMessageKind::kOtherResponse) {
    mail->recipients.delivery.clear();
    mail->recipients.sms.clear();
    mail->recipients.deliverable = 0;
  }
}

// ---- Sender and report routing -----------------------------------------------------------

void SenderFromAccount(InboundMail* mail) {
  InboundMessageInfo& info = mail->info;
  if (mail->recipients.delivery.empty() || info.account.empty()) return;
  if (info.FromVaspAccount()) {
    unsigned char record[kVaspAccountRecordSize] = {};
    const std::string name = info.VaspAccountName();
    if (VASPFindUserRecord(name.c_str(), record) == 0) return;
    const char* text = reinterpret_cast<const char*>(record + kVaspSenderAddressOffset);
    const std::string address(text, strnlen(text, kVaspSenderAddressSize));
    if (address.empty()) return;
    const bool force = record[kVaspForceSenderOffset] != 0;
    const auto options = GatewayOptionsSnapshot();
    const bool allowAlpha = options != nullptr && options->allowAlphaRecip;
    const bool unusable =
        info.sender.find('@') == std::string::npos && !IsPhoneNumberAddress(info.sender) && !allowAlpha;
    if (force || unusable) info.sender = address;
    return;
  }
  SmsUserFile* users = nullptr;
  if (SMSOpenUserFile(&users, 0) == 0 || users == nullptr) return;
  SmsAccountRecord record;
  const bool found = SMSFindUserRecord(users, info.account.c_str(), record.data()) != 0;
  SMSCloseUserFile(users);
  if (!found) return;
  const std::string forced(record.ForcedSenderAddress());
  if (forced.empty()) return;
  info.senderOverride = Cut(forced, kInboundShortLimit);
  info.sender = forced;
}

void RouteReport(InboundMail* mail) {
  InboundMessageInfo& info = mail->info;
  if (info.kind != InboundMessageKind::kDeliveryReport && info.kind != InboundMessageKind::kReadReport) return;
  std::string hint = mail->recipients.delivery.size() == 1 ? mail->recipients.delivery.front() : std::string();
  RouteDeliveryReport(info.mmsMessageId, &hint);
  if (hint.empty()) return;
  mail->recipients.delivery.assign(1, hint);
  mail->recipients.deliverable = 1;
}

// ---- Copies ------------------------------------------------------------------------------

// The From line of a mailbox copy: with the display name the account's address index knows
// for a bare address.
std::string MailboxFromLine(std::string_view line, const std::string& account) {
  if (RelaySettings()->disableEmailFullNameLookup) return std::string(line);
  const std::string_view value = ValueAfter(line, "From:");
  const std::string address = ExtractEMailAddress(value);
  if (address.empty()) return std::string(line);
  const std::string display = ExtractEMailDisplayName(value);
  const std::string local = address.substr(0, address.find('@'));
  if (!display.empty() && !EqualsNoCase(display, address) && !EqualsNoCase(display, local)) return std::string(line);
  std::string name;
  if (!FindUserEMailName(account.c_str(), address, &name) || name.empty()) return std::string(line);
  return "From: " + address + " (" + RemoveControlBytes(name) + ")";
}

// The message as its readers get it: the header block without our envelope lines (they name
// every recipient, Bcc included, and the client's address), each other header line through
// rewrite, then the body unchanged.
template <typename Rewrite>
std::string MessageCopy(std::string_view data, Rewrite rewrite) {
  size_t headerEnd = 0;
  const size_t body = BodyOffset(data, &headerEnd);
  std::string text;
  for (std::string_view line : HeaderBlockLines(data)) {
    if (IsEnvelopeLine(line)) continue;
    text += rewrite(line);
    text += "\r\n";
  }
  text += "\r\n";
  text.append(data.substr(body));
  return text;
}

void CopyToLocalMailboxes(const InboundMail& mail) {
  if (mail.recipients.localMailboxes.empty()) return;
  for (const std::string& account : mail.recipients.localMailboxes) {
    // The name comes from an envelope line: it must stay one folder name.
    if (!IsSafeNameComponent(account)) continue;
    char folder[kQuillonPathSize] = {};
    if (!GetUserMMSQDirectory(folder, account.c_str())) continue;
    const std::string text = MessageCopy(mail.data, [&](std::string_view line) {
      return HasName(line, "From:") ? MailboxFromLine(line, account) : std::string(line);
    });
    std::string path;
    SharedFile file;
    if (!CreateUniqueQueueFile(&path, folder, "RFC", &file)) continue;
    if (!WriteFully(file.Fd(), text.data(), text.size())) {
      file.Abandon();
      continue;
    }
    file.Close();
  }
}

void CopyToRemoteEMail(const InboundMail& mail) {
  if (mail.recipients.remoteEMail.empty()) return;
  std::string text;
  for (const std::string& address : mail.recipients.remoteEMail) text += EnvelopeLine(kEnvSmtpRcptTo, address);
  text += MessageCopy(mail.data, [](std::string_view line) { return std::string(line); });
  WriteMailQueueFile(kMailOutFolder, text);
}

// ---- The queue ---------------------------------------------------------------------------

std::mutex g_wakeLock;
std::condition_variable g_wake;
unsigned g_wakeCount = 0;

std::string InboundFolder() { return ProgramDataDirectory() + kMailInFolder + "/"; }

}  // namespace

void InstallInboundConversionRoad(InboundConversionRoad road) { g_conversionRoad = road; }

SMTPInResult ProcessSMTPInMessage(std::string_view fileName, std::string_view data) {
  InboundMail mail;
  mail.fileName = std::string(fileName);
  mail.data = data;
  ReadInboundHeaders(data, &mail.info, &mail.recipients);
  HandleReportsAndResponses(&mail);
  SenderFromAccount(&mail);
  RouteReport(&mail);
  if (!mail.recipients.sms.empty() && ReadGatewaySetting(kSmsEMailReceiptRequestedSetting).Yes()) {
    mail.info.deliveryReportWanted = true;
    mail.info.readReportWanted = true;
  }
  const bool hasFile = !mail.fileName.empty();
  if ((!hasFile || RelaySettings()->enableFastMm4) && mail.info.FromVaspAccount() && mail.recipients.deliverable != 0) {
    SubmitDirectMM4(&mail);
  } else if (!hasFile && (!mail.recipients.delivery.empty() || !mail.recipients.sms.empty())) {
    // The conversion reads its message from a queue file: a message the SMTP server handed
    // over directly goes into the queue rather than being dropped, and its copies are made
    // when the queue takes it.
    if (!WriteMailQueueFile(kMailInFolder, data)) return SMTPInResult{true, false};
    WakeSMTPInThreads();
    return SMTPInResult{};
  } else if (hasFile && (!mail.recipients.delivery.empty() || !mail.recipients.sms.empty())) {
    const InboundConversionRoad road = g_conversionRoad.load();
    if (road != nullptr) {
      road(&mail);
    } else {
      // Without the conversion the message would be lost: keep it for a later scan.
      WriteDebugLog(kInboundMailTag, "No mail conversion installed; message kept");
      mail.failed = true;
      mail.keep = true;
    }
  }
  CopyToLocalMailboxes(mail);
  CopyToRemoteEMail(mail);
  return SMTPInResult{mail.failed, mail.keep};
}

void WakeSMTPInThreads() {
  {
    std::lock_guard<std::mutex> hold(g_wakeLock);
    ++g_wakeCount;
  }
  g_wake.notify_one();
}

unsigned ScanSMTPInQueue() {
  unsigned processed = 0;
  for (const std::string& name : ListMailQueueFiles(kMailInFolder)) {
    if (RelayStopRequested()) break;
    const std::string path = InboundFolder() + name;
    SharedFile file;
    if (ClaimMailQueueFile(path, &file) != FileStatus::kOk) continue;
    std::string data;
    if (!ReadWholeFileContents(file.Fd(), &data)) continue;
    WriteDebugLog(kInboundMailTag, name.c_str());
    const SMTPInResult result = ProcessSMTPInMessage(path, data);
    ++processed;
    if (result.keep) continue;
    TruncateFile(file.Fd());
    unlink(path.c_str());
    file.Close();
  }
  return processed;
}

void ThreadRouteSMTPIn(void*) {
  // Counted among the workers, so the program's end waits for this thread.
  ThreadFrame frame(kInboundMailTag);
  WriteDebugLog(kInboundMailTag, "Thread started");
  while (!RelayStopRequested()) {
    ScanSMTPInQueue();
    std::unique_lock<std::mutex> hold(g_wakeLock);
    ClockWaitFor(hold, g_wake, 1000, [] { return g_wakeCount > 0 || RelayStopRequested(); });
    if (g_wakeCount > 0) --g_wakeCount;
  }
  WriteDebugLog(kInboundMailTag, "Thread ended");
}
