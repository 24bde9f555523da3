// fuzz-test: MimeSplitFuzz
// fuzz-links: mime_part_headers
// Any bytes as the header lines of MIME parts (a new part after each empty line): every
// record's part name is one safe file name (never ".", "..", a separator, a control byte or
// the summary line's ";"), and no value that goes into a summary line holds a control byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/mime/mime_part_headers.h"

namespace {

bool HasControl(const std::string& text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

void Check(const MimePartHeaders& headers) {
  const std::string& name = headers.name;
  if (name == "." || name == ".." || name.find_first_of("/\\;:*?|<>\"") != std::string::npos) std::abort();
  if (HasControl(name) || HasControl(headers.contentType) || HasControl(headers.charset) ||
      HasControl(headers.contentId) || HasControl(headers.transferEncoding)) {
    std::abort();
  }
  if (headers.contentType.empty() || headers.contentType.size() > 249 || name.size() > 149 ||
      headers.boundary.size() > 149 || headers.contentId.size() > 149) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  MimePartHeaderReader reader;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (line.empty()) Check(reader.Finish());
    else reader.Line(line);
    start = end + 1;
  }
  Check(reader.Finish());
  return 0;
}
