// ParseMultipart: a multipart/form-data upload rewritten as a name=value form body, with the
// uploaded files saved in the private TEMP folder.
//
// Subtle: an upload's name comes from the client, so only its base name is used, and a base
// name that could leave the folder or confuse a reader ("", ".", "..", a control byte) is
// refused rather than repaired. Every upload gets a file of its own, created exclusively
// (a taken name is numbered), so two requests sending "pic.jpg" at once never write into or
// delete each other's file; the caller removes its request's files when the request ends.
// Field names are encoded like values (and "=" too), so a name can never end its pair early
// or start another. Part boundaries count only at the start of a line ("--" + boundary), so
// file data holding the boundary text mid-line stays data.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/files/file_names.h"
#include "foundation/files/file_retry.h"
#include "foundation/base/memory.h"
#include "foundation/http/server/request_params.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "foundation/files/unique_files.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr size_t kMaxBoundaryLength = 200;
constexpr size_t kMaxFieldNameLength = 200;
constexpr size_t kMaxUploadNameLength = 1024;
// Names tried for one upload: its own, then numbered ones that others may take first.
constexpr unsigned kUploadNameAttempts = 2 * kMaxUniqueFileNumber;
// Largest single write of an upload.
constexpr size_t kWriteBlock = 1 << 20;

const char kTag[] = "ParseMultipart";

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

// Offset just after the first LF, optional CR, LF; npos when the header has not ended.
size_t FindHeaderBlockEnd(std::string_view text) {
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    size_t next = at + 1;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') return next + 1;
  }
  return std::string_view::npos;
}

// Case-insensitive search within a view (the view may hold zero bytes).
size_t FindNoCaseIn(std::string_view text, std::string_view pattern, size_t from = 0) {
  if (pattern.empty()) return from <= text.size() ? from : std::string_view::npos;
  // Compared whole only where the first character matches: every request's headers are
  // looked through, and most positions fail on their first byte.
  const char first = CharToLower(pattern.front());
  for (size_t at = from; at + pattern.size() <= text.size(); ++at) {
    if (CharToLower(text[at]) == first && StartsWithNoCase(text.substr(at), pattern)) return at;
  }
  return std::string_view::npos;
}

// How far a header parameter value reaches.
enum class ValueEnd {
  kControl,   // the first control character
  kLineEnd,   // the end of the line: control bytes inside stay, for the caller to refuse
};

// A header parameter value ("boundary=", "name=", "filename="): without a leading double
// quote, up to a double quote or the end chosen; an unquoted value also ends at ";" or a
// blank. At most maxLength characters.
std::string ReadParameterValue(std::string_view text, size_t start, size_t maxLength,
                               ValueEnd valueEnd = ValueEnd::kControl) {
  bool quoted = false;
  if (start < text.size() && text[start] == '"') {
    quoted = true;
    ++start;
  }
  size_t end = start;
  while (end < text.size() && end - start < maxLength) {
    const char c = text[end];
    if (c == '"' || c == '\r' || c == '\n') break;
    if (valueEnd == ValueEnd::kControl && IsControl(c)) break;
    if (!quoted && (c == ';' || c == ' ')) break;
    ++end;
  }
  return std::string(text.substr(start, end - start));
}

// The value of key ("name=") in a part's headers, where key stands as a word of its own (so
// "name=" is not found inside "filename=").
std::optional<std::string> FindHeaderParameter(std::string_view headers, std::string_view key,
                                               size_t maxLength,
                                               ValueEnd valueEnd = ValueEnd::kControl) {
  for (size_t at = FindNoCaseIn(headers, key); at != std::string_view::npos;
       at = FindNoCaseIn(headers, key, at + 1)) {
    const char before = at == 0 ? ' ' : headers[at - 1];
    if (before == ' ' || before == '\t' || before == ';' || IsControl(before)) {
      return ReadParameterValue(headers, at + key.size(), maxLength, valueEnd);
    }
  }
  return std::nullopt;
}

// One part of the form.
struct FormPart {
  std::string_view headers;
  std::string_view content;
};

// Offset of the next delimiter ("--" + boundary at the start of a line) at or after from.
size_t FindDelimiter(std::string_view body, std::string_view delimiter, size_t from) {
  for (size_t at = body.find(delimiter, from); at != std::string_view::npos;
       at = body.find(delimiter, at + 1)) {
    if (at == 0 || body[at - 1] == '\n') return at;
  }
  return std::string_view::npos;
}

// Splits the body into its complete parts. A part begins on the line after a delimiter, its
// headers end at its first empty line, and its content ends before the CR LF in front of the
// next delimiter. The closing delimiter ("--" after the boundary) ends the walk.
std::vector<FormPart> SplitParts(std::string_view body, const std::string& boundary) {
  std::vector<FormPart> parts;
  const std::string delimiter = "--" + boundary;
  size_t at = FindDelimiter(body, delimiter, 0);
  while (at != std::string_view::npos) {
    size_t start = at + delimiter.size();
    if (body.substr(start, 2) == "--") break;
    start = body.find('\n', start);
    if (start == std::string_view::npos) break;
    ++start;
    const size_t next = FindDelimiter(body, delimiter, start);
    if (next == std::string_view::npos) break;  // no end: an incomplete part is dropped
    size_t end = next;
    if (end > start && body[end - 1] == '\n') --end;
    if (end > start && body[end - 1] == '\r') --end;
    const std::string_view part = body.substr(start, end - start);
    // Headers end at the first empty line.
    size_t lineStart = 0;
    while (lineStart < part.size()) {
      const size_t lineEnd = part.find('\n', lineStart);
      if (lineEnd == std::string_view::npos) break;
      std::string_view line = part.substr(lineStart, lineEnd - lineStart);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) {
        parts.push_back({part.substr(0, lineStart), part.substr(lineEnd + 1)});
        break;
      }
      lineStart = lineEnd + 1;
    }
    at = next;
  }
  return parts;
}

// Creates the upload's file exclusively under path, or when that name is taken under the
// first free numbered form of it; path becomes the name used. The descriptor, or an invalid
// one when no name could be had.
UniqueFd CreateUploadFile(std::string* path) {
  const std::string wanted = *path;
  for (unsigned attempt = 0; attempt < kUploadNameAttempts; ++attempt) {
    UniqueFd fd(open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660));
    if (fd.Valid() || errno != EEXIST) return fd;
    // Numbered from the client's name each time: another request may have taken the
    // number found a moment ago.
    std::vector<char> numbered(wanted.size() + 16, '\0');
    std::memcpy(numbered.data(), wanted.data(), wanted.size());
    if (!MakeUniqueFileName(numbered.data(), numbered.size())) break;
    *path = numbered.data();
  }
  errno = EEXIST;
  return UniqueFd();
}

// Writes one upload into a new file of the TEMP folder; the name it was saved under, or
// nothing. The saved path is added to savedUploads (when given).
std::optional<std::string> SaveUpload(const std::string& fileName, std::string_view content,
                                      std::vector<std::string>* savedUploads) {
  std::string path = PrivateDataDirectory() + "TEMP/" + fileName;
  if (!CreateDirectoryPath(path)) {
    WriteDebugLogF(kTag, "Unable to create the folder for %s", path.c_str());
    return std::nullopt;
  }
  UniqueFd file = CreateUploadFile(&path);
  if (!file.Valid()) {
    WriteDebugLogF(kTag, "Unable to create %s (error %d)", path.c_str(), errno);
    return std::nullopt;
  }
  for (size_t done = 0; done < content.size();) {
    const size_t block = content.size() - done < kWriteBlock ? content.size() - done : kWriteBlock;
    if (!WriteFileWithRetry(file.Get(), content.data() + done, static_cast<unsigned>(block),
                            nullptr)) {
      WriteDebugLogF(kTag, "Unable to write %s (error %d)", path.c_str(), errno);
      file.Reset();
      unlink(path.c_str());
      return std::nullopt;
    }
    done += block;
  }
  file.Reset();
  if (savedUploads != nullptr) savedUploads->push_back(path);
  return GetFileNameFromPath(path);
}

// Field names are written as values are, and "=" as well: unencoded, a name such as
// "x&SMSCRoute" or "SMSCRoute=evil" would add a parameter of its own.
void AppendFieldName(std::string& out, std::string_view name) {
  for (const char c : name) {
    if (c == '=') {
      out += "%3D";
    } else {
      AppendURLEncoded(out, std::string_view(&c, 1));
    }
  }
}

// The value a part contributes to the new body, or nothing when its field is left out.
std::optional<std::string> PartValue(const FormPart& part, std::vector<std::string>* savedUploads) {
  const auto upload =
      FindHeaderParameter(part.headers, "filename=", kMaxUploadNameLength, ValueEnd::kLineEnd);
  if (!upload || upload->empty()) {
    std::string_view content = part.content;
    while (!content.empty() && static_cast<unsigned char>(content.front()) <= 0x20) {
      content.remove_prefix(1);
    }
    return std::string(content);
  }
  const std::string fileName = GetFileNameFromPath(*upload);
  if (!IsSafeNameComponent(fileName) || fileName.find('\x7F') != std::string::npos) {
    WriteDebugLogF(kTag, "Upload not saved, unusable file name:  %s", upload->c_str());
    return std::nullopt;
  }
  return SaveUpload(fileName, part.content, savedUploads);
}

std::optional<std::string> RewriteRequest(std::string_view request,
                                          std::vector<std::string>* savedUploads) {
  if (!IsMultipartFormRequest(request)) return std::nullopt;
  const size_t headerEnd = FindHeaderBlockEnd(request);
  const std::string_view headers = request.substr(0, headerEnd);
  const size_t boundaryKey = FindNoCaseIn(headers, "boundary=");
  if (boundaryKey == std::string_view::npos) return std::nullopt;
  const std::string boundary = ReadParameterValue(
      headers, boundaryKey + std::strlen("boundary="), kMaxBoundaryLength);
  if (boundary.empty()) return std::nullopt;

  size_t bodyStart = headerEnd;
  while (bodyStart < request.size() && static_cast<unsigned char>(request[bodyStart]) <= 0x20) {
    ++bodyStart;
  }
  std::string rewritten(headers);
  for (const FormPart& part : SplitParts(request.substr(bodyStart), boundary)) {
    const auto name = FindHeaderParameter(part.headers, "name=", kMaxFieldNameLength);
    if (name) WriteDebugLog("name", name->c_str());
    const auto value = PartValue(part, savedUploads);
    if (!name || name->empty() || !value) continue;
    AppendFieldName(rewritten, *name);
    rewritten += '=';
    AppendURLEncoded(rewritten, *value);
    rewritten += '&';
  }
  return rewritten;
}

}  // namespace

bool IsMultipartFormRequest(std::string_view request) {
  const size_t headerEnd = FindHeaderBlockEnd(request);
  if (headerEnd == std::string_view::npos) return false;
  const std::string_view headers = request.substr(0, headerEnd);
  return FindNoCaseIn(headers, "multipart/form-data") != std::string_view::npos ||
         FindNoCaseIn(headers, "multipart\\form-data") != std::string_view::npos;
}

char* ParseMultipart(const char* request, size_t length, size_t* newLength,
                     std::vector<std::string>* savedUploads) {
  if (request == nullptr) return nullptr;
  try {
    const auto rewritten = RewriteRequest(std::string_view(request, length), savedUploads);
    if (!rewritten) return nullptr;
    char* block = static_cast<char*>(GWmalloc(rewritten->size() + 1));
    if (block == nullptr) {
      WriteDebugLogF(kTag, "Unable to allocate %zu bytes", rewritten->size() + 1);
      return nullptr;
    }
    std::memcpy(block, rewritten->data(), rewritten->size());
    block[rewritten->size()] = '\0';
    if (newLength != nullptr) *newLength = rewritten->size();
    WriteDebugLog(kTag, block);
    return block;
  } catch (const std::bad_alloc&) {
    WriteDebugLog(kTag, "Out of memory");
    return nullptr;
  }
}
