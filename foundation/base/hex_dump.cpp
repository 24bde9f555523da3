// Hex dump lines for the debug log.
//
// Subtle: columns are fixed positions in a line of blanks, so a short last line keeps its
// character column at 60 like every other line.
#include "foundation/base/hex_dump.h"

#include <cstdio>

#include "foundation/base/debug_log.h"

namespace {
constexpr size_t kBytesPerLine = 16;
constexpr size_t kSecondHalfColumn = 26;  // 8 × "XX " and two blanks
constexpr size_t kCharacterColumn = 60;
}  // namespace

std::string FormatHexDumpLine(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (bytes == nullptr) count = 0;
  if (count > kBytesPerLine) count = kBytesPerLine;
  std::string line(kCharacterColumn + count, ' ');
  for (size_t i = 0; i < count; ++i) {
    const size_t column = i < 8 ? i * 3 : kSecondHalfColumn + (i - 8) * 3;
    line[column] = kDigits[bytes[i] >> 4];
    line[column + 1] = kDigits[bytes[i] & 0x0F];
    line[kCharacterColumn + i] = (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? static_cast<char>(bytes[i]) : ' ';
  }
  return line;
}

void DebugLogHexDump(const char* tag, const void* bytes, size_t count) {
  if (!DebugLogOn()) return;
  if (bytes == nullptr) count = 0;
  char header[64];
  std::snprintf(header, sizeof header, "Packet Length is %u bytes", static_cast<unsigned>(count));
  WriteDebugLog(tag, header);
  const auto* data = static_cast<const unsigned char*>(bytes);
  for (size_t offset = 0; offset < count; offset += kBytesPerLine) {
    const size_t lineCount = count - offset < kBytesPerLine ? count - offset : kBytesPerLine;
    WriteDebugLog(tag, FormatHexDumpLine(data + offset, lineCount).c_str());
  }
}
