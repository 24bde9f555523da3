// fuzz-test: MmsDecodeFuzz
// fuzz-links: mms_codec
// Any bytes as an MMS for the relay's text form: the header lines in the relay's forms (with
// and without the caller's sender and recipients) and the body walk the decoder stores parts
// from. Lines hold no control byte but their CR LF end; the caller's fields write no line;
// every part's data lies inside the PDU, which is libFuzzer's own block of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/mime/mms_body_parts.h"
#include "foundation/mime/mms_header_text.h"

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

bool HasLine(const std::string& text, const char* name) {
  const std::string start = std::string(name) + ": ";
  if (text.compare(0, start.size(), start) == 0) return true;
  return text.find("\r\n" + start) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MmsHeaderTextOptions options;
  options.relayForms = true;
  CheckLines(MMSHeaderText(data, size, options));
  options.omitFrom = true;
  options.omitRecipients = true;
  const std::string text = MMSHeaderText(data, size, options);
  CheckLines(text);
  // Application headers may carry any name, so only the well-known lines are looked for
  // when the block holds no text-named header at all.
  bool textNames = false;
  for (size_t i = 0; i < size; ++i) textNames = textNames || (data[i] >= 0x20 && data[i] < 0x80);
  if (!textNames && (HasLine(text, "From") || HasLine(text, "To") || HasLine(text, "Cc") || HasLine(text, "Bcc"))) {
    std::abort();
  }
  const unsigned char* const end = data + size;
  for (const MmsBodyPart& part : ReadMMSBodyParts(data, size)) {
    if (part.data < data || part.data + part.dataLength > end) std::abort();
  }
  return 0;
}
