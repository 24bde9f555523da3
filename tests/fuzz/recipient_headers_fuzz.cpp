// fuzz-test: RecipientHeadersFuzz
// fuzz-links: recipient_headers_codec
// Any bytes as a queued MMS header: every entry has a known prefix, fits its limit, holds no
// control byte, and only a To entry may keep a "/TYPE=" suffix.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "relay/vasp/recipient_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> entries;
  ParseMMSRecipientHeaders(data, data + size, &entries);
  for (const std::string& entry : entries) {
    if (entry.size() > kMaxRecipientHeaderEntry) std::abort();
    const bool to = entry.starts_with("TO:");
    if (!to && !entry.starts_with("CC:") && !entry.starts_with("BCC:")) std::abort();
    for (char c : entry) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
    std::string lower = entry;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (!to && lower.find("/type=") != std::string::npos) std::abort();
  }
  return 0;
}
