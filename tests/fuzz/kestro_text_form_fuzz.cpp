// fuzz-test: KestroTextFormFuzz
// fuzz-links: kestro_text_form
// Any bytes through the MMS encoder's text-form reader, as a header file from a request could
// hold them. What it reads must hold no line break where a line ends, a reference it takes as
// safe must stay inside the folder, and the form written out again must read back the same,
// so no line can be lost or turned into another.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "programs/kestro/text_form.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool HasComponent(std::string_view reference, std::string_view component) {
  while (true) {
    const size_t separator = reference.find_first_of("/\\");
    if (reference.substr(0, separator) == component) return true;
    if (separator == std::string_view::npos) return false;
    reference.remove_prefix(separator + 1);
  }
}

// The form in the lines the gateway writes (an empty first line, so a name that begins
// with a byte-order mark stays one).
std::string Write(const kestro::TextForm& form) {
  std::string text = "\r\n";
  for (const kestro::TextHeader& header : form.headers) text += header.name + ": " + header.value + "\r\n";
  for (const kestro::TextPart& part : form.parts) {
    text += "X-SarvoMMS-Content-Location: " + part.reference;
    if (!part.contentType.empty()) text += ";" + part.contentType;
    if (!part.charset.empty()) text += ";charset=\"" + part.charset + "\"";
    for (const kestro::TextPartParameter& parameter : part.parameters) {
      text += ";" + parameter.name + "=\"" + parameter.value + "\"";
    }
    text += "\r\n";
    if (!part.contentId.empty()) text += "X-SarvoMMS-Content-ID: " + part.contentId + "\r\n";
    for (const kestro::TextHeader& extra : part.extraHeaders) {
      text += "X-SarvoMMS-Content-Header: " + extra.name + ": " + extra.value + "\r\n";
    }
  }
  return text;
}

bool Same(const kestro::TextForm& a, const kestro::TextForm& b) {
  if (a.headers.size() != b.headers.size() || a.parts.size() != b.parts.size()) return false;
  for (size_t i = 0; i < a.headers.size(); ++i) {
    if (a.headers[i].name != b.headers[i].name || a.headers[i].value != b.headers[i].value) return false;
  }
  for (size_t i = 0; i < a.parts.size(); ++i) {
    const kestro::TextPart& x = a.parts[i];
    const kestro::TextPart& y = b.parts[i];
    if (x.reference != y.reference || x.contentType != y.contentType || x.charset != y.charset ||
        x.contentId != y.contentId || x.parameters.size() != y.parameters.size() ||
        x.extraHeaders.size() != y.extraHeaders.size()) {
      return false;
    }
    for (size_t k = 0; k < x.parameters.size(); ++k) {
      if (x.parameters[k].name != y.parameters[k].name || x.parameters[k].value != y.parameters[k].value) return false;
    }
    for (size_t k = 0; k < x.extraHeaders.size(); ++k) {
      if (x.extraHeaders[k].name != y.extraHeaders[k].name || x.extraHeaders[k].value != y.extraHeaders[k].value) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kestro::TextForm form = kestro::ReadTextForm(text);
  for (const kestro::TextHeader& header : form.headers) {
    Check(!header.name.empty());
    Check(header.name.find_first_of(":\n") == std::string::npos && header.value.find('\n') == std::string::npos);
  }
  for (const kestro::TextPart& part : form.parts) {
    Check(!part.reference.empty() && part.reference.find_first_of(";\n") == std::string::npos);
    if (kestro::IsSafePartReference(part.reference)) {
      Check(part.reference.front() != '/' && part.reference.front() != '\\');
      Check(!HasComponent(part.reference, "..") && !HasComponent(part.reference, ""));
    }
    const std::string_view name = kestro::PartFileName(part.reference);
    Check(name.size() <= part.reference.size() && part.reference.ends_with(name));
  }
  Check(Same(kestro::ReadTextForm(Write(form)), form));
  return 0;
}
