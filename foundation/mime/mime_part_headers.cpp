// The header lines of one MIME part read into its record, and the part's safe file name.
#include "foundation/mime/mime_part_headers.h"

#include <cstring>

#include "foundation/text/text_helpers.h"

namespace {

constexpr size_t kTypeMax = 249;
constexpr size_t kShortMax = 149;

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

void ReadContentType(std::string_view line, MimePartHeaders* part) {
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
void ReadContentTypeParameters(std::string_view line, MimePartHeaders* part) {
  std::string value;
  if (FindParameter(line, "boundary", &value) && !value.empty()) {
    part->boundary = Cut("--" + value, kShortMax);
  }
  if (FindParameter(line, "charset", &value)) part->charset = Cut(CleanValue(value), kShortMax);
  if (FindParameter(line, "name", &value) && !value.empty()) part->name = Cut(value, kShortMax);
}

void ReadDispositionParameters(std::string_view line, MimePartHeaders* part) {
  std::string value;
  if (FindParameter(line, "filename", &value) && !value.empty()) part->name = Cut(value, kShortMax);
}

bool StartsWithHttpScheme(std::string_view value) {
  return StartsWithNoCase(value, "http://") || StartsWithNoCase(value, "https://");
}

// A Content-location names the part: a relative reference up to the first character that
// cannot stand in a name; an http(s) URL only by its last segment, and only when no other
// header named the part.
void ReadContentLocation(std::string_view line, MimePartHeaders* part) {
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

void ReadContentId(std::string_view line, MimePartHeaders* part) {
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

}  // namespace

void MimePartHeaderReader::Line(std::string_view text) {
  if (text.empty()) return;
  if (IsBlank(text.front())) {
    if (last_ == Kind::kContentType) ReadContentTypeParameters(text, &headers_);
    if (last_ == Kind::kDisposition) ReadDispositionParameters(text, &headers_);
    return;
  }
  last_ = Kind::kOther;
  if (StartsWithNoCase(text, "Content-Type:")) {
    last_ = Kind::kContentType;
    ReadContentType(text, &headers_);
    ReadContentTypeParameters(HeaderValue(text, std::strlen("Content-Type:")), &headers_);
  } else if (StartsWithNoCase(text, "Content-disposition:")) {
    last_ = Kind::kDisposition;
    ReadDispositionParameters(HeaderValue(text, std::strlen("Content-disposition:")), &headers_);
  } else if (StartsWithNoCase(text, "Content-Transfer-Encoding:")) {
    headers_.transferEncoding =
        Cut(CleanValue(HeaderValue(text, std::strlen("Content-Transfer-Encoding:"))), kTypeMax);
  } else if (StartsWithNoCase(text, "Content-location:")) {
    ReadContentLocation(text, &headers_);
  } else if (StartsWithNoCase(text, "Content-ID:")) {
    ReadContentId(text, &headers_);
  }
}

MimePartHeaders MimePartHeaderReader::Finish() {
  MimePartHeaders headers = std::move(headers_);
  headers.name = SafePartName(headers.name);
  if (headers.name.empty() && !headers.contentId.empty()) headers.name = SafePartName(headers.contentId);
  headers_ = MimePartHeaders();
  last_ = Kind::kNone;
  return headers;
}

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
