// fuzz-test: WtpWspReaderFuzz
// fuzz-links: wtp_wsp_codec
// Any octets as what a WAP gateway sends back: a WTP datagram (read, written again and read
// to the same fields), a run of datagrams cut from the input fed to an initiator's
// transaction (whose result never passes its limit and whose every datagram sent reads
// back), and a WSP ConnectReply or Reply, whose HTTP form must hold no control byte
// in its head but the CR LF that ends each line. The input is libFuzzer's own block of
// exactly its size, so a read past it is an AddressSanitizer finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/teodra/core/wsp_wire.h"
#include "platform/teodra/core/wtp_initiator.h"
#include "platform/teodra/core/wtp_wire.h"

namespace {

void CheckDatagram(std::string_view datagram) {
  const std::optional<WtpPdu> pdu = ReadWtpPdu(datagram);
  if (!pdu) return;
  if (!pdu->data.empty() &&
      (pdu->data.data() < datagram.data() || pdu->data.data() + pdu->data.size() > datagram.data() + datagram.size())) {
    std::abort();
  }
  const std::string again = WriteWtpPdu(*pdu);
  if (again.empty()) return;
  const std::optional<WtpPdu> reread = ReadWtpPdu(again);
  if (!reread || reread->type != pdu->type || reread->tid != pdu->tid || reread->data != pdu->data ||
      reread->missing != pdu->missing || reread->psn != pdu->psn) {
    std::abort();
  }
}

void CheckHead(const std::string& text) {
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) std::abort();
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      if (text[i + 1] != '\n') std::abort();
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      std::abort();
    }
  }
}

// The input cut into datagrams at each two-octet length prefix, fed to a transaction as
// answers from the responder, with the clock moving a second a datagram.
void CheckTransaction(std::string_view input) {
  WtpOptions options;
  options.segmentSize = 16;
  options.groupSize = 2;
  options.maxResultSize = 4096;
  int64_t now = 0;
  WtpInitiator transaction(0x0102, false, 2, std::string(100, 'i'), options, now);
  transaction.TakeOutgoing();
  while (input.size() >= 2) {
    const size_t length = (static_cast<uint8_t>(input[0]) << 8 | static_cast<uint8_t>(input[1])) % 512;
    input.remove_prefix(2);
    const std::string_view datagram = input.substr(0, length);
    input.remove_prefix(datagram.size());
    now += 1000;
    transaction.OnDatagram(datagram, now);
    transaction.OnTimer(now);
    for (const std::string& out : transaction.TakeOutgoing()) {
      if (!ReadWtpPdu(out)) std::abort();  // everything sent reads back
    }
    if (transaction.result().size() > options.maxResultSize) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckDatagram(input);
  CheckTransaction(input);
  if (const std::optional<WspReplyPdu> reply = ReadWspReply(input)) {
    if (reply->body.data() + reply->body.size() > input.data() + input.size()) std::abort();
    CheckHead(WspReplyAsHttp(*reply));
  }
  ReadWspConnectReply(input);
  if (const std::optional<HttpRequestText> request = ReadHttpRequestText(input)) {
    WriteWspRequest(*request);
  }
  return 0;
}
