// The MIME-to-WSP conversion of mime_multipart.h.
//
// Subtle: every value read from the text is bounded to its line (a quote left open never
// swallows the next header) and cut at a zero byte, so no encoded text can hold the zero
// that ends it in WSP.
#include "relay/content/mime_multipart.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <iterator>
#include <vector>

#include "foundation/mime/mime.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/text/text_helpers.h"

namespace {

constexpr size_t kMaxValueLength = 250;
constexpr size_t kMaxBoundaryValue = 150;
constexpr size_t kMaxTransferEncoding = 149;
constexpr std::string_view kBogusBoundary = "---bogus-boundary---";

constexpr unsigned char kContentLocation = 0x8E;
constexpr unsigned char kXWapContentUri = 0xB0;
constexpr unsigned char kXWapInitiatorUri = 0xB1;
constexpr unsigned char kContentId = 0xC0;
constexpr unsigned char kCharsetParameter = 0x81;
constexpr unsigned char kNameParameter = 0x85;
constexpr unsigned char kFilenameParameter = 0x86;
constexpr unsigned char kTypeParameter = 0x89;
constexpr unsigned char kStartParameter = 0x8A;
constexpr unsigned char kMultipartMixed = 0xA3;
constexpr unsigned char kAnyContentType = 0x80;

// One trace line ("\r\n" ended), formatted only when someone takes it.
void Trace(const MimeLookups& lookups, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Trace(const MimeLookups& lookups, const char* format, ...) {
  if (lookups.trace == nullptr) return;
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  lookups.trace(line);
}

bool MimeMultipartIsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }

void AppendUintvar(uint32_t value, std::string* out) {
  unsigned char bytes[8];
  uint32_t length = 0;
  WSPEncodeUintvar(value, bytes, length);
  out->append(reinterpret_cast<const char*>(bytes), length);
}

void AppendInteger(uint32_t value, std::string* out) {
  unsigned char bytes[8];
  uint32_t length = 0;
  WSPEncodeInteger(value, bytes, length);
  out->append(reinterpret_cast<const char*>(bytes), length);
}

void AppendText(std::string_view text, std::string* out) {
  out->append(text);
  out->push_back('\0');
}

void AppendTypeCodeOrText(const MimeLookups& lookups, std::string_view type, std::string* out) {
  const unsigned code = lookups.wspCode(type);
  if (code <= 0x7F) {
    out->push_back(static_cast<char>(code | 0x80));
  } else {
    AppendText(type, out);
  }
}

size_t SkipControlAndBlanksAt(std::string_view text, size_t at) {
  while (at < text.size() && MimeMultipartIsBlankOrControl(text[at])) ++at;
  return at;
}

size_t SkipBlanksAt(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// A parameter value starting at *at (blanks before it skipped): quoted with " or ', or bare
// up to ";", a blank or a control byte. At most keep characters are kept; *at ends past the
// value and its closing quote.
std::string_view ReadParameterValue(std::string_view line, size_t* at, size_t keep) {
  size_t p = SkipBlanksAt(line, *at);
  char quote = 0;
  if (p < line.size() && (line[p] == '"' || line[p] == '\'')) quote = line[p++];
  const size_t start = p;
  size_t end = p;
  while (p < line.size()) {
    const char c = line[p];
    if (quote != 0 ? c == quote : (c == ';' || MimeMultipartIsBlankOrControl(c) || c == '"' || c == '\'')) {
      end = p;
      if (c == '"' || c == '\'') ++p;  // the closing quote is stepped over
      break;
    }
    end = ++p;
  }
  *at = p;
  std::string_view value = line.substr(start, end - start);
  return value.substr(0, keep);
}

// The value of a header line whose name (with its colon) is name: after blanks and control
// bytes, trailing ones cut.
bool MimeMultipartHeaderValue(std::string_view line, std::string_view name, std::string_view* value) {
  if (!StartsWithNoCase(line, name)) return false;
  std::string_view rest = line.substr(SkipControlAndBlanksAt(line, name.size()));
  while (!rest.empty() && MimeMultipartIsBlankOrControl(rest.back())) rest.remove_suffix(1);
  *value = rest;
  return true;
}

size_t FindNoCaseIn(std::string_view text, std::string_view pattern) {
  for (size_t at = 0; at + pattern.size() <= text.size(); ++at) {
    if (StartsWithNoCase(text.substr(at), pattern)) return at;
  }
  return std::string_view::npos;
}

uint64_t LeadingDecimal(std::string_view text) {
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// What the header lines of one entity say.
struct EntityHeaders {
  std::string partName;
  std::string mediaType;
  bool sawContentType = false;
  std::string transferEncoding;
  uint64_t contentLength = 0;
  std::string boundary;
  bool multipart = false;
  bool parameterEncoded = false;
  bool typeHasApplicationId = false;
  bool typeHasReplyToApplicationId = false;
  std::string contentType;  // without the value-length prefix
  std::string headers;
};

// What one parse may still build, shared by all of its entities, so that nesting cannot
// multiply it: the entries of the whole message, and the bytes of transfer-encoded multipart
// bodies held decoded at once (each while its entries are parsed).
struct ParseBudget {
  unsigned entriesLeft = kMaxMimeEntries;
  size_t decodedLeft = 0;
};

struct ParseContext {
  std::string_view replyToApplicationId;
  std::string_view applicationId;
  const MimeLookups* lookups;
  ParseBudget* budget;
};

void SetPartName(std::string_view name, EntityHeaders* entity) {
  if (entity->partName.empty()) entity->partName.assign(name.substr(0, kMaxValueLength));
}

// One content-type parameter at *at (just after its ";" and the blanks following it).
void ReadContentTypeParameter(const ParseContext& context, std::string_view value, size_t* at,
                              EntityHeaders* entity) {
  enum Kind { kBoundary, kCharset, kType, kName, kFilename, kStart, kApplicationId, kReplyTo, kNone };
  static constexpr std::string_view kNames[] = {"boundary", "charset", "type", "name", "filename", "start",
                                                "Application-ID", "Reply-To-Application-ID"};
  Kind kind = kNone;
  size_t p = *at;
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (!StartsWithNoCase(value.substr(p), kNames[i])) continue;
    const size_t equals = SkipBlanksAt(value, p + kNames[i].size());
    if (equals < value.size() && value[equals] == '=') {
      kind = static_cast<Kind>(i);
      p = equals + 1;
      break;
    }
  }
  if (kind == kNone) {
    // Any other parameter: its name and value (quotes honoured) are passed over.
    while (p < value.size() && value[p] != ';' && value[p] != '=') ++p;
    if (p < value.size() && value[p] == '=') {
      ++p;
      ReadParameterValue(value, &p, kMaxValueLength);
    }
    *at = p;
    return;
  }
  const std::string_view text = ReadParameterValue(value, &p, kind == kBoundary ? kMaxBoundaryValue : kMaxValueLength);
  *at = p;
  if (text.empty()) return;
  std::string& type = entity->contentType;
  static constexpr const char* kTraceFormats[] = {"boundary = %s\r\n", "charset=%s\r\n", "type=%s\r\n",
                                                  "name=%s\r\n",       "filename=%s\r\n", "start=%s\r\n"};
  if (kind < kApplicationId) Trace(*context.lookups, kTraceFormats[kind], std::string(text).c_str());
  switch (kind) {
    case kBoundary:
      entity->boundary = "--" + std::string(text);
      return;
    case kCharset: {
      const uint32_t mib = GetCharsetMIBenum(std::string(text).c_str());
      if (mib == 0) return;
      type.push_back(static_cast<char>(kCharsetParameter));
      AppendInteger(mib, &type);
      break;
    }
    case kType:
      type.push_back(static_cast<char>(kTypeParameter));
      AppendTypeCodeOrText(*context.lookups, text, &type);
      break;
    case kName:
      type.push_back(static_cast<char>(kNameParameter));
      AppendText(text, &type);
      SetPartName(text, entity);
      break;
    case kFilename:
      type.push_back(static_cast<char>(kFilenameParameter));
      AppendText(text, &type);
      break;
    case kStart:
      type.push_back(static_cast<char>(kStartParameter));
      AppendText(text, &type);
      break;
    case kApplicationId:
      AppendText("Application-ID", &type);
      AppendText(text, &type);
      entity->typeHasApplicationId = true;
      break;
    case kReplyTo:
      AppendText("Reply-To-Application-ID", &type);
      AppendText(text, &type);
      entity->typeHasReplyToApplicationId = true;
      break;
    case kNone:
      return;
  }
  entity->parameterEncoded = true;
}

// A "Content-Type:" value: each such line starts the content type afresh.
void ReadContentType(const ParseContext& context, std::string_view value, EntityHeaders* entity) {
  entity->sawContentType = true;
  entity->contentType.clear();
  entity->boundary.clear();
  entity->multipart = false;
  entity->parameterEncoded = false;
  entity->typeHasApplicationId = false;
  entity->typeHasReplyToApplicationId = false;

  size_t at = 0;
  std::string media(ReadParameterValue(value, &at, kMaxValueLength));
  if (media.empty()) media = "application/octet-stream";
  constexpr std::string_view kMultipart = "multipart/";
  if (StartsWithNoCase(media, kMultipart)) {
    media = "application/vnd.wap.multipart." + media.substr(kMultipart.size());
    entity->multipart = true;
  }
  entity->mediaType = media;
  Trace(*context.lookups, "Content type=%s\r\n", media.c_str());
  AppendTypeCodeOrText(*context.lookups, media, &entity->contentType);

  while (true) {
    at = SkipBlanksAt(value, at);
    if (at >= value.size() || value[at] != ';') break;
    at = SkipControlAndBlanksAt(value, at + 1);
    ReadContentTypeParameter(context, value, &at, entity);
  }

  if (!context.applicationId.empty() && !entity->typeHasApplicationId) {
    AppendText("Application-ID", &entity->contentType);
    AppendText(context.applicationId, &entity->contentType);
    entity->parameterEncoded = true;
  }
  if (!context.replyToApplicationId.empty() && !entity->typeHasReplyToApplicationId) {
    AppendText("Reply-To-Application-ID", &entity->contentType);
    AppendText(context.replyToApplicationId, &entity->contentType);
    entity->parameterEncoded = true;
  }
}

void ReadHeaderLine(const ParseContext& context, std::string_view line, EntityHeaders* entity) {
  std::string_view value;
  if (MimeMultipartHeaderValue(line, "Content-location:", &value)) {
    SetPartName(value, entity);
    entity->headers.push_back(static_cast<char>(kContentLocation));
    AppendText(value.substr(0, kMaxValueLength), &entity->headers);
  } else if (MimeMultipartHeaderValue(line, "Content-Length:", &value)) {
    entity->contentLength = LeadingDecimal(value);
  } else if (MimeMultipartHeaderValue(line, "Content-disposition:", &value)) {
    size_t at = FindNoCaseIn(value, "filename=");
    if (at != std::string_view::npos) {
      at += std::string_view("filename=").size();
      const std::string_view name = ReadParameterValue(value, &at, kMaxValueLength);
      if (!name.empty()) SetPartName(name, entity);
    }
  } else if (MimeMultipartHeaderValue(line, "X-WAP-Content-URI:", &value)) {
    entity->headers.push_back(static_cast<char>(kXWapContentUri));
    AppendText(value, &entity->headers);
  } else if (MimeMultipartHeaderValue(line, "X-WAP-Initiator-URI:", &value)) {
    entity->headers.push_back(static_cast<char>(kXWapInitiatorUri));
    AppendText(value, &entity->headers);
  } else if (MimeMultipartHeaderValue(line, "Content-ID:", &value)) {
    entity->headers.push_back(static_cast<char>(kContentId));
    entity->headers.push_back('"');
    AppendText(value, &entity->headers);
  } else if (MimeMultipartHeaderValue(line, "Content-Type:", &value)) {
    ReadContentType(context, value, entity);
  } else if (MimeMultipartHeaderValue(line, "Content-Transfer-Encoding:", &value)) {
    entity->transferEncoding.assign(value.substr(0, kMaxTransferEncoding));
  } else if (StartsWithNoCase(line, "X-")) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && MimeMultipartIsBlankOrControl(name.back())) name.remove_suffix(1);
    MimeMultipartHeaderValue(line, line.substr(0, colon + 1), &value);
    AppendText(name, &entity->headers);
    AppendText(value, &entity->headers);
  }
}

// Folded lines joined: a line break followed by a blank, tab or other control byte (not CR
// or LF) becomes tabs.
void UnfoldHeaderLines(std::string* block) {
  std::string& text = *block;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    size_t breakEnd = i + 1;
    if (text[i] == '\r' && breakEnd < text.size() && text[breakEnd] == '\n') ++breakEnd;
    if (breakEnd < text.size() && MimeMultipartIsBlankOrControl(text[breakEnd]) && text[breakEnd] != '\r' &&
        text[breakEnd] != '\n' && text[breakEnd] != '\0') {
      for (size_t j = i; j < breakEnd; ++j) text[j] = '\t';
    }
    i = breakEnd - 1;
  }
}

void ReadHeaderBlock(const ParseContext& context, std::string block, EntityHeaders* entity) {
  UnfoldHeaderLines(&block);
  const std::string_view text = block;
  size_t at = SkipControlAndBlanksAt(text, 0);
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size() && !IsLineEnd(text[end])) ++end;
    ReadHeaderLine(context, text.substr(at, end - at), entity);
    at = SkipControlAndBlanksAt(text, end);
  }
}

bool IsTransferEncoded(std::string_view transferEncoding) {
  return StartsWithNoCase(transferEncoding, "base64") || StartsWithNoCase(transferEncoding, "quoted-printable");
}

std::string DecodeBody(const MimeLookups& lookups, std::string_view body, std::string_view transferEncoding) {
  if (StartsWithNoCase(transferEncoding, "base64")) {
    Trace(lookups, "Before base64 decode, len = %u\r\n", static_cast<unsigned>(body.size()));
    std::string decoded = Base64DecodeBuffer(body);
    Trace(lookups, "After base64 decode\r\n");
    return decoded;
  }
  if (StartsWithNoCase(transferEncoding, "quoted-printable")) {
    Trace(lookups, "Before quoted printable decode\r\n");
    std::string decoded(body.size() + 1, '\0');
    decoded.resize(QuotedPrintableDecodeToBuffer(body.data(), body.size(), decoded.data()));
    Trace(lookups, "After quoted printable decode\r\n");
    return decoded;
  }
  Trace(lookups, "Before content copy, %u bytes\r\n", static_cast<unsigned>(body.size()));
  std::string copied(body);
  Trace(lookups, "After content copy\r\n");
  return copied;
}

// The header block's length by the blank-line rule of GetHeaderBlockLength, on the text up to
// its first zero byte, without copying the entity: the offset after the first line (after
// the first) that is empty or holds only blanks and CRs, or after a lone CR that follows an
// LF (*loneCr: its offset, to be read as an LF; else npos); the text's length without one.
size_t HeaderBlockLengthOf(std::string_view entity, size_t* loneCr) {
  *loneCr = std::string_view::npos;
  const std::string_view text = entity.substr(0, entity.find('\0'));
  for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
    const size_t line = lf + 1;
    size_t p = line;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r')) ++p;
    if (p < text.size() && text[p] == '\n') return p + 1;
    if (line + 1 < text.size() && text[line] == '\r' && text[line + 1] != '\n') {
      *loneCr = line;
      return line + 1;
    }
  }
  return text.size();
}

MimeEntity ParseEntity(const ParseContext& context, std::string_view entity, unsigned depth);

// The entries between the boundaries of a decoded multipart body, as one WSP multipart.
void AssembleMultipart(const ParseContext& context, std::string_view body, std::string_view boundary,
                       unsigned depth, MimeEntity* result) {
  std::vector<MimeEntity> entries;
  size_t found = depth < kMaxMultipartNesting ? body.find(boundary) : std::string_view::npos;
  while (found != std::string_view::npos && context.budget->entriesLeft > 0) {
    size_t start = found + boundary.size();
    if (body.substr(start, 2) == "--") {
      Trace(*context.lookups, "Found end boundary\r\n");
      break;
    }
    if (start < body.size() && body[start] == '\r') ++start;
    if (start < body.size() && body[start] == '\n') ++start;
    const size_t next = body.find(boundary, start);
    const size_t end = next == std::string_view::npos ? body.size() : next;
    size_t length = end - start;
    if (length > 2 && body[end - 1] == '\n') {
      --length;
      if (body[end - 2] == '\r') --length;
    }
    Trace(*context.lookups, "Content Len = %u\r\n", static_cast<unsigned>(length));
    const ParseContext inner{{}, {}, context.lookups, context.budget};
    --context.budget->entriesLeft;
    entries.push_back(ParseEntity(inner, body.substr(start, length), depth + 1));
    found = next;
  }
  result->body.clear();
  AppendUintvar(static_cast<uint32_t>(entries.size()), &result->body);
  for (const MimeEntity& entry : entries) {
    Trace(*context.lookups, "headerLen = %u, contentTypeLen = %u, bodyLen = %u\r\n",
          static_cast<unsigned>(entry.headers.size()), static_cast<unsigned>(entry.contentType.size()),
          static_cast<unsigned>(entry.body.size()));
    AppendUintvar(static_cast<uint32_t>(entry.contentType.size() + entry.headers.size()), &result->body);
    AppendUintvar(static_cast<uint32_t>(entry.body.size()), &result->body);
    result->body += entry.contentType;
    result->body += entry.headers;
    result->body += entry.body;
  }
  result->partCount = static_cast<unsigned>(entries.size());
}

MimeEntity ParseEntity(const ParseContext& context, std::string_view entity, unsigned depth) {
  // The header block ends at the first empty line after the first line, else at the end. Only
  // the header block is copied (its folded lines are joined in the copy): an entity's body is
  // read where it stands, so nesting never copies a message once per level.
  size_t loneCr = std::string_view::npos;
  const size_t headerLength = HeaderBlockLengthOf(entity, &loneCr);
  std::string headerBlock(entity.substr(0, headerLength));
  if (loneCr != std::string_view::npos) headerBlock[loneCr] = '\n';

  EntityHeaders headers;
  ReadHeaderBlock(context, std::move(headerBlock), &headers);
  if (!headers.multipart) {
    if (!headers.sawContentType) {
      headers.mediaType = "text/plain";
      AppendTypeCodeOrText(*context.lookups, headers.mediaType, &headers.contentType);
    }
    if (headers.partName.empty()) {
      headers.headers.push_back(static_cast<char>(kContentLocation));
      AppendText(context.lookups->madeUpPartName(headers.mediaType), &headers.headers);
    }
  }

  MimeEntity result;
  if (headers.parameterEncoded) {
    const size_t length = headers.contentType.size();
    if (length <= 30) {
      result.contentType.push_back(static_cast<char>(length));
    } else {
      result.contentType.push_back(0x1F);
      AppendUintvar(static_cast<uint32_t>(length), &result.contentType);
    }
  }
  result.contentType += headers.contentType;
  result.headers = std::move(headers.headers);

  Trace(*context.lookups, "header size = %u\r\n", static_cast<unsigned>(headerLength));
  Trace(*context.lookups, "file len = %u\r\n", static_cast<unsigned>(entity.size()));
  std::string_view body = entity.substr(headerLength);
  if (headers.contentLength != 0 && headers.contentLength < body.size()) {
    body = body.substr(0, headers.contentLength);
    Trace(*context.lookups, "Used content-length: %u\r\n", static_cast<unsigned>(body.size()));
  }
  if (!headers.multipart) {
    result.body = DecodeBody(*context.lookups, body, headers.transferEncoding);
    return result;
  }
  const std::string boundary = headers.boundary.empty() ? std::string(kBogusBoundary) : headers.boundary;
  if (!IsTransferEncoded(headers.transferEncoding)) {
    // Read where it stands; the trace still tells the step.
    Trace(*context.lookups, "Before content copy, %u bytes\r\n", static_cast<unsigned>(body.size()));
    Trace(*context.lookups, "After content copy\r\n");
    AssembleMultipart(context, body, boundary, depth, &result);
    return result;
  }
  // A multipart may not be transfer-encoded, but some senders do it: its decoded body is held
  // while its entries are parsed, and a message holds no more of them at once than its own
  // size (measured before decoding, by the most the encoding can give). One past that is not
  // opened (no entries).
  ParseBudget& budget = *context.budget;
  const size_t most = StartsWithNoCase(headers.transferEncoding, "base64") ? body.size() / 4 * 3 + 3 : body.size();
  if (most > budget.decodedLeft) {
    AssembleMultipart(context, {}, boundary, depth, &result);
    return result;
  }
  const std::string decoded = DecodeBody(*context.lookups, body, headers.transferEncoding);
  budget.decodedLeft -= decoded.size();
  AssembleMultipart(context, decoded, boundary, depth, &result);
  budget.decodedLeft += decoded.size();
  return result;
}

}  // namespace

MimeEntity ParseMIMEMultipart(std::string_view entity, std::string_view replyToApplicationId,
                              std::string_view applicationId, const MimeLookups& lookups) {
  ParseBudget budget;
  budget.decodedLeft = entity.size();
  const ParseContext context{replyToApplicationId, applicationId, &lookups, &budget};
  return ParseEntity(context, entity, 0);
}

void AppendMimeEntityAsMmsBody(const MimeEntity& entity, std::string* pdu) {
  if (entity.partCount != 0) {
    *pdu += entity.contentType;
    *pdu += entity.body;
    return;
  }
  pdu->push_back(static_cast<char>(kMultipartMixed));
  AppendUintvar(1, pdu);
  const size_t typeLength = entity.contentType.empty() ? 1 : entity.contentType.size();
  AppendUintvar(static_cast<uint32_t>(typeLength + entity.headers.size()), pdu);
  AppendUintvar(static_cast<uint32_t>(entity.body.size()), pdu);
  if (entity.contentType.empty()) {
    pdu->push_back(static_cast<char>(kAnyContentType));
  } else {
    *pdu += entity.contentType;
  }
  *pdu += entity.headers;
  *pdu += entity.body;
}
