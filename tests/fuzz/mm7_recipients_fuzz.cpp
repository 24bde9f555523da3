// fuzz-test: Mm7RecipientsFuzz
// fuzz-links: mm7_recipients_codec
// Any bytes as an MM7 SOAP request's recipients: every entry has a known prefix, a non-empty
// address without control bytes, and a type whenever the address has no "@".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "relay/content/mm7_recipients.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view soap(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> entries;
  ParseMM7Recipients(soap, &entries);
  for (const std::string& entry : entries) {
    const size_t colon = entry.find(": ");
    if (colon == std::string::npos) std::abort();
    const std::string prefix = entry.substr(0, colon + 2);
    if (prefix != "TO: " && prefix != "CC: " && prefix != "BCC: " && prefix != "D-TO: " && prefix != "D-CC: ") {
      std::abort();
    }
    if (entry.size() == prefix.size()) std::abort();
    for (char c : entry) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
    // An address without "@" always carries a type.
    std::string lower = entry;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (entry.find('@') == std::string::npos && lower.find("/type=") == std::string::npos) std::abort();
  }
  std::string text(soap);
  RemoveCRLF(&text);
  if (text.find_first_of("\r\n") != std::string::npos) std::abort();
  // Escaped text holds only the characters strict peers accept.
  for (char c : EscapeIdentifier(soap)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_' || c == ':';
    if (!plain) std::abort();
  }
  return 0;
}
