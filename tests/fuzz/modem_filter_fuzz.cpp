// fuzz-test: ModemFilterFuzz
// fuzz-links: modem_codec
// Any buffer through the scanner of the "+CMT:"/"+CDS:" blocks a modem pushes into its
// replies, cutting out every complete block the way the reader does: each block must lie
// inside the buffer, and the cutting must end.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/modem/codec/unsolicited_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string buffer(reinterpret_cast<const char*>(data), size);
  for (;;) {
    const modem::UnsolicitedBlock block = modem::FindUnsolicitedBlock(buffer);
    if (block.start == std::string::npos || !block.complete) break;
    if (block.end < block.start || block.end > buffer.size() || block.bodyStart > buffer.size()) __builtin_trap();
    if (block.end == block.start) break;  // a header without a body the reader leaves alone
    buffer.erase(block.start, block.end - block.start);
  }
  return 0;
}
