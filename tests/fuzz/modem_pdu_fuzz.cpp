// fuzz-test: ModemPduFuzz
// fuzz-links: modem_codec
// Any text through the decoder of PDUs that a modem hands over, as a modem (or whatever sits
// on its line) could send it: the layout, the header split and the septets of the user data
// must stay inside the octets actually read, whatever the lengths inside claim.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/modem/codec/received_pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int flags = 0; flags < 4; ++flags) {
    modem::DecodeOptions options;
    options.alphaSenderAddressBug = (flags & 1) != 0;
    options.disableInvalidStatusReportCheck = (flags & 2) != 0;
    const modem::ReceivedPdu pdu = modem::DecodeReceivedPdu(text, options);
    std::vector<uint8_t> header, rest;
    modem::SplitUserDataHeader(pdu, &header, &rest);
    const std::string septets = modem::DeliverSeptets(pdu);
    if (septets.size() > pdu.udl + 1u) __builtin_trap();
  }
  return 0;
}
