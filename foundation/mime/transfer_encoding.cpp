// Transfer-encoding choice and the wrapped quoted-printable writers.
#include "foundation/mime/transfer_encoding.h"

#include "foundation/files/file_helpers.h"

namespace {

// Scans a body's bytes to pick its transfer encoding, and separately turns bytes into wrapped
// quoted-printable text. The choice encodes nothing itself. The string and file writers share one
// encoder and differ only in how it treats a leading dot. Line break insertion after tags stands
// apart from both and keeps no state.
constexpr unsigned kEnoughForBase64 = 20;
constexpr size_t kLongLine = 80;
constexpr unsigned kSoftBreakColumn = 78;

std::string QuotedPrintable(std::string_view bytes, bool encodeLeadingDot) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3 + 16);
  unsigned column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      out += "\r\n";
      column = 0;
      continue;
    }
    const bool plain = (c >= 0x20 && c <= 0x7F && c != '=') || c == 0x1B;
    // Column is also 0 after a soft break, so a dot that wrapping moves to the start of an output
    // line is encoded as "=2E" too.
    if (plain && !(encodeLeadingDot && c == '.' && column == 0)) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
    ++column;
    // Column counts input bytes, so "=3D" adds one. No soft break is put before a real line end or
    // after the last byte.
    if (column > kSoftBreakColumn && i + 1 < bytes.size()) {
      const char next = bytes[i + 1];
      if (next != '\0' && next != '\r' && next != '\n') {
        out += "=\r\n";
        column = 0;
      }
    }
  }
  return out;
}

}  // namespace

TransferEncoding ChooseTransferEncoding(std::string_view bytes, bool preferEightBit,
                                        bool quotedPrintableAllowed) {
  unsigned count = 0;
  size_t lineStart = 0;  // position after the last line break
  for (size_t i = 0; i < bytes.size() && count < kEnoughForBase64; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0 || (c == '.' && i == lineStart)) return TransferEncoding::kBase64;
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      ++i;
      lineStart = i + 1;
    } else if (c == '\r' || c == '\n' || c == '\t') {
      if (c != '\t') lineStart = i + 1;
      // Tabs, lone line ends and long lines only lift the count from 0 to 1, so they never add up
      // to base64. One tab and 19 high bytes do reach 20.
      if (count == 0) count = 1;
    } else if (c < 0x20 || c >= 0x80) {
      ++count;
    } else if (count == 0 && i - lineStart >= kLongLine) {
      count = 1;
    }
  }
  if (count == 0) return TransferEncoding::kNone;
  if (count >= kEnoughForBase64) return TransferEncoding::kBase64;
  if (preferEightBit && !quotedPrintableAllowed) return TransferEncoding::kNone;
  return TransferEncoding::kQuotedPrintable;
}

std::string QuotedPrintableEncodeWrapped(std::string_view bytes) { return QuotedPrintable(bytes, false); }

bool WriteQuotedPrintableToFile(std::string_view bytes, int file) {
  const std::string out = QuotedPrintable(bytes, true);
  return out.empty() || WriteFully(file, out.data(), out.size());
}

std::string InsertLineBreaksAfterTags(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] != '>') continue;
    // Each half of the pair is tested in turn, so ">" LF gains only the CR before the LF already
    // there.
    if (i + 1 < text.size() && text[i + 1] == '\r') out += text[++i];
    else out += '\r';
    if (i + 1 < text.size() && text[i + 1] == '\n') out += text[++i];
    else out += '\n';
  }
  return out;
}
