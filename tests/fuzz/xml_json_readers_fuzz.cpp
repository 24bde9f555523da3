// fuzz-test: XmlJsonReaderFuzz
// fuzz-links: xml_json_readers http_date
// Any bytes through the XML and JSON readers and the HTTP date reader, as an SMS centre or a
// companion device could post them. The first line, when there is one, is a path, the rest the text. Every span must
// lie inside the text, every copy must keep to its size, tags must move forward, and the
// in-place decoders may only shrink a text; the text is libFuzzer's own block of exactly its
// size, so a read past it is an AddressSanitizer finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/http/wire/http_wire.h"
#include "foundation/text/xml_json_readers.h"

namespace {

constexpr size_t kCopySize = 16;

void CheckSpan(std::string_view span, std::string_view text) {
  if (span.data() < text.data() || span.data() + span.size() > text.data() + text.size()) std::abort();
}

void CheckCopy(bool found, const std::string& out, size_t size) {
  if (out.size() > (size == 0 ? 0 : size - 1)) std::abort();
  if (!found && !out.empty()) std::abort();
}

void ReadXml(std::string_view path, std::string_view text) {
  std::string_view span;
  for (unsigned index = 0; index < 3; ++index) {
    if (FindXMLElement(path, index, text, &span)) CheckSpan(span, text);
  }
  std::string out;
  for (bool strip : {false, true}) {
    CheckCopy(GetXMLElementText(path, strip, text, &out, kCopySize), out, kCopySize);
    CheckCopy(GetXMLElementText(path, strip, text, &out, 0), out, 0);
  }

  std::string name;
  std::string attribute;
  std::string value;
  size_t previous = 0;
  bool first = true;
  for (size_t at = NextXMLTag(text, 0, &name); at != std::string_view::npos; at = NextXMLTag(text, at, &name)) {
    if (at >= text.size() || (!first && at <= previous) || name.size() > 100) std::abort();
    if (text.substr(at, name.size()) != name) std::abort();
    first = false;
    previous = at;
    for (unsigned n = 1; n <= 3 && GetXMLAttributeN(text, at, n, &attribute, &value); ++n) {
      if (attribute.empty() || attribute.size() > 8192 || value.size() > 8192) std::abort();
    }
  }
  const size_t slash = path.find('/');
  GetXMLAttribute(text, path.substr(0, slash), slash == std::string_view::npos ? "id" : path.substr(slash + 1),
                  &value);
}

void ReadJson(std::string_view path, std::string_view text) {
  std::string_view span;
  for (unsigned index = 0; index < 3; ++index) {
    if (FindJSONValue(path, index, text, &span)) CheckSpan(span, text);
  }
  std::string out;
  CheckCopy(GetJSONString(path, text, &out, kCopySize), out, kCopySize);
  CheckCopy(GetJSONString(path, text, &out, 0), out, 0);
}

// A date is read from a zero-terminated copy; a valid one must be a real UTC time.
void ReadDate(std::string_view text) {
  const std::string copy(text);
  LocalTime utc;
  if (ParseHttpDate(copy.c_str(), &utc) == 1) {
    if (utc.year <= 1980 || utc.year > 9999 || utc.month < 1 || utc.month > 12 || utc.day < 1 || utc.day > 31 ||
        utc.hour > 23 || utc.minute > 59 || utc.second > 59)
      std::abort();
  }
}

void Decode(std::string_view text) {
  std::string copy(text);
  JSONUnescape(&copy);
  if (copy.size() > text.size()) std::abort();
  copy.assign(text);
  DecodeXMLEntities(&copy);
  if (copy.size() > text.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline != std::string_view::npos && newline <= 64) {
    // The path is copied so that the text keeps its own block and ends where the input ends.
    const std::string path(input.substr(0, newline));
    const std::string_view text = input.substr(newline + 1);
    ReadXml(path, text);
    ReadJson(path, text);
  } else {
    for (std::string_view path : {"Status", "Response/Item", "messages", "messages/text", "a:b"}) {
      ReadXml(path, input);
      ReadJson(path, input);
    }
  }
  Decode(input);
  ReadDate(input);
  return 0;
}
