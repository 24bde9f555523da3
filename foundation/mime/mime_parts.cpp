// MIME boundary lines and the readers that write one section of a multipart file (Base64,
// quoted-printable or plain) up to the next boundary line.
//
// Subtle: the position is taken before every line, so a boundary line is "unread" by seeking
// back to its start; the input must therefore be a seekable file, not a pipe.
#include "foundation/mime/mime.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/file_retry.h"
#include "foundation/text/text_helpers.h"

namespace {

constexpr size_t kBase64LineLength = 250;
constexpr size_t kQuotedPrintableLineLength = 549;
constexpr size_t kCopiedLineLength = 2099;

// Line-by-line reading of one section. Next() gives the following line of the section;
// false at the end of the file or at a boundary line, which is left unread.
class SectionReader {
 public:
  SectionReader(int input, std::string_view boundary, size_t maxLineLength)
      : input_(input), boundary_(boundary), maxLineLength_(maxLineLength),
        line_(maxLineLength + 1, '\0') {}

  bool Next() {
    const off_t start = lseek(input_, 0, SEEK_CUR);
    if (!ReadFileLine(input_, line_.data(), line_.size())) return false;
    // A line of exactly the longest length comes back without its line end consumed; take
    // it here so it does not read as an extra empty line.
    if (std::strlen(line_.data()) == maxLineLength_) SkipLineEnd();
    if (IsMimeBoundaryLine(line_.data(), boundary_)) {
      if (start >= 0) lseek(input_, start, SEEK_SET);
      atBoundary_ = true;
      return false;
    }
    return true;
  }

  char* Line() { return line_.data(); }
  // The value the section readers return: false at a boundary, true at the end of the file.
  bool ReachedEnd() const { return !atBoundary_; }

 private:
  void SkipLineEnd() {
    const off_t at = lseek(input_, 0, SEEK_CUR);
    if (at < 0) return;
    char next[2];
    const ssize_t got = pread(input_, next, sizeof next, at);
    off_t skip = 0;
    if (got >= 1 && next[0] == '\n') skip = 1;
    else if (got >= 1 && next[0] == '\r') skip = (got == 2 && next[1] == '\n') ? 2 : 1;
    if (skip > 0) lseek(input_, at + skip, SEEK_SET);
  }

  int input_;
  std::string_view boundary_;
  size_t maxLineLength_;
  std::string line_;
  bool atBoundary_ = false;
};

// Writes to the output; reports the first failure of a section once and goes on reading,
// so the input still ends at the boundary.
class SectionWriter {
 public:
  SectionWriter(int output, const char* tag) : output_(output), tag_(tag) {}

  void Write(const char* data, size_t length) {
    if (failed_ || length == 0) return;
    if (!WriteFileWithRetry(output_, data, static_cast<unsigned>(length), nullptr)) {
      failed_ = true;
      WriteDebugLogF(tag_, "Error %d writing MIME part", errno);
    }
  }
  void Write(std::string_view text) { Write(text.data(), text.size()); }

 private:
  int output_;
  const char* tag_;
  bool failed_ = false;
};

bool StartsWithNoCaseView(std::string_view line, std::string_view boundary) {
  return !boundary.empty() && StartsWithNoCase(line, boundary);
}

}  // namespace

bool IsMimeBoundaryLine(std::string_view line, std::string_view boundary) {
  if (!StartsWithNoCaseView(line, boundary)) return false;
  std::string_view rest = line.substr(boundary.size());
  if (rest.substr(0, 2) == "--") rest.remove_prefix(2);
  for (char c : rest) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

bool IsMimeClosingBoundary(std::string_view line, std::string_view boundary) {
  return StartsWithNoCaseView(line, boundary) && line.substr(boundary.size(), 2) == "--";
}

bool Base64DecodeFilePart(int input, int output, std::string_view boundary) {
  SectionReader reader(input, boundary, kBase64LineLength);
  SectionWriter writer(output, "Base64DecodeFilePart");
  // Characters of an incomplete group carried from one line to the next (0 to 3).
  std::string pending;
  char decoded[kBase64LineLength + 8];
  while (reader.Next()) {
    for (const char* c = reader.Line(); *c != '\0'; ++c) {
      if (static_cast<unsigned char>(*c) > 0x20) pending += *c;
    }
    const size_t whole = pending.size() / 4 * 4;
    writer.Write(decoded, Base64DecodeBuffer(pending.data(), whole, decoded, sizeof decoded));
    pending.erase(0, whole);
  }
  // Unpadded text ends in a short group that still carries bytes.
  writer.Write(decoded, Base64DecodeBuffer(pending.data(), pending.size(), decoded, sizeof decoded));
  return reader.ReachedEnd();
}

bool QuotedPrintableDecodeFilePart(int input, int output, std::string_view boundary) {
  SectionReader reader(input, boundary, kQuotedPrintableLineLength);
  SectionWriter writer(output, "QuotedPrintableDecodeFilePart");
  while (reader.Next()) {
    char* line = reader.Line();
    size_t length = std::strlen(line);
    const bool softBreak = length > 0 && line[length - 1] == '=';
    if (softBreak) line[--length] = '\0';
    if (line[0] == '.' && line[1] == '.') ++line;  // dot-stuffed mail text
    writer.Write(line, QuotedPrintableDecode(line));
    if (!softBreak) writer.Write("\r\n");
  }
  return reader.ReachedEnd();
}

bool CopyFilePart(int input, int output, std::string_view boundary) {
  SectionReader reader(input, boundary, kCopiedLineLength);
  SectionWriter writer(output, "CopyFilePart");
  while (reader.Next()) {
    writer.Write(reader.Line(), std::strlen(reader.Line()));
    writer.Write("\r\n");
  }
  return reader.ReachedEnd();
}
