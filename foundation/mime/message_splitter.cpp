// The MIME splitter: part headers, the part's file name, the decoded body and its summary.
#include "foundation/mime/message_splitter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/charset/charset_to_utf8.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/content_types.h"
#include "foundation/mime/mime.h"
#include "foundation/mime/mime_part_headers.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"

namespace {

using PartHeaders = MimePartHeaders;

constexpr const char* kTag = "ParseAttachmentsFromInboundMessage";
constexpr size_t kLineSize = 1024;  // lines of up to 1023 characters
constexpr size_t kEmptyTextMax = 16;
constexpr unsigned kGeneratedNameAttempts = 100;

// Everything one split needs besides the section being read.
struct SplitContext {
  int source;
  std::string folder;      // base folder + part folder + "/"
  std::string partFolder;  // as given, for the summary lines
  int summary;
  bool folderMade = false;
};

// ReadFileLine, except that a line of exactly the longest length has its line end taken too,
// so it does not read as an extra empty line (which would end a part's headers early).
bool ReadSplitterLine(int source, char* line) {
  if (!ReadFileLine(source, line, kLineSize)) return false;
  if (std::strlen(line) != kLineSize - 1) return true;
  const off_t at = lseek(source, 0, SEEK_CUR);
  char next[2];
  const ssize_t got = at < 0 ? -1 : pread(source, next, sizeof next, at);
  off_t skip = 0;
  if (got >= 1 && next[0] == '\n') skip = 1;
  else if (got >= 1 && next[0] == '\r') skip = (got == 2 && next[1] == '\n') ? 2 : 1;
  if (skip > 0) lseek(source, at + skip, SEEK_SET);
  return true;
}

// Reads the part's header lines up to an empty line; a boundary line that ends them instead
// is left unread, so it ends the (empty) body too.
PartHeaders ReadPartHeaders(int source, std::string_view boundary) {
  char line[kLineSize];
  MimePartHeaderReader reader;
  for (;;) {
    const off_t start = lseek(source, 0, SEEK_CUR);
    if (!ReadSplitterLine(source, line)) break;
    const std::string_view text(line);
    if (text.empty()) break;
    if (IsMimeBoundaryLine(text, boundary)) {
      if (start >= 0) lseek(source, start, SEEK_SET);
      break;
    }
    reader.Line(text);
  }
  return reader.Finish();
}

// Creates the part's file: under its own name when that is free, else under eight hex digits
// of a random number and the type's extension. The file is published when closed.
bool CreatePartFile(SplitContext& context, const PartHeaders& part, std::string* fileName,
                    SharedFile* file) {
  if (!context.folderMade && !CreateDirectoryPath(context.folder)) {
    WriteDebugLogF(kTag, "Error %d creating folder %s", errno, context.folder.c_str());
    return false;
  }
  context.folderMade = true;
  if (!part.name.empty()) {
    *fileName = part.name;
    if (CreateNewUniqueFile(context.folder + *fileName, file) == FileStatus::kOk) return true;
  }
  const std::string extension = ExtensionForContentType(part.contentType);
  for (unsigned attempt = 0; attempt < kGeneratedNameAttempts; ++attempt) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", GetNextRandomId());
    *fileName = hex + extension;
    const FileStatus status = CreateNewUniqueFile(context.folder + *fileName, file);
    if (status == FileStatus::kOk) return true;
    if (status != FileStatus::kExists) break;
  }
  WriteDebugLogF(kTag, "Error %d creating a file for a %s part in %s", errno,
                 part.contentType.c_str(), context.folder.c_str());
  return false;
}

// Writes the body up to the next boundary line (left unread) in its transfer encoding.
void WritePartBody(int source, int output, std::string_view boundary, const PartHeaders& part) {
  std::string_view encoding = part.transferEncoding;
  while (!encoding.empty() && (encoding.front() == ' ' || encoding.front() == '\t')) encoding.remove_prefix(1);
  if (StartsWithNoCase(encoding, "base64")) {
    Base64DecodeFilePart(source, output, boundary);
  } else if (StartsWithNoCase(encoding, "quoted-printable")) {
    QuotedPrintableDecodeFilePart(source, output, boundary);
  } else {
    CopyFilePart(source, output, boundary);
  }
}

// A text/plain part of a few blanks and line ends that phones add after the real parts.
bool IsEmptyTextPart(int file, const PartHeaders& part) {
  if (!EqualsNoCase(part.contentType, "text/plain")) return false;
  char bytes[kEmptyTextMax + 1];
  const ssize_t got = pread(file, bytes, sizeof bytes, 0);
  if (got < 0 || static_cast<size_t>(got) > kEmptyTextMax) return false;
  for (ssize_t i = 0; i < got; ++i) {
    if (static_cast<unsigned char>(bytes[i]) > 0x20) return false;
  }
  return true;
}

// A text part in another charset is stored in UTF-8 (and then recorded as such). A text the
// converter leaves alone (unknown charset, too long) keeps its bytes and its declared charset.
void ConvertTextPart(int file, PartHeaders* part) {
  if (part->charset.empty() || EqualsNoCase(part->charset, "utf-8") ||
      !StartsWithNoCase(part->contentType, "text/")) {
    return;
  }
  std::string text;
  if (!ReadWholeFileContents(file, &text)) return;
  std::string charset = part->charset;
  if (!ConvertCharsetToUTF8(&charset, &text)) return;
  if (ftruncate(file, 0) != 0 || lseek(file, 0, SEEK_SET) != 0 || !WriteFully(file, text.data(), text.size())) {
    WriteDebugLogF(kTag, "Error %d writing the converted %s part", errno, part->contentType.c_str());
    return;
  }
  part->charset = "utf-8";
}

void AppendSummary(const SplitContext& context, const std::string& fileName,
                   const PartHeaders& part) {
  std::string lines = "X-SarvoMMS-Content-Location: " + context.partFolder + "/" + fileName +
                      ";" + part.contentType;
  if (!part.charset.empty()) lines += ";charset=" + part.charset;
  lines += "\r\n";
  if (!part.contentId.empty()) lines += "X-SarvoMMS-Content-ID: " + part.contentId + "\r\n";
  if (!WriteFully(context.summary, lines.data(), lines.size())) {
    WriteDebugLogF(kTag, "Error %d writing the summary line of %s", errno, fileName.c_str());
  }
}

// Stores one part whose headers have been read; true when it was kept.
bool StorePart(SplitContext& context, std::string_view boundary, PartHeaders part) {
  std::string fileName;
  SharedFile file;
  if (!CreatePartFile(context, part, &fileName, &file)) return false;
  WritePartBody(context.source, file.Fd(), boundary, part);
  if (IsEmptyTextPart(file.Fd(), part)) {
    file.Abandon();
    WriteDebugLog(kTag, "Skipping empty text/plain body part");
    return false;
  }
  ConvertTextPart(file.Fd(), &part);
  if (file.Close() != FileStatus::kOk) {
    WriteDebugLogF(kTag, "Error %d storing part file %s%s", errno, context.folder.c_str(),
                   fileName.c_str());
    return false;
  }
  AppendSummary(context, fileName, part);
  return true;
}

unsigned SplitSection(SplitContext& context, std::string_view boundary, unsigned depth) {
  unsigned count = 0;
  char line[kLineSize];
  for (;;) {
    // Up to this section's next boundary line; the end or the closing one ends the section.
    bool atBoundary = false;
    while (ReadSplitterLine(context.source, line)) {
      if (IsMimeBoundaryLine(line, boundary)) {
        atBoundary = true;
        break;
      }
    }
    if (!atBoundary || IsMimeClosingBoundary(line, boundary)) return count;

    const PartHeaders part = ReadPartHeaders(context.source, boundary);

    if (!part.boundary.empty() && depth < kMaxMimeNesting) {
      count += SplitSection(context, part.boundary, depth + 1);
      continue;
    }
    if (StorePart(context, boundary, part)) ++count;
  }
}

}  // namespace

unsigned ParseAttachmentsFromInboundMessage(int source, std::string_view boundary,
                                            std::string_view baseFolder,
                                            std::string_view partFolderName, int summaryFile) {
  if (boundary.empty()) return 0;
  SplitContext context;
  context.source = source;
  context.folder = std::string(baseFolder);
  if (!context.folder.empty() && context.folder.back() != '/') context.folder += '/';
  context.folder += std::string(partFolderName) + "/";
  context.partFolder = std::string(partFolderName);
  context.summary = summaryFile;
  return SplitSection(context, boundary, 1);
}
