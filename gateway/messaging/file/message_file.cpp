// The one reader of whole message files: LoadSMSMessage, whose table gives each key that
// message_keys.h declares its field of the record, its time stamps and line helpers.
//
// Subtle: parsing happens in place in one buffer (a local 8 KiB one for the usual small file),
// ending each line with a zero at its first byte below 0x20; a value longer than its field
// is cut silently, and only "Data=" is unescaped, so every other value keeps the characters
// "\r" and "\n" exactly as the writer put them.
#include "gateway/messaging/file/message_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "foundation/base/debug_log.h"
#include "foundation/files/file_retry.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/memory.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/file/message_file_settings.h"

namespace {

constexpr size_t kLocalBufferSize = 8192;

// Where a declared key's value goes in the record (its kind and flag bits come from the
// declaration).
struct FieldRule {
  MessageKey key;
  size_t offset;  // field in SmsMessageRecord (kRoute: SMSCRoute)
  size_t width;   // field width (text kinds)
};

#define FIELD(name) offsetof(SmsMessageRecord, name), sizeof(SmsMessageRecord::name)
#define ATTACH_FIELD(n) \
  offsetof(SmsMessageRecord, AttachFile) + (n - 1) * sizeof(SmsMessageRecord::AttachFile[0]), \
      sizeof(SmsMessageRecord::AttachFile[0])

constexpr FieldRule kFieldRules[] = {
    {kKeyPhoneNumber, FIELD(PhoneNumber)},
    {kKeySender, FIELD(Sender)},
    {kKeyData, FIELD(Data)},
    {kKeyUdh, FIELD(UDH)},
    {kKeyPid, FIELD(Pid)},
    {kKeyDcs, FIELD(Dcs)},
    {kKeyBinary, FIELD(Binary)},
    {kKeySubmittedBy, FIELD(SubmittedBy)},
    {kKeySubmitUser, FIELD(SubmitUser)},
    {kKeyServiceType, FIELD(ServiceType)},
    {kKeyRouteToLocalUser, FIELD(RouteToLocalUser)},
    {kKeySmscRoute, FIELD(SMSCRoute)},
    {kKeySmppOptions, FIELD(SMPPOptions)},
    {kKeyScts, FIELD(SCTS)},
    {kKeyModemName, FIELD(ModemName)},
    {kKeyReceivedSmsc, FIELD(ReceivedSMSC)},
    {kKeyValidity, FIELD(Validity)},
    {kKeyBillingInfo, FIELD(BillingInfo)},
    {kKeyAcctInfo, FIELD(AcctInfo)},
    {kKeyUserData, FIELD(UserData)},
    {kKeyReceiptMessageId, FIELD(ReceiptMessageId)},
    {kKeyDuplicateMessageFor2Way, FIELD(DuplicateMessageFor2Way)},
    {kKeyRecombineFlag, FIELD(RecombineFlag)},
    {kKeyReplyRequested, FIELD(Flags)},
    {kKeyReceiptRequested, FIELD(Flags)},
    {kKeyReceiptDelivered, FIELD(Flags)},
    {kKeyReceiptIntransit, FIELD(Flags)},
    {kKeyReceiptFailed, FIELD(Flags)},
    {kKeyNonDelReceiptRequested, FIELD(Flags)},
    {kKeyAttachFile[0], ATTACH_FIELD(1)},
    {kKeyAttachFile[1], ATTACH_FIELD(2)},
    {kKeyAttachFile[2], ATTACH_FIELD(3)},
    {kKeyAttachFile[3], ATTACH_FIELD(4)},
    {kKeyAttachFile[4], ATTACH_FIELD(5)},
    {kKeyAttachFile[5], ATTACH_FIELD(6)},
    {kKeyAttachFile[6], ATTACH_FIELD(7)},
    {kKeyAttachFile[7], ATTACH_FIELD(8)},
    {kKeyAttachFile[8], ATTACH_FIELD(9)},
    {kKeyAttachFile[9], ATTACH_FIELD(10)},
    {kKeyRetryCount, FIELD(RetryCount)},
    {kKeyLastRetryTime, FIELD(LastRetryTime)},
    {kKeyFirstAttemptTime, FIELD(FirstAttemptTime)},
};

#undef FIELD
#undef ATTACH_FIELD

static_assert(std::size(kKeyAttachFile) == kSmsAttachFileCount);

// Every declared key of the two sections this reader reads has exactly one field, and a
// key it skips has none.
constexpr bool EveryReadKeyHasOneField() {
  for (const MessageKeyDeclaration& declared : kMessageKeys) {
    const bool read = declared.section != MessageSection::kMmsNotification &&
                      declared.kind != MessageKeyKind::kNotRead;
    int rows = 0;
    for (const FieldRule& rule : kFieldRules) {
      if (&rule.key.Declaration() == &declared) ++rows;
    }
    if (rows != (read ? 1 : 0)) return false;
  }
  return true;
}
static_assert(EveryReadKeyHasOneField(), "a declared key the reader reads lacks its field");

bool IsLineBreakByte(char c) { return static_cast<unsigned char>(c) < 0x20; }

// Bytes from 1 to 0x20 that separate lines (the terminating zero is not one of them).
bool IsSeparatorByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 0x20;
}

// Walks the zero-terminated text line by line, ending each line in place.
class LineCursor {
 public:
  explicit LineCursor(char* text) : next_(text) {}
  // The next line, or null at the end of the text.
  char* Next() {
    if (putBack_ != nullptr) {
      char* line = putBack_;
      putBack_ = nullptr;
      return line;
    }
    while (IsSeparatorByte(*next_)) ++next_;
    if (*next_ == '\0') return nullptr;
    char* line = next_;
    char* end = line;
    while (!IsLineBreakByte(*end)) ++end;
    if (*end == '\0') {
      next_ = end;
    } else {
      *end = '\0';
      next_ = end + 1;
    }
    return line;
  }
  // Hands the line just returned back, so the next Next() returns it again.
  void PutBack(char* line) { putBack_ = line; }

 private:
  char* next_;
  char* putBack_ = nullptr;
};

void CopyCut(char* field, size_t width, const char* value) {
  const size_t length = strnlen(value, width - 1);
  std::memcpy(field, value, length);
  field[length] = '\0';
}

// A leading sign and digits, anything else 0; clamped to the 32-bit range.
int32_t ParseSignedDecimal(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

void DeriveRouteName(SmsMessageRecord* record) {
  if (record->ModemName[0] == '\0') return;
  const std::string& routeName = ConnectionRouteName(record->ModemName);
  CopyCut(record->RouteName, sizeof(record->RouteName),
          !routeName.empty() ? routeName.c_str() : record->ModemName);
}

// True when the line begins with "[name]" (ASCII case ignored), as the section lines do.
bool IsSectionLine(const char* line, MessageSection section) {
  const std::string_view name = MessageSectionName(section);
  if (line[0] != '[') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (CharToLower(line[1 + i]) != CharToLower(name[i])) return false;  // stops at the zero too
  }
  return line[1 + name.size()] == ']';
}

// The value of a line "key=value" for the declared key (ASCII case ignored), else null.
char* ValueAfterKey(char* line, std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (CharToLower(line[i]) != CharToLower(name[i])) return nullptr;  // stops at the zero too
  }
  return line[name.size()] == '=' ? line + name.size() + 1 : nullptr;
}

void ApplyValue(const FieldRule& rule, char* value, SmsMessageRecord* record) {
  auto* bytes = reinterpret_cast<unsigned char*>(record);
  const MessageKeyDeclaration& declared = rule.key.Declaration();
  switch (declared.kind) {
    case MessageKeyKind::kText:
      CopyCut(reinterpret_cast<char*>(bytes + rule.offset), rule.width, value);
      break;
    case MessageKeyKind::kData: {
      CopyCut(record->Data, sizeof(record->Data), value);
      const size_t escapedLength = std::strlen(record->Data);
      UnescapeLineBreaks(record->Data);
      // No stale bytes behind the shorter text: the record stays as a fresh load leaves it.
      const size_t length = std::strlen(record->Data);
      std::memset(record->Data + length, 0, escapedLength - length);
      break;
    }
    case MessageKeyKind::kRoute:
      if (StartsWithNoCase(value, kLocalUserRoutePrefix)) {
        CopyCut(record->RouteToLocalUser, sizeof(record->RouteToLocalUser),
                value + kLocalUserRoutePrefix.size());
      } else {
        CopyCut(record->SMSCRoute, sizeof(record->SMSCRoute), value);
      }
      break;
    case MessageKeyKind::kConnection:
      CopyCut(record->ModemName, sizeof(record->ModemName), value);
      DeriveRouteName(record);
      break;
    case MessageKeyKind::kHexByte:
      bytes[rule.offset] = static_cast<uint8_t>(ParseHexNumber(SkipBlanks(value)) & 0xFF);
      break;
    case MessageKeyKind::kYesNo:
      if (!IsTrueSetting(value)) break;
      if (declared.flagBits != 0) {
        record->Flags |= declared.flagBits;
      } else {
        const uint32_t one = 1;
        std::memcpy(bytes + rule.offset, &one, sizeof(one));
      }
      break;
    case MessageKeyKind::kNumber: {
      const int32_t number = ParseSignedDecimal(value);
      std::memcpy(bytes + rule.offset, &number, sizeof(number));
      break;
    }
    case MessageKeyKind::kTimestamp:
      ParseTimestamp14(value, reinterpret_cast<LocalTime*>(bytes + rule.offset));
      break;
    case MessageKeyKind::kNotRead:
      break;
  }
}

// Applies a line of the section to the record when it holds one of the section's keys.
void ApplyKeyLine(char* line, MessageSection section, SmsMessageRecord* record) {
  const char letter = CharToLower(line[0]);
  for (const FieldRule& rule : kFieldRules) {
    const MessageKeyDeclaration& declared = rule.key.Declaration();
    if (declared.section != section || CharToLower(declared.name[0]) != letter) continue;
    char* value = ValueAfterKey(line, declared.name);
    if (value == nullptr) continue;
    ApplyValue(rule, value, record);
    return;
  }
}

void ReadErrorDetail(LineCursor* cursor, SmsMessageRecord* record) {
  char* line;
  while ((line = cursor->Next()) != nullptr) {
    if (IsSectionLine(line, MessageSection::kErrorDetail)) break;
  }
  if (line == nullptr) return;
  while ((line = cursor->Next()) != nullptr && line[0] != '[') {
    ApplyKeyLine(line, MessageSection::kErrorDetail, record);
  }
}

void ParseMessageText(char* text, SmsMessageRecord* record) {
  LineCursor cursor(text);
  char* line;
  while ((line = cursor.Next()) != nullptr) {
    if (IsSectionLine(line, MessageSection::kSms) || IsSectionLine(line, MessageSection::kSmsIn)) {
      break;
    }
  }
  if (line == nullptr) return;
  while ((line = cursor.Next()) != nullptr) {
    if (line[0] == '[') {
      cursor.PutBack(line);
      break;
    }
    ApplyKeyLine(line, MessageSection::kSms, record);
  }
  if (line != nullptr) ReadErrorDetail(&cursor, record);
}

void SetLoadError(SmsMessageRecord* record, const char* format) {
  const int error = errno;
  WriteDebugLogF("LoadSMSMessage", format, static_cast<unsigned>(error));
  CopyCut(record->PhoneNumber, sizeof(record->PhoneNumber), "ERROR");
  CopyCut(record->SMSCRoute, sizeof(record->SMSCRoute), "ErrorLoadMessage");
}

struct GWfreeDeleter {
  void operator()(char* block) const { GWfree(block); }
};

// Reads the whole file from offset 0 into *text, which holds capacity bytes plus a terminator:
// one pread for a file that fits (the usual message), and only for a longer one a look at its
// size and a block of the heap in *block. The file position is left alone. False with errno on
// a failed read.
bool ReadWholeFile(int fd, char** text, size_t capacity,
                   std::unique_ptr<char, GWfreeDeleter>* block, size_t* length) {
  *length = 0;
  for (;;) {
    if (*length == capacity) {
      // Full: the file is longer than the buffer, or exactly as long.
      struct stat info {};
      if (::fstat(fd, &info) != 0) return false;
      const size_t size = info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
      if (size <= capacity) return true;
      std::unique_ptr<char, GWfreeDeleter> larger(static_cast<char*>(GWmalloc(size + 16)));
      if (!larger) {
        errno = ENOMEM;
        return false;
      }
      std::memcpy(larger.get(), *text, *length);
      *block = std::move(larger);
      *text = block->get();
      capacity = size;
    }
    const size_t chunk = std::min<size_t>(capacity - *length, 1u << 30);
    ssize_t done = ::pread(fd, *text + *length, chunk, static_cast<off_t>(*length));
    if (done < 0) {
      if (errno == EINTR) continue;
      // A passing shortage of memory is ridden out by the read that retries.
      unsigned got = 0;
      if (::lseek(fd, static_cast<off_t>(*length), SEEK_SET) < 0 ||
          !ReadFileWithRetry(fd, *text + *length, static_cast<unsigned>(chunk), &got)) {
        return false;
      }
      done = got;
    }
    if (done == 0) return true;  // the end of the file
    *length += static_cast<size_t>(done);
    // A short read of a regular file is its end; the next pread would only confirm it.
    if (static_cast<size_t>(done) < chunk) return true;
  }
}

}  // namespace

void LoadSMSMessage(int fd, SmsMessageRecord* record) {
  if (record == nullptr) return;
  std::memset(static_cast<void*>(record), 0, sizeof(*record));  // padding too: callers compare

  char localBuffer[kLocalBufferSize];
  std::unique_ptr<char, GWfreeDeleter> block;
  char* text = localBuffer;
  size_t length = 0;
  if (!ReadWholeFile(fd, &text, kLocalBufferSize - 1, &block, &length)) {
    SetLoadError(record, "Error %u from ReadFile");
    return;
  }
  text[length] = '\0';

  // 0x1A is itself below 0x20, so the skip stops at it: a leading end-of-file mark means empty.
  char* start = text;
  while (IsSeparatorByte(*start) && *start != '\x1A') ++start;
  if (*start != '\x1A') ParseMessageText(start, record);
  record->FlagsAsLoaded = record->Flags;
}

char* SplitLineAtCRLF(char* text, char* saved) {
  char* end = text;
  while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
  if (saved != nullptr) *saved = *end;
  *end = '\0';
  return end;
}

bool ReadMessageFileText(int fd, std::string* text) {
  text->clear();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  if (info.st_size > 0) text->reserve(static_cast<size_t>(info.st_size));
  char chunk[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof(chunk), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    text->append(chunk, static_cast<size_t>(n));
    offset += n;
  }
}

bool IsAtMessageLineStart(std::string_view text, size_t pos) {
  if (pos > text.size()) return false;
  for (size_t i = pos; i > 0; --i) {
    const unsigned char before = static_cast<unsigned char>(text[i - 1]);
    if (before < 0x20) return true;
    if (before != 0x20) return false;
  }
  return true;
}

size_t FindMessageLineStart(std::string_view text, std::string_view prefix, size_t from) {
  const auto matches = [&](size_t pos) {
    if (text.size() - pos < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (CharToLower(text[pos + i]) != CharToLower(prefix[i])) return false;
    }
    return true;
  };
  size_t pos = from;
  if (pos > text.size()) return std::string_view::npos;
  if (!IsAtMessageLineStart(text, pos)) {
    while (pos < text.size() && !IsLineBreakByte(text[pos])) ++pos;
  }
  for (;;) {
    // Skip the separators before the line (as the loader does), then test the line.
    while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= 0x20) ++pos;
    if (pos >= text.size()) return std::string_view::npos;
    if (matches(pos)) return pos;
    while (pos < text.size() && !IsLineBreakByte(text[pos])) ++pos;
  }
}

size_t FindMessageSectionLine(std::string_view text, MessageSection section, size_t from) {
  std::string line = "[";
  line += MessageSectionName(section);
  line += ']';
  return FindMessageLineStart(text, line, from);
}

size_t FindMessageKeyLine(std::string_view text, MessageKey key, size_t from) {
  std::string prefix(key.Name());
  prefix += '=';
  return FindMessageLineStart(text, prefix, from);
}

std::vector<MessageFileLine> SplitMessageFileLines(std::string_view text) {
  std::string buffer(text);
  // The loader's own rules: its cursor, and the end-of-file mark before everything else.
  char* start = buffer.data();
  while (IsSeparatorByte(*start) && *start != '\x1A') ++start;
  std::vector<MessageFileLine> lines;
  if (*start == '\x1A') return lines;
  LineCursor cursor(start);
  std::string section;
  for (char* line; (line = cursor.Next()) != nullptr;) {
    const std::string_view whole(line);
    if (whole.front() == '[') {
      const size_t close = whole.find(']');
      section = whole.substr(1, close == std::string_view::npos ? close : close - 1);
      continue;
    }
    const size_t equals = whole.find('=');
    MessageFileLine& added = lines.emplace_back();
    added.section = section;
    added.key = whole.substr(0, equals);
    if (equals != std::string_view::npos) added.value = whole.substr(equals + 1);
  }
  return lines;
}
