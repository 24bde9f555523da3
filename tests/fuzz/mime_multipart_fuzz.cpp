// fuzz-test: MimeMultipartFuzz
// fuzz-links: mime_multipart_codec
// Any bytes as the MIME content of an MM7 submission or an e-mail: the WSP body built from it
// must read back as a well-formed multipart (every entry's lengths inside the body), and the
// content type and headers never run into each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/mime/wsp_readers.h"
#include "relay/content/mime_multipart.h"

namespace {

unsigned Code(std::string_view type) {
  const uint32_t code = GetWSPContentTypeCode(std::string(type).c_str());
  return code <= 0x46 ? code : 0xFF;
}

std::string Name(std::string_view) { return "00000000.bin"; }

// Reads a uintvar at *at; false when it runs past the end or over five octets.
bool ReadUintvar(const std::string& data, size_t* at, uint64_t* value) {
  *value = 0;
  for (int i = 0; i < 5; ++i) {
    if (*at >= data.size()) return false;
    const unsigned char octet = static_cast<unsigned char>(data[(*at)++]);
    *value = (*value << 7) | (octet & 0x7F);
    if ((octet & 0x80) == 0) return true;
  }
  return false;
}

void CheckMultipart(const std::string& body, unsigned expectedEntries) {
  size_t at = 0;
  uint64_t count = 0;
  if (!ReadUintvar(body, &at, &count) || count != expectedEntries) std::abort();
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t headersLength = 0;
    uint64_t dataLength = 0;
    if (!ReadUintvar(body, &at, &headersLength) || !ReadUintvar(body, &at, &dataLength)) std::abort();
    if (headersLength == 0 || headersLength > body.size() - at || dataLength > body.size() - at - headersLength) {
      std::abort();
    }
    at += headersLength + dataLength;
  }
  if (at != body.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view entity(reinterpret_cast<const char*>(data), size);
  const MimeLookups lookups{Code, Name};
  const MimeEntity result = ParseMIMEMultipart(entity, "reply.app", "app.id", lookups);
  if (result.contentType.empty()) std::abort();
  if (result.partCount > kMaxMimeEntries) std::abort();
  if (result.partCount != 0) CheckMultipart(result.body, result.partCount);
  std::string pdu;
  AppendMimeEntityAsMmsBody(result, &pdu);
  if (pdu.size() < result.body.size()) std::abort();
  return 0;
}
