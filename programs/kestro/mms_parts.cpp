// The parts and the multipart body.
//
// Subtle: a part that the SMIL names gets its file name as Content-ID, and its file name is
// also its Content-Location: the relay's decoder rewrites "cid:" references to file names,
// so after a decode and a re-encode a phone still finds every part the SMIL names.
#include "programs/kestro/mms_parts.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "foundation/base/line_escaping.h"
#include "foundation/mime/content_types.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/text/text_helpers.h"
#include "programs/kestro/mms_fields.h"
#include "programs/kestro/wsp_values.h"

namespace kestro {

namespace {

constexpr unsigned char kPartContentLocation = 0x8E;
constexpr unsigned char kPartContentId = 0xC0;
constexpr unsigned char kParameterCharset = 0x81;
constexpr unsigned char kParameterName = 0x85;
constexpr unsigned char kParameterType = 0x89;
constexpr unsigned char kParameterStart = 0x8A;

constexpr unsigned char kWspRelated = 0x80 | 0x33;  // application/vnd.wap.multipart.related
constexpr unsigned char kWspMixed = 0x80 | 0x23;    // application/vnd.wap.multipart.mixed
constexpr const char* kSmilType = "application/smil";

struct ContentType {
  std::string media;
  std::vector<TextPartParameter> parameters;
};

ContentType ParseContentType(std::string_view text) {
  ContentType type;
  bool first = true;
  while (true) {
    const size_t semicolon = text.find(';');
    const std::string_view field = TrimBlanks(text.substr(0, semicolon));
    if (first) {
      type.media = std::string(field);
      first = false;
    } else if (!field.empty()) {
      const size_t equals = field.find('=');
      TextPartParameter parameter;
      parameter.name = std::string(TrimBlanks(field.substr(0, equals)));
      if (equals != std::string_view::npos) {
        std::string_view parameterValue = TrimBlanks(field.substr(equals + 1));
        if (parameterValue.size() >= 2 && parameterValue.front() == '"' && parameterValue.back() == '"') {
          parameterValue = parameterValue.substr(1, parameterValue.size() - 2);
        }
        parameter.value = std::string(parameterValue);
      }
      if (!parameter.name.empty()) type.parameters.push_back(std::move(parameter));
    }
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
  return type;
}

bool IsSmil(std::string_view media) { return EqualsNoCase(TrimBlanks(media), kSmilType); }

// The multipart types that MMS writes with the WAP codes; 0 when the media is not one.
unsigned char MultipartCode(std::string_view media) {
  const std::string lower = ToLowerAscii(TrimBlanks(media));
  if (lower == "multipart/related" || lower == "application/vnd.wap.multipart.related") return kWspRelated;
  if (lower == "multipart/mixed" || lower == "application/vnd.wap.multipart.mixed") return kWspMixed;
  if (lower == "multipart/alternative" || lower == "application/vnd.wap.multipart.alternative") return 0x80 | 0x26;
  return 0;
}

void AppendMedia(std::string& out, std::string_view media) {
  const unsigned char multipart = MultipartCode(media);
  if (multipart != 0) {
    out += static_cast<char>(multipart);
    return;
  }
  const std::string text(TrimBlanks(media));
  // A well-known code only where the shared name table gives the type back: the readers of
  // both programs name codes up to 0x46, and a later one would reach them as "unknown".
  const uint32_t code = text.empty() ? 0xFF : GetWSPContentTypeCode(text.c_str());
  char name[kWSPNameSize] = {};
  if (code <= 0x7F) GetWSPContentTypeName(code, name, sizeof name);
  if (code <= 0x7F && EqualsNoCase(name, text)) {
    out += static_cast<char>(0x80 | code);
  } else {
    AppendText(out, text.empty() ? "application/octet-stream" : text);
  }
}

// A Content-type-value: the bare media when there are no parameters, else the general form.
void AppendContentType(std::string& out, const ContentType& type) {
  std::string parameters;
  for (const TextPartParameter& parameter : type.parameters) {
    const std::string name = ToLowerAscii(parameter.name);
    if (name == "charset") {
      const uint32_t mibenum = GetCharsetMIBenum(parameter.value.c_str());
      if (mibenum != 0) {
        parameters += static_cast<char>(kParameterCharset);
        AppendInteger(parameters, mibenum);
        continue;
      }
    } else if (name == "name") {
      parameters += static_cast<char>(kParameterName);
      AppendText(parameters, parameter.value);
      continue;
    } else if (name == "type") {
      parameters += static_cast<char>(kParameterType);
      AppendText(parameters, parameter.value);
      continue;
    } else if (name == "start") {
      parameters += static_cast<char>(kParameterStart);
      AppendText(parameters, parameter.value);
      continue;
    }
    // Any other parameter (and an unknown charset) as an untyped one: name and text.
    std::string token(parameter.name);
    while (!token.empty() && static_cast<unsigned char>(token.front()) <= 0x20) token.erase(0, 1);
    if (token.empty() || static_cast<unsigned char>(token.front()) >= 0x80) continue;
    AppendText(parameters, token);
    AppendText(parameters, parameter.value);
  }
  if (parameters.empty()) {
    AppendMedia(out, type.media);
    return;
  }
  std::string inner;
  AppendMedia(inner, type.media);
  inner += parameters;
  AppendWithLength(out, inner);
}

std::string WithAngleBrackets(std::string_view id) {
  id = TrimBlanks(id);
  if (!id.empty() && id.front() == '<') return std::string(id);
  return "<" + std::string(id) + ">";
}

std::string WithoutAngleBrackets(std::string_view id) {
  id = TrimBlanks(id);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return std::string(id);
}

// The "src" values of a SMIL document (quoted or bare), in order.
std::vector<std::string> SmilReferences(std::string_view smil) {
  std::vector<std::string> references;
  const std::string lower = ToLowerAscii(smil);
  size_t at = 0;
  while ((at = lower.find("src", at)) != std::string::npos) {
    at += 3;
    size_t i = at;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t' || lower[i] == '\r' || lower[i] == '\n')) ++i;
    if (i >= lower.size() || lower[i] != '=') continue;
    ++i;
    while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t' || lower[i] == '\r' || lower[i] == '\n')) ++i;
    if (i >= lower.size()) break;
    const char quote = lower[i];
    size_t end;
    if (quote == '"' || quote == '\'') {
      ++i;
      end = lower.find(quote, i);
    } else {
      end = lower.find_first_of(" \t\r\n/>", i);
    }
    if (end == std::string::npos) end = lower.size();
    references.emplace_back(smil.substr(i, end - i));
    at = end;
  }
  return references;
}

bool SmilRefersTo(const std::vector<std::string>& references, const PartData& part) {
  const std::string id = WithoutAngleBrackets(part.contentId);
  for (const std::string& reference : references) {
    if (EqualsNoCase(reference, part.fileName)) return true;
    if (!id.empty() && StartsWithNoCase(reference, "cid:") && EqualsNoCase(std::string_view(reference).substr(4), id)) {
      return true;
    }
  }
  return false;
}

// The type for a part file's name: the few MMS types the shared lists leave out, then the
// shared look-up (built-in list, ORLIXTYPE.INI, the system's list).
std::string PartTypeForFile(std::string_view fileName) {
  static const std::pair<const char*, const char*> kMmsTypes[] = {
      {".dm", "application/vnd.oma.drm.message"},
      {".dcf", "application/vnd.oma.drm.content"},
      {".smi", kSmilType},
      {".sml", kSmilType},
  };
  const size_t dot = fileName.rfind('.');
  if (dot != std::string_view::npos) {
    for (const auto& [extension, type] : kMmsTypes) {
      if (EqualsNoCase(fileName.substr(dot), extension)) return type;
    }
  }
  return ContentTypeForFile(fileName);
}

void AppendPart(std::string& body, const PartData& part) {
  ContentType type;
  type.media = part.contentType;
  if (!part.charset.empty()) type.parameters.push_back({"charset", part.charset});
  if (!part.fileName.empty()) type.parameters.push_back({"name", part.fileName});
  for (const TextPartParameter& parameter : part.parameters) {
    if (!EqualsNoCase(parameter.name, "name")) type.parameters.push_back(parameter);
  }
  std::string headers;
  AppendContentType(headers, type);
  if (!part.fileName.empty()) {
    headers += static_cast<char>(kPartContentLocation);
    AppendText(headers, part.fileName);
  }
  if (!TrimBlanks(part.contentId).empty()) {
    headers += static_cast<char>(kPartContentId);
    headers += '"';
    AppendText(headers, WithAngleBrackets(part.contentId));
  }
  for (const TextHeader& extra : part.extraHeaders) {
    if (extra.name.empty() || static_cast<unsigned char>(extra.name.front()) < 0x20 ||
        static_cast<unsigned char>(extra.name.front()) >= 0x80) {
      continue;
    }
    AppendText(headers, extra.name);
    AppendText(headers, extra.value);
  }
  AppendUintvar(body, static_cast<uint32_t>(headers.size()));
  AppendUintvar(body, static_cast<uint32_t>(part.bytes.size()));
  body += headers;
  body += part.bytes;
}

}  // namespace

bool ArrangeParts(std::vector<PartData>& parts) {
  for (PartData& part : parts) {
    if (TrimBlanks(part.contentType).empty()) part.contentType = PartTypeForFile(part.fileName);
  }
  size_t smil = parts.size();
  for (size_t i = 0; i < parts.size() && smil == parts.size(); ++i) {
    if (IsSmil(parts[i].contentType)) smil = i;
  }
  if (smil != parts.size() && smil != 0) {
    PartData moved = std::move(parts[smil]);
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(smil));
    parts.insert(parts.begin(), std::move(moved));
  }
  const bool haveSmil = smil != parts.size();
  if (haveSmil) {
    const std::vector<std::string> references = SmilReferences(parts[0].bytes);
    if (TrimBlanks(parts[0].contentId).empty()) parts[0].contentId = parts[0].fileName;
    for (size_t i = 1; i < parts.size(); ++i) {
      if (TrimBlanks(parts[i].contentId).empty() && SmilRefersTo(references, parts[i])) {
        parts[i].contentId = parts[i].fileName;
      }
    }
  }
  return haveSmil;
}

void AppendBody(const TextHeader* contentType, const std::vector<PartData>& parts, bool haveSmil, std::string& pdu,
                std::vector<std::string>* warnings) {
  ContentType bodyType;
  if (contentType != nullptr) bodyType = ParseContentType(contentType->value);
  if (contentType != nullptr && !parts.empty() && MultipartCode(bodyType.media) == 0) {
    warnings->push_back("Content-Type \"" + EscapeLineValue(contentType->value) +
                        "\" is not multipart, a multipart type written");
    bodyType = ContentType();
  }
  if (contentType == nullptr && parts.empty()) return;
  if (bodyType.media.empty()) bodyType.media = haveSmil ? "multipart/related" : "multipart/mixed";
  if (haveSmil && MultipartCode(bodyType.media) == kWspRelated) {
    bool haveType = false;
    bool haveStart = false;
    for (const TextPartParameter& parameter : bodyType.parameters) {
      haveType = haveType || EqualsNoCase(parameter.name, "type");
      haveStart = haveStart || EqualsNoCase(parameter.name, "start");
    }
    if (!haveStart) {
      bodyType.parameters.insert(bodyType.parameters.begin(), {"start", WithAngleBrackets(parts[0].contentId)});
    }
    if (!haveType) bodyType.parameters.insert(bodyType.parameters.begin(), {"type", kSmilType});
  }
  pdu += static_cast<char>(kFieldContentType);
  AppendContentType(pdu, bodyType);
  if (MultipartCode(bodyType.media) == 0) return;
  AppendUintvar(pdu, static_cast<uint32_t>(parts.size()));
  for (const PartData& part : parts) AppendPart(pdu, part);
}

}  // namespace kestro
