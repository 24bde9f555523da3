// The one reader of whole message files: LoadSMSMessage, its time stamps and line helpers.
//
// Subtle: parsing happens in place in one buffer (a local 8 KiB one for the usual small file),
// ending each line with a zero at its first byte below 0x20; a value longer than its field
// is cut silently, and only "Data=" is unescaped, so every other value keeps the characters
// "\r" and "\n" exactly as the writer put them.
#include "gateway/messaging/message_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>

#include "foundation/connection_names.h"
#include "foundation/debug_log.h"
#include "foundation/file_retry.h"
#include "foundation/line_escaping.h"
#include "foundation/memory.h"
#include "foundation/text_helpers.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr size_t kLocalBufferSize = 8192;
constexpr unsigned kRouteNameSettingSize = 250;

enum class KeyKind {
  kText,        // copied with the field's width
  kData,        // copied, then line breaks unescaped
  kLocalUser,   // "SMSCRoute=localuser:" into RouteToLocalUser
  kModemName,   // copied, then RouteName derived
  kHexByte,     // pid / dcs
  kBinary,      // Binary = 1 when true
  kFlagBits,    // Flags |= bits when true
  kRecombine,   // RecombineFlag = 1 when true
  kDuplicate,   // DuplicateMessageFor2Way = 1 when true
};

struct KeyRule {
  const char* key;  // includes "="
  KeyKind kind;
  size_t offset;    // field in SmsMessageRecord
  size_t width;     // field width (text kinds)
  uint32_t bits;    // kFlagBits
};

#define TEXT_FIELD(name) offsetof(SmsMessageRecord, name), sizeof(SmsMessageRecord::name)
#define ATTACH_FIELD(n) \
  offsetof(SmsMessageRecord, AttachFile) + (n - 1) * sizeof(SmsMessageRecord::AttachFile[0]), \
      sizeof(SmsMessageRecord::AttachFile[0])

// In the order of the record's table; keys of one first letter are compared in this order,
// which puts "SMSCRoute=localuser:" before "SMSCRoute=".
const KeyRule kMainKeys[] = {
    {"PhoneNumber=", KeyKind::kText, TEXT_FIELD(PhoneNumber), 0},
    {"Sender=", KeyKind::kText, TEXT_FIELD(Sender), 0},
    {"Data=", KeyKind::kData, TEXT_FIELD(Data), 0},
    {"udh=", KeyKind::kText, TEXT_FIELD(UDH), 0},
    {"pid=", KeyKind::kHexByte, offsetof(SmsMessageRecord, Pid), 1, 0},
    {"dcs=", KeyKind::kHexByte, offsetof(SmsMessageRecord, Dcs), 1, 0},
    {"binary=", KeyKind::kBinary, 0, 0, 0},
    {"SubmittedBy=", KeyKind::kText, TEXT_FIELD(SubmittedBy), 0},
    {"SubmitUser=", KeyKind::kText, TEXT_FIELD(SubmitUser), 0},
    {"ServiceType=", KeyKind::kText, TEXT_FIELD(ServiceType), 0},
    {"RouteToLocalUser=", KeyKind::kText, TEXT_FIELD(RouteToLocalUser), 0},
    {"SMSCRoute=localuser:", KeyKind::kLocalUser, TEXT_FIELD(RouteToLocalUser), 0},
    {"SMSCRoute=", KeyKind::kText, TEXT_FIELD(SMSCRoute), 0},
    {"SMPPOptions=", KeyKind::kText, TEXT_FIELD(SMPPOptions), 0},
    {"SCTS=", KeyKind::kText, TEXT_FIELD(SCTS), 0},
    {"ModemName=", KeyKind::kModemName, TEXT_FIELD(ModemName), 0},
    {"ReceivedSMSC=", KeyKind::kText, TEXT_FIELD(ReceivedSMSC), 0},
    {"Validity=", KeyKind::kText, TEXT_FIELD(Validity), 0},
    {"BillingInfo=", KeyKind::kText, TEXT_FIELD(BillingInfo), 0},
    {"AcctInfo=", KeyKind::kText, TEXT_FIELD(AcctInfo), 0},
    {"UserData=", KeyKind::kText, TEXT_FIELD(UserData), 0},
    {"ReceiptMessageId=", KeyKind::kText, TEXT_FIELD(ReceiptMessageId), 0},
    {"DuplicateMessageFor2Way=", KeyKind::kDuplicate, 0, 0, 0},
    {"RecombineFlag=", KeyKind::kRecombine, 0, 0, 0},
    {"ReplyRequested=", KeyKind::kFlagBits, 0, 0, kSmsFlagReplyRequested},
    {"ReceiptRequested=", KeyKind::kFlagBits, 0, 0, kSmsFlagReceiptRequested},
    {"ReceiptDelivered=", KeyKind::kFlagBits, 0, 0, kSmsFlagIsReceipt | kSmsFlagReceiptDelivered},
    {"ReceiptIntransit=", KeyKind::kFlagBits, 0, 0, kSmsFlagIsReceipt | kSmsFlagReceiptIntransit},
    {"ReceiptFailed=", KeyKind::kFlagBits, 0, 0, kSmsFlagIsReceipt | kSmsFlagReceiptFailed},
    {"NonDelReceiptRequested=", KeyKind::kFlagBits, 0, 0, kSmsFlagNonDelReceiptRequested},
    {"AttachFile1=", KeyKind::kText, ATTACH_FIELD(1), 0},
    {"AttachFile2=", KeyKind::kText, ATTACH_FIELD(2), 0},
    {"AttachFile3=", KeyKind::kText, ATTACH_FIELD(3), 0},
    {"AttachFile4=", KeyKind::kText, ATTACH_FIELD(4), 0},
    {"AttachFile5=", KeyKind::kText, ATTACH_FIELD(5), 0},
    {"AttachFile6=", KeyKind::kText, ATTACH_FIELD(6), 0},
    {"AttachFile7=", KeyKind::kText, ATTACH_FIELD(7), 0},
    {"AttachFile8=", KeyKind::kText, ATTACH_FIELD(8), 0},
    {"AttachFile9=", KeyKind::kText, ATTACH_FIELD(9), 0},
    {"AttachFile10=", KeyKind::kText, ATTACH_FIELD(10), 0},
};

#undef TEXT_FIELD
#undef ATTACH_FIELD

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
  const std::string section = EncodeConnectionName(record->ModemName);
  char routeName[kRouteNameSettingSize] = {};
  SMSIniGetProfileString(section.c_str(), "RouteName", "", routeName, sizeof(routeName));
  CopyCut(record->RouteName, sizeof(record->RouteName),
          routeName[0] != '\0' ? routeName : record->ModemName);
}

void ApplyKeyLine(char* line, SmsMessageRecord* record) {
  const char letter = CharToLower(line[0]);
  auto* bytes = reinterpret_cast<unsigned char*>(record);
  for (const KeyRule& rule : kMainKeys) {
    if (CharToLower(rule.key[0]) != letter || !StartsWithNoCase(line, rule.key)) continue;
    char* value = line + std::strlen(rule.key);
    switch (rule.kind) {
      case KeyKind::kText:
      case KeyKind::kLocalUser:
        CopyCut(reinterpret_cast<char*>(bytes + rule.offset), rule.width, value);
        break;
      case KeyKind::kData: {
        CopyCut(record->Data, sizeof(record->Data), value);
        const size_t escapedLength = std::strlen(record->Data);
        UnescapeLineBreaks(record->Data);
        // No stale bytes behind the shorter text: the record stays as a fresh load leaves it.
        const size_t length = std::strlen(record->Data);
        std::memset(record->Data + length, 0, escapedLength - length);
        break;
      }
      case KeyKind::kModemName:
        CopyCut(record->ModemName, sizeof(record->ModemName), value);
        DeriveRouteName(record);
        break;
      case KeyKind::kHexByte:
        bytes[rule.offset] = static_cast<uint8_t>(ParseHexNumber(SkipBlanks(value)) & 0xFF);
        break;
      case KeyKind::kBinary:
        if (IsTrueSetting(value)) record->Binary = 1;
        break;
      case KeyKind::kFlagBits:
        if (IsTrueSetting(value)) record->Flags |= rule.bits;
        break;
      case KeyKind::kRecombine:
        if (IsTrueSetting(value)) record->RecombineFlag = 1;
        break;
      case KeyKind::kDuplicate:
        if (IsTrueSetting(value)) record->DuplicateMessageFor2Way = 1;
        break;
    }
    return;
  }
}

void ReadErrorDetail(LineCursor* cursor, SmsMessageRecord* record) {
  char* line;
  while ((line = cursor->Next()) != nullptr) {
    if (StartsWithNoCase(line, "[ErrorDetail]")) break;
  }
  if (line == nullptr) return;
  while ((line = cursor->Next()) != nullptr && line[0] != '[') {
    if (StartsWithNoCase(line, "RetryCount=")) {
      record->RetryCount = ParseSignedDecimal(line + std::strlen("RetryCount="));
    } else if (StartsWithNoCase(line, "LastRetryTime=")) {
      ParseTimestamp14(line + std::strlen("LastRetryTime="), &record->LastRetryTime);
    } else if (StartsWithNoCase(line, "FirstAttemptTime=")) {
      ParseTimestamp14(line + std::strlen("FirstAttemptTime="), &record->FirstAttemptTime);
    }
  }
}

void ParseMessageText(char* text, SmsMessageRecord* record) {
  LineCursor cursor(text);
  char* line;
  while ((line = cursor.Next()) != nullptr) {
    if (StartsWithNoCase(line, "[SMS]") || StartsWithNoCase(line, "[SMS-IN]")) break;
  }
  if (line == nullptr) return;
  while ((line = cursor.Next()) != nullptr) {
    if (line[0] == '[') {
      cursor.PutBack(line);
      break;
    }
    ApplyKeyLine(line, record);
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

// Reads up to size bytes from the start of the file (one read for a whole file); false
// with errno on a failed read.
bool ReadFromStart(int fd, char* buffer, size_t size, size_t* length) {
  *length = 0;
  if (::lseek(fd, 0, SEEK_SET) < 0) return false;
  while (*length < size) {
    const size_t chunk = std::min<size_t>(size - *length, 1u << 30);
    unsigned done = 0;
    if (!ReadFileWithRetry(fd, buffer + *length, static_cast<unsigned>(chunk), &done)) return false;
    if (done == 0) break;  // the file shrank since it was sized
    *length += done;
  }
  return true;
}

}  // namespace

void LoadSMSMessage(int fd, SmsMessageRecord* record) {
  if (record == nullptr) return;
  std::memset(static_cast<void*>(record), 0, sizeof(*record));  // padding too: callers compare

  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    SetLoadError(record, "Error %u from GetFileSize");
    return;
  }
  const size_t size = info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;

  char localBuffer[kLocalBufferSize];
  std::unique_ptr<char, GWfreeDeleter> block;
  char* text = localBuffer;
  if (size >= kLocalBufferSize) {
    block.reset(static_cast<char*>(GWmalloc(size + 16)));
    if (!block) {
      errno = ENOMEM;
      SetLoadError(record, "Error %u from ReadFile");
      return;
    }
    text = block.get();
  }
  size_t length = 0;
  if (!ReadFromStart(fd, text, size, &length)) {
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

void ParseTimestamp14(const char* text, LocalTime* time) {
  if (time == nullptr) return;
  *time = LocalTime{};
  bool valid = text != nullptr;
  for (int i = 0; valid && i < 14; ++i) valid = text[i] >= '0' && text[i] <= '9';
  if (!valid) {
    time->year = 2000;
    time->month = 1;
    time->day = 1;
    return;
  }
  const auto number = [text](int from, int count) {
    unsigned value = 0;
    for (int i = from; i < from + count; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return static_cast<uint16_t>(value);
  };
  time->year = number(0, 4);
  time->month = number(4, 2);
  time->day = number(6, 2);
  time->hour = number(8, 2);
  time->minute = number(10, 2);
  time->second = number(12, 2);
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
