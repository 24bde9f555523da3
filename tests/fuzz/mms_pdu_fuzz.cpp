// fuzz-test: MmsPduFuzz
// fuzz-links: mms_codec
// Any bytes as a received MMS: the header text, the body parts and the WSP readers. Every
// part's data must lie inside the PDU, and the header text must hold no control byte but the
// CR LF that ends each line (a value with its own line break would add a header line). A PDU
// the damage check calls whole is read by the body reader to its last octet. The
// PDU is libFuzzer's own block of exactly its size, so a read past it is an AddressSanitizer
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/mime/wsp_readers.h"
#include "foundation/mms/mms_body_parts.h"
#include "foundation/mms/mms_header_text.h"

namespace {

void CheckLines(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n') std::abort();
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      std::abort();
    }
  }
  if (!text.empty() && (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const unsigned char* const end = data + size;
  CheckLines(MMSHeaderText(data, size));
  if (FindMMSBodyOffset(data, size) > size) std::abort();
  const std::vector<MmsBodyPart> parts = ReadMMSBodyParts(data, size);
  for (const MmsBodyPart& part : parts) {
    if (part.data < data || part.data + part.dataLength > end) std::abort();
    if (part.contentType.size() > kMmsPartContentTypeMax || part.name.size() > kMmsPartNameMax ||
        part.contentId.size() > kMmsPartContentIdMax) {
      std::abort();
    }
  }
  FindMMSDamage(data, size, false);
  if (FindMMSDamage(data, size, true).empty() && !parts.empty() &&
      parts.back().data + parts.back().dataLength != end) {
    std::abort();
  }
  unsigned char field[64];
  size_t fieldLength = 0;
  if (size > 0 && FindWSPHeaderField(data, size, data[0] | 0x80, field, fieldLength, sizeof(field)) &&
      fieldLength > sizeof(field)) {
    std::abort();
  }
  return 0;
}
