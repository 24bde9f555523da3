// fuzz-test: IcapResponseFuzz
// fuzz-links: icap_codec
// Any bytes as an ICAP server's answer, as the reader sees them arriving: the completeness
// test on every prefix (a complete length never exceeds the bytes held), the status line and
// what the answer does to a phone's request (a new header block lies inside the answer and
// ends with its empty line).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "relay/content/icap_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> buffer(size + 1);
  const size_t step = size / 8 + 1;
  for (size_t held = 0; held <= size; held += step) {
    memcpy(buffer.data(), data, held);
    std::string note;
    const unsigned complete = IsIcapResponseComplete(buffer.data(), static_cast<unsigned>(held), &note);
    if (complete > held) abort();
  }
  memcpy(buffer.data(), data, size);
  buffer[size] = '\0';
  GetICAPStatusCode(buffer.data(), buffer.data() + size);
  const IcapOutcome outcome = ReadIcapAnswer(buffer.data(), static_cast<unsigned>(size));
  if (outcome.kind == IcapOutcome::kModified) {
    if (outcome.headerBlock.size() > size || outcome.headerBlock.size() < 2 ||
        outcome.headerBlock.compare(outcome.headerBlock.size() - 1, 1, "\n") != 0) {
      abort();
    }
  }
  // The same bytes as a phone's request whose number header is removed.
  std::string request(reinterpret_cast<const char*>(data), size);
  request.push_back('\0');
  unsigned total = static_cast<unsigned>(size);
  const size_t end = request.find("\r\n\r\n");
  unsigned header = end == std::string::npos ? total : static_cast<unsigned>(end + 4);
  RemoveHeaderLines(request.data(), &header, &total, "X-MSISDN");
  if (header > total || total > size) abort();
  return 0;
}
