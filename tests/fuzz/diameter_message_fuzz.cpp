// fuzz-test: DiameterMessageFuzz
// fuzz-links: diameter_codec
// Any bytes as a message from a Diameter peer: the header, the Result-Code walk and the AVP
// decoder (grouped data decoded again, as a reader of Experimental-Result would) stay inside
// the message; an answer to it as a request keeps its identifiers; every AVP decoded encodes
// back to bytes that decode to the same AVP.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "relay/delivery/diameter/diameter_codec.h"

namespace {

void Walk(const uint8_t* bytes, size_t size, int depth) {
  std::vector<DiameterAvp> avps;
  DecodeDiameterAVPs(bytes, size, &avps);
  for (const DiameterAvp& avp : avps) {
    std::string encoded;
    AddDiameterAVP(&encoded, avp.code, (avp.flags & 0x40) != 0, avp.vendor, avp.data.data(), avp.data.size());
    std::vector<DiameterAvp> again;
    if (!DecodeDiameterAVPs(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size(), &again) ||
        again.size() != 1 || again[0].data != avp.data || again[0].code != avp.code) {
      // A vendor id of 0 with the V flag set is not written back (no vendor, no flag).
      if (!((avp.flags & 0x80) != 0 && avp.vendor == 0)) abort();
    }
    if (depth < 4) Walk(reinterpret_cast<const uint8_t*>(avp.data.data()), avp.data.size(), depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> log;
  ParseDiamterResultCode(data, size, &log);
  DiameterHeader header;
  if (ReadDiameterHeader(data, size, &header)) {
    const std::string answer = BuildDiameterPeerAnswer(data, "relay.example", "example");
    DiameterHeader read;
    if (!ReadDiameterHeader(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), &read) ||
        read.hopByHop != header.hopByHop || read.endToEnd != header.endToEnd || read.flags != 0 ||
        read.length != answer.size()) {
      abort();
    }
    Walk(data + kDiameterHeaderSize, size - kDiameterHeaderSize, 0);
  }
  return 0;
}
