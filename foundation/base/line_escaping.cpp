// Line escaping of message-file and log values, bounded appends and the shared-file end sync.
//
// Subtle: the in-place forms and the std::string forms share one implementation, so a
// value escaped by either comes back the same through either.
#include "foundation/base/line_escaping.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "platform/files/files.h"

namespace {

constexpr size_t kSyncBlock = 512;

bool IsControlByte(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// Escapes the first `length` bytes of buffer in place (the buffer holds at least twice the
// length); returns the new length. No terminator is written.
size_t EscapeInPlace(char* buffer, size_t length) {
  size_t breaks = 0;
  for (size_t i = 0; i < length; ++i) {
    if (buffer[i] == '\r' || buffer[i] == '\n') ++breaks;
  }
  // From the end, so every character moves right once and nothing is overwritten unread.
  size_t to = length + breaks;
  for (size_t from = length; from-- > 0;) {
    const char c = buffer[from];
    if (c == '\r' || c == '\n') {
      buffer[--to] = c == '\r' ? 'r' : 'n';
      buffer[--to] = '\\';
    } else {
      buffer[--to] = c;
    }
  }
  return length + breaks;
}

// Unescapes text into out, which may be the text's own storage (it only shrinks).
size_t UnescapeInto(std::string_view text, char* out) {
  size_t length = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out[length++] = text[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out[length++] = text[i];
    }
  }
  return length;
}

}  // namespace

void EscapeLineBreaks(char* text) {
  const size_t length = EscapeInPlace(text, std::strlen(text));
  text[length] = '\0';
}

std::string EscapeLineBreaks(std::string_view text) {
  std::string escaped(text.size() * 2, '\0');
  if (!text.empty()) std::memcpy(escaped.data(), text.data(), text.size());
  escaped.resize(EscapeInPlace(escaped.data(), text.size()));
  return escaped;
}

void UnescapeLineBreaks(char* text) {
  const size_t length = UnescapeInto(text, text);
  text[length] = '\0';
}

std::string UnescapeLineBreaks(std::string_view text) {
  std::string plain(text.size(), '\0');
  plain.resize(UnescapeInto(text, plain.data()));
  return plain;
}

bool ContainsControlByte(std::string_view text) {
  for (const char c : text) {
    if (IsControlByte(c)) return true;
  }
  return false;
}

std::string RemoveControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (!IsControlByte(c)) out += c;
  }
  return out;
}

void AppendEscapedLineValue(std::string* out, std::string_view value) {
  // Runs of plain bytes go in whole; the buffer grows by the string's own doubling (a
  // reserve of the exact size per value would reallocate a line for each of its fields).
  size_t run = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (!IsControlByte(c)) continue;
    out->append(value.data() + run, i - run);
    if (c == '\r') {
      out->append("\\r");
    } else if (c == '\n') {
      out->append("\\n");
    } else {
      out->push_back(' ');
    }
    run = i + 1;
  }
  out->append(value.data() + run, value.size() - run);
}

std::string EscapeLineValue(std::string_view value) {
  std::string out;
  AppendEscapedLineValue(&out, value);
  return out;
}

size_t StringAppendBounded(char* destination, const char* source, size_t size) {
  if (size == 0) return 0;
  const size_t used = strnlen(destination, size);
  if (used >= size - 1 || source == nullptr) return used;  // full (or not even terminated)
  const size_t room = size - 1 - used;
  const size_t take = strnlen(source, room);
  std::memcpy(destination + used, source, take);
  destination[used + take] = '\0';
  return used + take;
}

int64_t SyncSharedFileEnd(int fd) {
  if (lseek(fd, 0, SEEK_END) < 0) return -1;
  char block[kSyncBlock];
  for (;;) {
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) break;
    if (position == 0) position = lseek(fd, 1, SEEK_SET);
    if (position < 0) break;
    const bool locked = LockFileRange(fd, static_cast<uint64_t>(position), kSyncBlock);
    ssize_t n;
    do {
      n = read(fd, block, sizeof(block));
    } while (n < 0 && errno == EINTR);
    if (locked) UnlockFileRange(fd, static_cast<uint64_t>(position), kSyncBlock);
    if (n <= 0) break;
  }
  return static_cast<int64_t>(lseek(fd, 0, SEEK_END));
}
