// fuzz-test: WbxmlCompilersFuzz
// fuzz-links: wbxml_codec
// Any text as an XML document for every WBXML compiler, in an output of exactly the size the
// callers reserve and in one far too small: the result must equal the reported length and
// fit the output, and a write past the output is an AddressSanitizer finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "gateway/wap/wbxml_compilers.h"

namespace {

constexpr WbxmlCompiler kCompilers[] = {PushSICompile, PushSLCompile, PushCOCompile, OMADRMCompile,
                                        OMAROAPCompile, OMAEMNCompile, SyncMLCompile};

void CompileInto(WbxmlCompiler compiler, const std::string& xml, uint32_t size, bool inputIsUTF8, bool outputUTF8) {
  std::unique_ptr<unsigned char[]> output(new unsigned char[size == 0 ? 1 : size]);
  uint32_t length = 0;
  const uint32_t result = compiler(xml.c_str(), output.get(), size, length, inputIsUTF8, outputUTF8);
  if (result != length || result > size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the flags; the rest, up to a zero byte, is the document.
  const bool inputIsUTF8 = (data[0] & 1) != 0;
  const bool outputUTF8 = (data[0] & 2) != 0;
  const std::string xml(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text = xml.substr(0, xml.find('\0'));
  for (const WbxmlCompiler compiler : kCompilers) {
    CompileInto(compiler, text, WbxmlOutputSizeFor(text.size()), inputIsUTF8, outputUTF8);
    CompileInto(compiler, text, static_cast<uint32_t>(text.size() / 2), inputIsUTF8, outputUTF8);
  }
  return 0;
}
