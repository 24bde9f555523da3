// Reading the MMS text form.
#include "programs/kestro/text_form.h"

#include <cstddef>

#include "foundation/text/text_helpers.h"

namespace kestro {

namespace {

constexpr std::string_view kPartLine = "X-SarvoMMS-Content-Location";
constexpr std::string_view kPartIdLine = "X-SarvoMMS-Content-ID";
constexpr std::string_view kPartHeaderLine = "X-SarvoMMS-Content-Header";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string_view Unquoted(std::string_view text) {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

// "Name: value" split at the first colon; false when there is none or the name is empty.
bool SplitHeader(std::string_view line, TextHeader* header) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = Trim(line.substr(0, colon));
  if (name.empty()) return false;
  header->name = std::string(name);
  header->value = std::string(Trim(line.substr(colon + 1)));
  return true;
}

// "<reference>[;<type>][;name=value]...": the first field is the reference, a field without
// "=" right after it is the type, and every "name=value" field is a parameter.
TextPart ReadPartLine(std::string_view value) {
  TextPart part;
  size_t field = 0;
  while (true) {
    const size_t semicolon = value.find(';');
    const std::string_view text = Trim(value.substr(0, semicolon));
    if (field == 0) {
      part.reference = std::string(text);
    } else if (field == 1 && text.find('=') == std::string_view::npos) {
      part.contentType = std::string(text);
    } else if (!text.empty()) {
      const size_t equals = text.find('=');
      TextPartParameter parameter;
      parameter.name = std::string(Trim(text.substr(0, equals)));
      if (equals != std::string_view::npos) parameter.value = std::string(Unquoted(text.substr(equals + 1)));
      if (EqualsNoCase(parameter.name, "charset")) {
        part.charset = parameter.value;
      } else if (!parameter.name.empty()) {
        part.parameters.push_back(std::move(parameter));
      }
    }
    if (semicolon == std::string_view::npos) break;
    value.remove_prefix(semicolon + 1);
    ++field;
  }
  return part;
}

}  // namespace

TextForm ReadTextForm(std::string_view text) {
  TextForm form;
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  // Where a continuation line goes: the last header line, or nothing after a part line.
  std::string* continued = nullptr;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Trim(line).empty()) {
      continued = nullptr;
      continue;
    }
    if (IsBlank(line.front())) {
      if (continued != nullptr) {
        if (!continued->empty()) *continued += ' ';
        *continued += std::string(Trim(line));
      }
      continue;
    }
    TextHeader header;
    continued = nullptr;
    if (!SplitHeader(line, &header)) continue;
    if (EqualsNoCase(header.name, kPartLine)) {
      TextPart part = ReadPartLine(header.value);
      if (!part.reference.empty()) form.parts.push_back(std::move(part));
    } else if (EqualsNoCase(header.name, kPartIdLine)) {
      if (!form.parts.empty() && form.parts.back().contentId.empty()) form.parts.back().contentId = header.value;
    } else if (EqualsNoCase(header.name, kPartHeaderLine)) {
      TextHeader extra;
      if (!form.parts.empty() && SplitHeader(header.value, &extra)) form.parts.back().extraHeaders.push_back(extra);
    } else {
      form.headers.push_back(std::move(header));
      continued = &form.headers.back().value;
    }
  }
  return form;
}

bool IsSafePartReference(std::string_view reference) {
  if (reference.empty() || reference.front() == '/' || reference.front() == '\\') return false;
  if (reference.size() >= 2 && reference[1] == ':') return false;
  for (const char c : reference) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  while (true) {
    const size_t separator = reference.find_first_of("/\\");
    const std::string_view component = reference.substr(0, separator);
    if (component.empty() || component == "." || component == "..") return false;
    if (separator == std::string_view::npos) return true;
    reference.remove_prefix(separator + 1);
  }
}

std::string_view PartFileName(std::string_view reference) {
  const size_t separator = reference.find_last_of("/\\");
  return separator == std::string_view::npos ? reference : reference.substr(separator + 1);
}

}  // namespace kestro
