// WBXML octets in tests: see wbxml_bytes.h.
#include "tests/support/wbxml_bytes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

std::string WbxmlHex(std::string_view bytes) {
  std::string hex;
  for (const char byte : bytes) {
    char pair[4];
    snprintf(pair, sizeof(pair), "%02X", static_cast<unsigned char>(byte));
    if (!hex.empty()) hex.push_back(' ');
    hex += pair;
  }
  return hex;
}

std::string WbxmlHex(const std::vector<unsigned char>& bytes) {
  return WbxmlHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string ExpectedWbxml(std::string_view pattern) {
  std::string bytes;
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == ' ') {
      ++i;
    } else if (pattern[i] == '\'') {
      const size_t end = pattern.find('\'', i + 1);
      bytes.append(pattern.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      bytes.push_back(static_cast<char>(std::stoi(std::string(pattern.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return WbxmlHex(bytes);
}

std::string CompileWbxml(WbxmlCompiler compiler, const std::string& xml, bool inputIsUTF8, bool outputUTF8) {
  std::vector<unsigned char> output(WbxmlOutputSizeFor(xml.size()));
  uint32_t length = 12345;
  const uint32_t result = compiler(xml.c_str(), output.data(), static_cast<uint32_t>(output.size()), length,
                                   inputIsUTF8, outputUTF8);
  EXPECT_EQ(result, length);
  return std::string(reinterpret_cast<const char*>(output.data()), result);
}
