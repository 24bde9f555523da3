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
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"

namespace {

constexpr const char* kTag = "ParseAttachmentsFromInboundMessage";
constexpr size_t kLineSize = 1024;  // lines of up to 1023 characters
constexpr size_t kTypeMax = 249;
constexpr size_t kShortMax = 149;
constexpr size_t kEmptyTextMax = 16;
constexpr unsigned kGeneratedNameAttempts = 100;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

// The value of the parameter `name` (any case) in a header line: the name must stand at the
// line's start or after a blank, tab or ';', then optional blanks, '=', optional blanks and an
// optional double quote. A quoted value runs to the next double quote, an unquoted one to a
// blank, control character, ';' or double quote. False when the parameter is not there.
bool FindParameter(std::string_view line, std::string_view name, std::string* value) {
  for (size_t at = 0; at + name.size() <= line.size(); ++at) {
    if (at > 0 && !IsBlank(line[at - 1]) && line[at - 1] != ';') continue;
    if (!StartsWithNoCase(line.substr(at), name)) continue;
    size_t i = at + name.size();
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') continue;
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    value->clear();
    if (i < line.size() && line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) value->push_back(line[i]);
    } else {
      for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == ';' || c == '"' || IsControl(static_cast<unsigned char>(c))) break;
        value->push_back(c);
      }
    }
    return true;
  }
  return false;
}

// The text after "Name:" with leading blanks skipped.
std::string_view HeaderValue(std::string_view line, size_t nameLength) {
  std::string_view value = line.substr(nameLength);
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  return value;
}

// A header value that goes into a summary line: no control bytes, trailing blanks dropped.
std::string CleanValue(std::string_view value) {
  std::string clean;
  for (char c : value) {
    if (!IsControl(static_cast<unsigned char>(c))) clean.push_back(c);
  }
  while (!clean.empty() && clean.back() == ' ') clean.pop_back();
  return clean;
}

// The headers of one part, reset for every part.
struct PartHeaders {
  std::string contentType = "text/plain";
  std::string boundary;  // "--" + the nested boundary, "" when not a multipart
  std::string name;
  std::string charset;
  std::string transferEncoding;
  std::string contentId;
};

enum class HeaderKind { kNone, kContentType, kDisposition, kOther };

void ReadContentType(std::string_view line, PartHeaders* part) {
  const std::string_view value = HeaderValue(line, std::strlen("Content-Type:"));
  std::string type;
  if (!value.empty() && value.front() == '"') {
    for (size_t i = 1; i < value.size() && value[i] != '"'; ++i) type.push_back(value[i]);
  } else {
    for (char c : value) {
      if (c == ' ' || c == ';' || IsControl(static_cast<unsigned char>(c))) break;
      type.push_back(c);
    }
  }
  type = CleanValue(type);
  if (!type.empty()) part->contentType = Cut(type, kTypeMax);
}

// Parameters that Content-Type carries on its first line and its continuation lines.
void ReadContentTypeParameters(std::string_view line, PartHeaders* part) {
  std::string value;
  if (FindParameter(line, "boundary", &value) && !value.empty()) {
    part->boundary = Cut("--" + value, kShortMax);
  }
  if (FindParameter(line, "charset", &value)) part->charset = Cut(CleanValue(value), kShortMax);
  if (FindParameter(line, "name", &value) && !value.empty()) part->name = Cut(value, kShortMax);
}

void ReadDispositionParameters(std::string_view line, PartHeaders* part) {
  std::string value;
  if (FindParameter(line, "filename", &value) && !value.empty()) part->name = Cut(value, kShortMax);
}

bool StartsWithHttpScheme(std::string_view value) {
  return StartsWithNoCase(value, "http://") || StartsWithNoCase(value, "https://");
}

// A Content-location names the part: a relative reference up to the first character that
// cannot stand in a name; an http(s) URL only by its last segment, and only when no other
// header named the part.
void ReadContentLocation(std::string_view line, PartHeaders* part) {
  std::string_view value = HeaderValue(line, std::strlen("Content-location:"));
  if (StartsWithHttpScheme(value)) {
    if (!part->name.empty()) return;
    const size_t slash = value.find_last_of("/\\");
    part->name = Cut(CleanValue(value.substr(slash + 1)), kShortMax);
    return;
  }
  bool quoted = false;
  if (!value.empty() && value.front() == '"') {
    quoted = true;
    value.remove_prefix(1);
  }
  std::string name;
  for (char c : value) {
    if ((c == ';' && !quoted) || std::strchr("?:*><\"", c) != nullptr ||
        IsControl(static_cast<unsigned char>(c))) {
      break;
    }
    name.push_back(c);
  }
  while (!name.empty() && IsBlank(name.back())) name.pop_back();
  if (!name.empty()) part->name = Cut(name, kShortMax);
}

void ReadContentId(std::string_view line, PartHeaders* part) {
  std::string id = CleanValue(HeaderValue(line, std::strlen("Content-ID:")));
  if (!id.empty() && id.front() == '<') id.erase(0, 1);
  if (!id.empty() && id.back() == '>') id.pop_back();
  part->contentId = Cut(id, kShortMax);
}

// A name that is safe as one file name in the part folder and as the path field of a summary
// line, or "" when nothing usable is left.
std::string SafePartName(std::string_view name) {
  std::string safe = SanitizeFileName(name);
  for (char& c : safe) {
    if (IsControl(static_cast<unsigned char>(c)) || c == ';' || c == '"') c = '-';
  }
  while (!safe.empty() && IsBlank(safe.back())) safe.pop_back();
  if (safe == "." || safe == "..") return "";
  return safe;
}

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
void ReadPartHeaders(int source, std::string_view boundary, PartHeaders* part) {
  char line[kLineSize];
  HeaderKind last = HeaderKind::kNone;
  for (;;) {
    const off_t start = lseek(source, 0, SEEK_CUR);
    if (!ReadSplitterLine(source, line)) return;
    const std::string_view text(line);
    if (text.empty()) return;
    if (IsMimeBoundaryLine(text, boundary)) {
      if (start >= 0) lseek(source, start, SEEK_SET);
      return;
    }
    if (IsBlank(text.front())) {
      if (last == HeaderKind::kContentType) ReadContentTypeParameters(text, part);
      if (last == HeaderKind::kDisposition) ReadDispositionParameters(text, part);
      continue;
    }
    last = HeaderKind::kOther;
    if (StartsWithNoCase(text, "Content-Type:")) {
      last = HeaderKind::kContentType;
      ReadContentType(text, part);
      ReadContentTypeParameters(HeaderValue(text, std::strlen("Content-Type:")), part);
    } else if (StartsWithNoCase(text, "Content-disposition:")) {
      last = HeaderKind::kDisposition;
      ReadDispositionParameters(HeaderValue(text, std::strlen("Content-disposition:")), part);
    } else if (StartsWithNoCase(text, "Content-Transfer-Encoding:")) {
      part->transferEncoding =
          Cut(CleanValue(HeaderValue(text, std::strlen("Content-Transfer-Encoding:"))), kTypeMax);
    } else if (StartsWithNoCase(text, "Content-location:")) {
      ReadContentLocation(text, part);
    } else if (StartsWithNoCase(text, "Content-ID:")) {
      ReadContentId(text, part);
    }
  }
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
  while (!encoding.empty() && IsBlank(encoding.front())) encoding.remove_prefix(1);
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

    PartHeaders part;
    ReadPartHeaders(context.source, boundary, &part);
    part.name = SafePartName(part.name);
    if (part.name.empty() && !part.contentId.empty()) part.name = SafePartName(part.contentId);

    if (!part.boundary.empty() && depth < kMaxMimeNesting) {
      count += SplitSection(context, part.boundary, depth + 1);
      continue;
    }
    if (StorePart(context, boundary, part)) ++count;
  }
}

}  // namespace

void SanitizeFileName(char* text) {
  for (char* c = text; *c != '\0'; ++c) {
    if (std::strchr("?*:/\\|><", *c) != nullptr) *c = '-';
  }
}

std::string SanitizeFileName(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    if (c != '\0' && std::strchr("?*:/\\|><", c) != nullptr) c = '-';
  }
  return clean;
}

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
