// WBXML octets in tests: written and compared as spaced hexadecimal ("02 05 6A 00"), with
// expected octets spelled as hex pairs and 'quoted text' for the bytes of a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/wap/wbxml_compilers.h"

// "02 05 6A" for the bytes.
std::string WbxmlHex(std::string_view bytes);
std::string WbxmlHex(const std::vector<unsigned char>& bytes);
// The pattern's octets in the same form: hex pairs, and 'text' for the text's bytes.
std::string ExpectedWbxml(std::string_view pattern);
// The compiled document as raw bytes (empty for a result of 0), in an output sized by the
// callers' rule; the result and the output length must agree.
std::string CompileWbxml(WbxmlCompiler compiler, const std::string& xml, bool inputIsUTF8 = false,
                         bool outputUTF8 = true);
inline std::string CompileToHex(WbxmlCompiler compiler, const std::string& xml, bool inputIsUTF8 = false,
                                bool outputUTF8 = true) {
  return WbxmlHex(CompileWbxml(compiler, xml, inputIsUTF8, outputUTF8));
}
