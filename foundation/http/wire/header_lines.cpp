// Header blocks built line by line in a caller's bounded buffer.
//
// Subtle: the name compared is the new line up to and including its first colon, so
// "Subject:" never matches "Subject-Extra:"; a line without a colon is compared whole.
#include "foundation/http/wire/header_lines.h"

#include <cstring>
#include <string_view>

#include "foundation/base/line_escaping.h"
#include "foundation/text/text_helpers.h"

namespace {

bool BlockHasHeader(const char* block, std::string_view name) {
  const std::string_view text(block);
  for (size_t lineStart = 0; lineStart < text.size();) {
    if (StartsWithNoCase(text.substr(lineStart), name)) return true;
    const size_t lineEnd = text.find_first_of("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) break;
    lineStart = lineEnd + 1;
  }
  return false;
}

}  // namespace

size_t AppendHeaderLine(char* block, const char* line, size_t capacity) {
  if (block == nullptr || capacity == 0) return 0;
  const size_t used = strnlen(block, capacity);
  if (used > 0 && used < capacity && block[used - 1] != '\n' && block[used - 1] != '\r') {
    StringAppendBounded(block, "\r\n", capacity);
  }
  return StringAppendBounded(block, line, capacity);
}

size_t AppendHeaderIfMissing(char* block, const char* line, size_t capacity) {
  if (block == nullptr || line == nullptr || capacity == 0) return 0;
  std::string_view name(line);
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos) name = name.substr(0, colon + 1);
  if (name.size() > kMaxHeaderNameLength) name = name.substr(0, kMaxHeaderNameLength);
  if (BlockHasHeader(block, name)) return 0;
  return AppendHeaderLine(block, line, capacity);
}
