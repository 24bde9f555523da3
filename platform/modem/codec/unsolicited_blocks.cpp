// Unsolicited block scanner.
#include "platform/modem/codec/unsolicited_blocks.h"

#include <cctype>

#include "platform/modem/codec/pdu_fields.h"

namespace modem {

namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Index just past the line end that starts at position (CR or LF, then one more CR or LF
// when present), or npos when no line end has arrived at or after position.
size_t PastLineEnd(std::string_view text, size_t position) {
  const size_t at = text.find_first_of("\r\n", position);
  if (at == kNone) return kNone;
  return at + 1 < text.size() && IsLineEnd(text[at + 1]) ? at + 2 : at + 1;
}

bool StartsNoCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

// Header line plus the next line.
void EndAfterNextLine(std::string_view text, size_t bodyStart, UnsolicitedBlock* block) {
  if (bodyStart >= text.size()) return;  // the next line has not started yet
  const size_t end = PastLineEnd(text, bodyStart);
  if (end == kNone) return;
  block->complete = true;
  block->end = end;
}

void ParseMessage(std::string_view text, size_t headerEnd, UnsolicitedBlock* block) {
  const size_t lineEnd = text.find_first_of("\r\n");
  const std::string_view header = text.substr(0, lineEnd);
  const size_t comma = header.find(',');
  if (block->commas >= 3 || comma == kNone) {
    EndAfterNextLine(text, headerEnd, block);
    return;
  }
  size_t i = comma + 1;
  while (i < header.size() && header[i] == ' ') ++i;
  size_t length = 0;
  while (i < header.size() && header[i] >= '0' && header[i] <= '9' && length < 100000)
    length = length * 10 + static_cast<size_t>(header[i++] - '0');
  if (length == 0) {
    EndAfterNextLine(text, headerEnd, block);
    return;
  }
  // The SMSC length octet, then that many octets more than the TPDU length.
  if (text.size() < headerEnd + 2) return;
  if (!IsHexDigit(text[headerEnd]) || !IsHexDigit(text[headerEnd + 1])) {
    block->complete = true;  // not a PDU: the block is its header, the reader drops it
    block->end = headerEnd;
    return;
  }
  const size_t smscLength = static_cast<size_t>(std::stoul(std::string(text.substr(headerEnd, 2)), nullptr, 16));
  const size_t digits = 2 * (length + smscLength);
  size_t at = headerEnd + 2;
  const size_t wanted = at + digits;
  while (at < text.size() && at < wanted) {
    if (!IsHexDigit(text[at])) {
      block->complete = true;  // ends early: the decoder will find it truncated
      block->end = at;
      return;
    }
    ++at;
  }
  if (at < wanted) return;
  block->complete = true;
  block->end = wanted;
}

void ParseStatusReport(std::string_view text, size_t headerEnd, UnsolicitedBlock* block) {
  size_t i = 5;  // past "+CDS:"
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '0' && text[i] <= '9'))) ++i;
  if (i >= text.size()) return;
  if (text[i] == ',') {
    if (headerEnd == kNone) return;
    block->complete = true;
    block->end = headerEnd;
    return;
  }
  if (!IsLineEnd(text[i]) || headerEnd == kNone || headerEnd >= text.size()) return;
  if (!IsHexDigit(text[headerEnd])) {
    block->complete = true;  // not a PDU: the block is its header, the reader drops it
    block->end = headerEnd;
    return;
  }
  const size_t end = PastLineEnd(text, headerEnd);
  if (end == kNone) return;
  block->complete = true;
  block->end = end;
}

}  // namespace

UnsolicitedBlock ParseUnsolicitedCMTorCDS(std::string_view text) {
  UnsolicitedBlock block;
  block.start = 0;
  block.kind = StartsNoCase(text, 0, "+CDS:") ? UnsolicitedKind::kStatusReport : UnsolicitedKind::kMessage;
  const size_t lineEnd = text.find_first_of("\r\n");
  for (size_t i = 0; i < text.size() && i < lineEnd; ++i) block.commas += text[i] == ',';
  const size_t headerEnd = lineEnd == kNone ? kNone : PastLineEnd(text, lineEnd);
  if (block.kind == UnsolicitedKind::kStatusReport) {
    ParseStatusReport(text, headerEnd, &block);
  } else if (headerEnd != kNone) {
    ParseMessage(text, headerEnd, &block);
  }
  block.bodyStart = headerEnd == kNone ? text.size() : headerEnd;
  return block;
}

UnsolicitedBlock FindUnsolicitedBlock(std::string_view buffer) {
  for (size_t i = 0; i + 5 <= buffer.size(); ++i) {
    if (buffer[i] != '+') continue;
    if (StartsNoCase(buffer, i, "+CMT:") || StartsNoCase(buffer, i, "+CDS:")) {
      UnsolicitedBlock block = ParseUnsolicitedCMTorCDS(buffer.substr(i));
      block.start = i;
      block.end += i;
      block.bodyStart += i;
      return block;
    }
  }
  return UnsolicitedBlock{};
}

}  // namespace modem
