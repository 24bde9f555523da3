// fuzz-test: WspToMimeFuzz
// fuzz-links: wsp_to_mime_codec
// Any bytes as the WSP multipart content of a stored MMS, turned into MIME and into form data
// for a VASP: the decoder never reads or writes outside the bytes it is given, whatever the
// lengths inside claim, and a content type it hands back is one header value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "relay/content/wsp_to_mime.h"

namespace {

void ExpectOneLine(const std::string& value) {
  if (value.find_first_of("\r\n") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool preferEightBit = (data[0] & 1) != 0;
  const unsigned char* entry = data + 1;
  const size_t length = size - 1;
  const WspMimeEntry mime = WSPDecodeFile(entry, length, "", preferEightBit);
  ExpectOneLine(mime.contentType);
  const WspMimeEntry wrapped = WSPDecodeFile(entry, length, "outer-boundary", preferEightBit);
  ExpectOneLine(wrapped.contentType);
  const WspMimeEntry form = WSPDecodeFileToFormData(entry, length, "form-boundary");
  ExpectOneLine(form.contentType);
  if (length > 0 && entry[0] == 0x84) ExpectOneLine(WSPDecodeContentType(entry, entry + length));
  return 0;
}
