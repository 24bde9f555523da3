// Small text helpers shared by the submit, receive and option mapping files.
//
// Subtle: only ASCII letters fold for the case-blind comparisons: names and keys are ASCII,
// and folding bytes of UTF-8 text would make different names equal.
#include "platform/pondrel/codec/mapping_helpers.h"

namespace pondrel::mapping {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string CleanParameterValue(std::string_view value) {
  std::string clean;
  for (char c : value) {
    const auto octet = static_cast<uint8_t>(c);
    if (c == ';') {
      clean += ',';
    } else if (c == '\r') {
      clean += "\\r";
    } else if (c == '\n') {
      clean += "\\n";
    } else if (octet < 0x20 || octet == 0x7F) {
      clean += '?';
    } else {
      clean += c;
    }
  }
  return clean;
}

std::string_view UpToTerminator(std::string_view value) {
  const size_t end = value.find('\0');
  return end == std::string_view::npos ? value : value.substr(0, end);
}

}  // namespace pondrel::mapping
