// The message store: store names and the stored m-retrieve-conf of a message for phones.
#include "relay/delivery/store/message_store.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/header_words.h"
#include "foundation/mime/mime.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/shared/translated_text.h"
#include "relay/delivery/store/message_status.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr size_t kStoreNameLength = 20;  // YYYYMMDD/HH/XXXXXXXX
constexpr int kNameDraws = 100;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string MessageStoreDataFolder() {
  char folder[kQuillonPathSize] = {};
  if (!GetORLIXDataDirectory(folder)) return {};
  return folder;
}

uint32_t RandomNumber() {
  uint32_t value = 0;
  while (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
  }
  return value;
}

constexpr char kTag[] = "DeliverMMSMessage";
// The stored PDU's header block: fields that would not fit are left out.
constexpr size_t kHeaderRoom = 2048;
// To and Cc fields are written only for lists of at most this many entries.
constexpr size_t kMaxAddressedEntries = 100;
constexpr size_t kSubjectMax = 499;
constexpr size_t kMessageStoreApplicIdMax = 99;

// MMS header field codes (with the high bit set).
constexpr unsigned char kCc = 0x82;
constexpr unsigned char kContentType = 0x84;
constexpr unsigned char kDate = 0x85;
constexpr unsigned char kDeliveryReport = 0x86;
constexpr unsigned char kFrom = 0x89;
constexpr unsigned char kMessageClass = 0x8A;
constexpr unsigned char kMessageId = 0x8B;
constexpr unsigned char kMessageType = 0x8C;
constexpr unsigned char kMmsVersion = 0x8D;
constexpr unsigned char kPriority = 0x8F;
constexpr unsigned char kReadReport = 0x90;
constexpr unsigned char kSubject = 0x96;
constexpr unsigned char kTo = 0x97;
constexpr unsigned char kTransactionId = 0x98;
constexpr unsigned char kPreviouslySentBy = 0xA0;
constexpr unsigned char kPreviouslySentDate = 0xA1;
constexpr unsigned char kApplicId = 0xB7;
constexpr unsigned char kReplyApplicId = 0xB8;
constexpr unsigned char kAuxApplicInfo = 0xB9;
constexpr unsigned char kContentClass = 0xBA;
constexpr unsigned char kDrmContent = 0xBB;
constexpr unsigned char kRetrieveConf = 0x84;
constexpr unsigned char kMultipartRelated = 0xB3;

using Bytes = std::vector<unsigned char>;

// One well-known header field of the submitted PDU: its code octet and value.
struct PduField {
  unsigned char code = 0;
  const unsigned char* data = nullptr;  // the code octet
  size_t length = 0;                    // code and value
};

// The header fields of the submitted PDU up to and including Content-Type.
struct SubmittedHeaders {
  std::vector<PduField> fields;
  size_t bodyOffset = 0;  // after Content-Type; the PDU's end without one

  const PduField* Find(unsigned char code) const {
    for (const PduField& field : fields) {
      if (field.code == code) return &field;
    }
    return nullptr;
  }
};

SubmittedHeaders ReadSubmittedHeaders(const unsigned char* pdu, size_t length) {
  SubmittedHeaders headers;
  headers.bodyOffset = length;
  const unsigned char* cursor = pdu;
  const unsigned char* const end = pdu + length;
  while (cursor < end) {
    const unsigned char* start = cursor;
    if (*cursor >= 0x80) {
      cursor = SkipWSPFieldValue(cursor + 1, end);
      headers.fields.push_back({*start, start, static_cast<size_t>(cursor - start)});
      if (*start == kContentType) {
        headers.bodyOffset = static_cast<size_t>(cursor - pdu);
        break;
      }
    } else {
      // An application header: its name and its value, both texts.
      cursor = SkipWSPFieldValue(SkipWSPFieldValue(cursor, end), end);
    }
    if (cursor <= start) break;
  }
  return headers;
}

// A text value: control bytes left out, a leading octet of 0x80 or above quoted, a zero.
Bytes TextValue(std::string_view text) {
  Bytes bytes;
  bytes.reserve(text.size() + 2);
  for (char c : text) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet < 0x20 || octet == 0x7F) continue;
    if (bytes.empty() && octet >= 0x80) bytes.push_back(0x7F);
    bytes.push_back(octet);
  }
  bytes.push_back(0);
  return bytes;
}

// A text read from a value: a leading quote octet skipped, up to its zero or the end.
std::string ReadText(const unsigned char* cursor, const unsigned char* end, size_t limit) {
  if (cursor < end && *cursor == 0x7F) ++cursor;
  std::string text;
  while (cursor < end && *cursor != 0 && text.size() < limit) text.push_back(static_cast<char>(*cursor++));
  return text;
}

// The header block being built, never beyond its room.
class HeaderBlock {
 public:
  explicit HeaderBlock(size_t room) : room_(room) { bytes_.reserve(room); }
  bool Add(std::initializer_list<unsigned char> octets) { return Add(octets.begin(), octets.size()); }
  bool Add(const Bytes& octets) { return Add(octets.data(), octets.size()); }
  bool Add(const PduField* field) { return field != nullptr && Add(field->data, field->length); }
  bool Add(const unsigned char* octets, size_t count) {
    if (bytes_.size() + count > room_) return false;
    bytes_.insert(bytes_.end(), octets, octets + count);
    return true;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  size_t room_;
  Bytes bytes_;
};

size_t MessageStoreFindNoCaseIn(std::string_view text, std::string_view pattern) {
  for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), pattern)) return i;
  }
  return std::string_view::npos;
}

// A recipient entry: its prefix and the text after it.
enum class EntryKind { kTo, kCc, kBcc, kDisplayTo, kDisplayCc };
struct Entry {
  EntryKind kind = EntryKind::kTo;
  std::string_view text;
};

Entry ParseEntry(std::string_view entry) {
  static constexpr std::pair<const char*, EntryKind> kPrefixes[] = {{"D-TO:", EntryKind::kDisplayTo},
                                                                    {"D-CC:", EntryKind::kDisplayCc},
                                                                    {"BCC:", EntryKind::kBcc},
                                                                    {"TO:", EntryKind::kTo},
                                                                    {"CC:", EntryKind::kCc}};
  Entry parsed;
  for (const auto& [prefix, kind] : kPrefixes) {
    if (StartsWithNoCase(entry, prefix)) {
      parsed.kind = kind;
      entry.remove_prefix(std::string_view(prefix).size());
      break;
    }
  }
  while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
  parsed.text = entry;
  return parsed;
}

bool IsDisplayOnly(EntryKind kind) { return kind == EntryKind::kDisplayTo || kind == EntryKind::kDisplayCc; }

// The address of an entry as the stored message's To or Cc shows it: local form in the
// local-number case; WAP push, SMS push and SMS link routes shown as phones; a VASP route
// shown as a phone, or dropped from an e-mail address.
std::string HeaderAddress(std::string_view text, bool localForm) {
  const size_t mark = MessageStoreFindNoCaseIn(text, "/TYPE=");
  std::string address(text.substr(0, mark));
  std::string_view suffix = mark == std::string_view::npos ? std::string_view() : text.substr(mark);
  if (localForm) address = ConvertToLocalNumber(address);
  if (StartsWithNoCase(suffix, "/TYPE=WAPP") || StartsWithNoCase(suffix, "/TYPE=SMSP") ||
      StartsWithNoCase(suffix, "/TYPE=SMS::")) {
    return address + "/TYPE=PLMN";
  }
  if (StartsWithNoCase(suffix, "/TYPE=VASP")) {
    return address.find('@') != std::string::npos ? address : address + "/TYPE=PLMN";
  }
  return address + std::string(suffix);
}

void AddRecipients(HeaderBlock& block, std::span<const std::string> recipients, bool localForm) {
  const size_t addressed = static_cast<size_t>(std::count_if(recipients.begin(), recipients.end(), [](const std::string& r) {
    return !IsDisplayOnly(ParseEntry(r).kind);
  }));
  if (addressed > kMaxAddressedEntries) return;
  std::vector<Entry> entries;
  entries.reserve(recipients.size());
  for (const std::string& recipient : recipients) entries.push_back(ParseEntry(recipient));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (entry.kind == EntryKind::kBcc || entry.text.empty()) continue;
    // A recipient listed again later keeps only its last place (and kind).
    const bool repeated = std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(i) + 1, entries.end(),
                                      [&](const Entry& later) {
                                        return later.kind != EntryKind::kBcc && EqualsNoCase(later.text, entry.text);
                                      });
    if (repeated) continue;
    const bool cc = entry.kind == EntryKind::kCc || entry.kind == EntryKind::kDisplayCc;
    Bytes field = {cc ? kCc : kTo};
    const Bytes value = TextValue(HeaderAddress(entry.text, localForm));
    field.insert(field.end(), value.begin(), value.end());
    block.Add(field);
  }
}

// From: the address as an Encoded-string-value behind the address-present token.
Bytes FromField(std::string text) {
  if (!text.empty() && text.find('@') == std::string::npos && MessageStoreFindNoCaseIn(text, "/TYPE=") == std::string::npos) {
    text += "/TYPE=PLMN";
  }
  const Bytes address = TextValue(text);
  Bytes field = {kFrom};
  const uint32_t length = static_cast<uint32_t>(address.size() + 1);
  if (length <= 30) {
    field.push_back(static_cast<unsigned char>(length));
  } else {
    unsigned char uintvar[8];
    uint32_t used = 0;
    WSPEncodeUintvar(length, uintvar, used);
    field.push_back(0x1F);
    field.insert(field.end(), uintvar, uintvar + used);
  }
  field.push_back(0x80);
  field.insert(field.end(), address.begin(), address.end());
  return field;
}

Bytes DateField() {
  const time_t now = CurrentPosixTime();
  LocalTime local;
  GetLocalTime(&local);
  WriteDebugLogF("DebugTime", "%02u/%02u/%02u %02u:%02u:%02u - %08X", local.month, local.day, local.year % 100u,
                 local.hour, local.minute, local.second, static_cast<unsigned>(now));
  unsigned char value[8];
  uint32_t used = 0;
  WSPEncodeLongInteger(static_cast<uint32_t>(now), value, used);
  Bytes field = {kDate};
  field.insert(field.end(), value, value + used);
  return field;
}

// The stored message's header block.
Bytes BuildRetrieveHeaders(const StoreMessageRequest& request, const SubmittedHeaders& submitted,
                           const RelayOptions& options) {
  const PduField* contentType = submitted.Find(kContentType);
  const size_t contentTypeLength = contentType != nullptr ? contentType->length : 2;
  // Content-Type always fits: a PDU without it could not be read at all.
  HeaderBlock block(kHeaderRoom > contentTypeLength ? kHeaderRoom - contentTypeLength : 0);
  block.Add({kMessageType, kRetrieveConf});
  if (!options.disableTransactionId) {
    char number[16];
    std::snprintf(number, sizeof number, "%08X", request.messageNumber);
    Bytes field = {kTransactionId};
    const Bytes value = TextValue(number);
    field.insert(field.end(), value.begin(), value.end());
    block.Add(field);
  }
  const bool applicIds = submitted.Find(kApplicId) != nullptr || submitted.Find(kReplyApplicId) != nullptr ||
                         submitted.Find(kAuxApplicInfo) != nullptr;
  block.Add({kMmsVersion, applicIds ? static_cast<unsigned char>(0x93) : options.defaultMmsVersion});

  std::string messageId(request.messageId);
  if (messageId.empty()) {
    messageId = request.storeName;
    const std::string host = GetMMSHostName();
    if (messageId.find('@') == std::string::npos && !host.empty()) messageId += "@" + host;
  }
  Bytes idField = {kMessageId};
  const Bytes idValue = TextValue(messageId);
  idField.insert(idField.end(), idValue.begin(), idValue.end());
  block.Add(idField);

  if (!block.Add(submitted.Find(kDate))) block.Add(DateField());

  const bool localForm = UsesLocalNumberForm(request.submitter, request.recipients);
  std::string from(request.sender);
  if (from.empty()) from = localForm ? ConvertToLocalNumber(request.submitter) : std::string(request.submitter);
  block.Add(FromField(from));

  AddRecipients(block, request.recipients, localForm);

  const PduField* subject = submitted.Find(kSubject);
  if (subject != nullptr && subject->length > 2) block.Add(subject);
  for (unsigned char code : {kMessageClass, kPriority, kDeliveryReport}) block.Add(submitted.Find(code));
  if (options.enableReadReceipt) block.Add(submitted.Find(kReadReport));
  for (const PduField& field : submitted.fields) {
    if (field.code == kPreviouslySentBy || field.code == kPreviouslySentDate) block.Add(&field);
  }
  for (unsigned char code : {kApplicId, kReplyApplicId, kAuxApplicInfo, kContentClass, kDrmContent}) {
    block.Add(submitted.Find(code));
  }
  Bytes headers = block.bytes();
  if (contentType != nullptr) {
    headers.insert(headers.end(), contentType->data, contentType->data + contentType->length);
  } else {
    headers.push_back(kContentType);
    headers.push_back(kMultipartRelated);
  }
  return headers;
}

// The subject handed on: an encoded word when the field carries a charset.
std::string SubjectText(const PduField* field) {
  std::string subject;
  if (field != nullptr && field->length > 2) {
    const unsigned char* cursor = field->data + 1;
    const unsigned char* end = field->data + field->length;
    const unsigned char first = *cursor;
    if (first >= 1 && first <= 0x1F) {
      const unsigned char* valueEnd = WSPValueLengthEnd(cursor, end);
      if (cursor < valueEnd) {
        const uint32_t charset = WSPDecodeInteger(cursor, valueEnd);
        char name[kWSPNameSize];
        GetCharsetName(charset, name, sizeof name);
        const std::string text = ReadText(cursor, valueEnd, kSubjectMax);
        subject = "=?" + std::string(name) + "?Q?" + EncodedWordQText(text) + "?=";
      }
    } else {
      subject = ReadText(cursor, end, kSubjectMax);
    }
  }
  if (subject.size() > kSubjectMax) subject.resize(kSubjectMax);
  if (subject.empty()) subject = GetTranslatedTextMultimediaMessage();
  return subject;
}

std::string ApplicIdText(const PduField* field) {
  if (field == nullptr || field->length < 2) return {};
  const unsigned char first = field->data[1];
  if (first < 0x20 || first > 0x7F) return {};
  return ReadText(field->data + 1, field->data + field->length, kMessageStoreApplicIdMax);
}

bool WriteStoredFile(const std::string& path, const Bytes& headers, const unsigned char* body, size_t bodyLength) {
  SharedFile file;
  if (CreateAlwaysFile(path, &file) != FileStatus::kOk) return false;
  if (!WriteFully(file.Fd(), reinterpret_cast<const char*>(headers.data()), headers.size()) ||
      !WriteFully(file.Fd(), reinterpret_cast<const char*>(body), bodyLength)) {
    file.Abandon();
    return false;
  }
  return file.Close() == FileStatus::kOk;
}

constexpr const char* kSectionHeaders[] = {
    "[Recipient MMS Version]\r\n", "[NotifyID]\r\n", "[NotifyPDU]\r\n", "[NotifySubmitUser]\r\n"};

}  // namespace

bool StoreNameFromMessageId(std::string_view id, std::string* storeName) {
  storeName->clear();
  if (id.size() != kStoreNameLength) return false;
  const char separator = id[8];
  if (separator != '/' && separator != '-' && separator != '\\') return false;
  if (id[11] != separator) return false;
  std::string name(id);
  for (size_t i = 0; i < kStoreNameLength; ++i) {
    if (i == 8 || i == 11) {
      name[i] = '/';
    } else if (i < 11) {
      if (!IsDigit(id[i])) return false;
    } else {
      if (HexDigitOrNone(id[i]) < 0) return false;
      name[i] = CharToUpper(id[i]);
    }
  }
  *storeName = std::move(name);
  return true;
}

bool NewStoreName(std::string* storeName, uint32_t* number) {
  storeName->clear();
  const std::string root = MessageStoreDataFolder();
  if (root.empty()) return false;
  LocalTime now;
  GetLocalTime(&now);
  char folderText[48];
  std::snprintf(folderText, sizeof folderText, "%04u%02u%02u/%02u/", now.year, now.month, now.day, now.hour);
  const std::string folder = folderText;
  if (!IsDirectory(root + folder) && !CreateDirectoryPath(root + folder)) return false;
  for (int draw = 0; draw < kNameDraws; ++draw) {
    const uint32_t value = RandomNumber();
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", value);
    const std::string name = folder + std::string(hex);
    const std::string base = root + name;
    if (PathExists(base + ".MMS") || PathExists(base + ".INI")) continue;
    *storeName = name;
    *number = value;
    return true;
  }
  return false;
}

std::string StoredMessagePath(std::string_view storeName) {
  std::string name;
  if (!StoreNameFromMessageId(storeName, &name)) return {};
  const std::string root = MessageStoreDataFolder();
  return root.empty() ? std::string() : root + name + ".MMS";
}

void RemoveStoredMessage(std::string_view storeName) {
  const std::string stored = StoredMessagePath(storeName);
  const std::string status = MessageStatusIniPath(storeName);
  const auto report = [](const std::string& path) {
    WriteDebugLogF(kTag, "Cannot remove %s (error %d)", EscapeLineValue(path).c_str(), errno);
  };
  if (!stored.empty() && unlink(stored.c_str()) != 0 && errno != ENOENT) report(stored);
  // With the lock file its writes made, so a message taken back leaves nothing in the store.
  if (!status.empty() && !IniRemoveFile(status)) report(status);
}

bool StoreMessageForPhones(const StoreMessageRequest& request, StoredMessage* out) {
  *out = StoredMessage();
  const std::string path = StoredMessagePath(request.storeName);
  if (path.empty() || request.pdu == nullptr) {
    WriteDebugLogF(kTag, "Unusable store name %s", std::string(request.storeName).c_str());
    return false;
  }
  const RelayOptionsPtr options = RelaySettings();
  const SubmittedHeaders submitted = ReadSubmittedHeaders(request.pdu, request.length);
  const Bytes headers = BuildRetrieveHeaders(request, submitted, *options);
  const size_t bodyLength = request.length - submitted.bodyOffset;
  if (!WriteStoredFile(path, headers, request.pdu + submitted.bodyOffset, bodyLength)) {
    if (options->debugConsole) std::fprintf(stderr, "Error creating file %s\r\n", path.c_str());
    WriteDebugLogF(kTag, "Error creating file %s", path.c_str());
    return false;
  }

  out->size = AnnouncedMessageSize(headers.size() + bodyLength);
  out->subject = SubjectText(submitted.Find(kSubject));
  const PduField* report = submitted.Find(kDeliveryReport);
  out->deliveryReport = report != nullptr && report->length >= 2 && report->data[1] == 0x80;
  out->applicId = ApplicIdText(submitted.Find(kApplicId));
  out->replyApplicId = ApplicIdText(submitted.Find(kReplyApplicId));

  MessageStatusHeader status;
  status.storePath = request.storeName;
  status.sender = request.sender.empty() ? request.submitter : request.sender;
  status.subject = out->subject;
  status.originalMessageId = request.messageId;
  status.senderApplicId = out->replyApplicId;
  status.recipApplicId = out->applicId;
  status.deliveryNotification = out->deliveryReport;
  if (!WriteMessageStatusHeader(status)) {
    WriteDebugLogF(kTag, "Error writing the status file of %s", path.c_str());
    return false;
  }
  return true;
}

bool AppendStatusSections(std::string_view storeName, const DeliveryStatusSections& sections) {
  if (sections.Empty()) return true;
  const std::string file = MessageStatusIniPath(storeName);
  if (file.empty()) return true;
  const std::string_view lines[] = {sections.versions, sections.notifyIds, sections.notifyPdus, sections.submitUsers};
  std::string text = "\r\n";
  for (size_t kind = 0; kind < std::size(lines); ++kind) {
    std::string kept;
    std::string_view rest = lines[kind];
    while (!rest.empty()) {
      const size_t end = rest.find_first_of("\r\n");
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      const size_t equals = line.find('=');
      if (equals == std::string_view::npos || equals == 0 || line.front() == '[' || line.front() == ';' ||
          ContainsControlByte(line)) {
        continue;
      }
      kept.append(line);
      kept.append("\r\n");
    }
    if (kept.empty()) continue;
    text += kSectionHeaders[kind];
    text += kept;
    text += "\r\n";
  }
  if (text.size() == 2) return true;
  return IniAppendText(file, text) != IniUpdateResult::kFailed;
}

uint32_t AnnouncedMessageSize(uint64_t fileSize) {
  uint64_t size = fileSize;
  if (RelaySettings()->convertImages) size = std::min<uint64_t>(size, kAdaptedMessageSizeLimit);
  const unsigned headerMax = GatewayOptionsSnapshot()->mmsNotificationHeaderMaxSize;
  if (headerMax != 0) size = std::min<uint64_t>(size, headerMax);
  return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
}

bool IsDefaultCountryNumber(std::string_view address) {
  const std::string& code = RelaySettings()->msisdnHeaderDefaultCountryCode;
  return !code.empty() && !address.empty() && address.front() == '+' &&
         StartsWithNoCase(address.substr(1), code);
}

std::string ConvertToLocalNumber(std::string_view address) {
  if (!IsDefaultCountryNumber(address)) return std::string(address);
  const RelayOptionsPtr options = RelaySettings();
  return options->msisdnHeaderLocalPrefix + std::string(address.substr(1 + options->msisdnHeaderDefaultCountryCode.size()));
}

bool UsesLocalNumberForm(std::string_view submitter, std::span<const std::string> recipients) {
  const RelayOptionsPtr options = RelaySettings();
  if (!options->msisdnHeaderConvertToLocalNumber || options->msisdnHeaderDefaultCountryCode.empty() ||
      !IsDefaultCountryNumber(submitter)) {
    return false;
  }
  return std::all_of(recipients.begin(), recipients.end(), [](const std::string& recipient) {
    const std::string_view text = ParseEntry(recipient).text;
    const size_t mark = MessageStoreFindNoCaseIn(text, "/TYPE=PLMN");
    return mark == std::string_view::npos || IsDefaultCountryNumber(text.substr(0, mark));
  });
}

namespace {

bool StoreForDelivery(const MmsDeliveryCall& call, StoredMessageFacts* facts) {
  StoreMessageRequest request;
  request.pdu = call.pdu.data();
  request.length = call.pdu.size();
  request.storeName = call.storeName;
  request.messageNumber = call.messageNumber;
  request.messageId = call.messageId;
  request.sender = call.sender;
  request.submitter = call.submitter;
  request.recipients = call.recipients;
  StoredMessage stored;
  if (!StoreMessageForPhones(request, &stored)) return false;
  facts->size = stored.size;
  facts->subject = std::move(stored.subject);
  facts->deliveryReportWanted = stored.deliveryReport;
  facts->applicationId = std::move(stored.applicId);
  facts->replyApplicationId = std::move(stored.replyApplicId);
  return true;
}

bool AppendForDelivery(std::string_view storeName, const DeliveryStatusSections& sections) {
  if (AppendStatusSections(storeName, sections)) return true;
  WriteDebugLogF(kTag, "Cannot add the notification sections of %s", std::string(storeName).c_str());
  return false;
}

bool PendingForDelivery(std::string_view storeName, std::string_view recipient) {
  return SetRecipientStatusPending(storeName, recipient);
}

void HeaderForDelivery(std::string_view storeName, std::string_view sender, std::string_view subject,
                       std::string_view messageId) {
  MessageStatusHeader header;
  header.storePath = storeName;
  header.sender = sender;
  header.subject = subject;
  header.originalMessageId = messageId;
  WriteMessageStatusHeader(header);
}

}  // namespace

void InstallMessageStoreSteps() {
  MessageStoreSteps steps;
  steps.storeForPhones = StoreForDelivery;
  steps.appendSections = AppendForDelivery;
  steps.setRecipientPending = PendingForDelivery;
  steps.writeStatusHeader = HeaderForDelivery;
  SetMessageStoreSteps(steps);
}
