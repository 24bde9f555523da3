// fuzz-test: Mm1RequestFuzz
// fuzz-links: mm1_codec
// Any bytes as an MM1 request: the part before the first empty line is the request head (its
// target read for the prefix, credentials and arguments), the rest the PDU (its header fields
// walked, their texts, recipients and sender read, the answer PDU built). Every field must lie
// inside the PDU, credentials and arguments within their limits, and every recipient entry
// must carry its prefix. The PDU is a block of exactly its size, so a read past it is an
// AddressSanitizer finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "relay/web/mm1_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find("\r\n\r\n");
  const std::string head = input.substr(0, split);
  const size_t bodyStart = split == std::string::npos ? size : split + 4;

  const Mm1Addressing addressing = ParseMm1Path(RelayRequestPath(head), "", "", nullptr);
  if (addressing.account.size() > kMm1AccountMax || addressing.password.size() > kMm1PasswordMax) std::abort();
  size_t total = 0;
  for (const std::string& argument : addressing.arguments) total += argument.size();
  if (total > kMm1ArgumentsMax) std::abort();

  // The PDU in a block of its own size.
  std::vector<unsigned char> pdu(data + bodyStart, data + size);
  const unsigned char* begin = pdu.data();
  const unsigned char* end = begin + pdu.size();
  const std::vector<Mm1PduField> fields = Mm1HeaderFields(begin, pdu.size());
  for (const Mm1PduField& field : fields) {
    if (field.value < begin || field.value > end || field.end < field.value || field.end > end) std::abort();
    Mm1FieldText(field);
    Mm1FromAddress(field);
  }
  std::vector<std::string> entries;
  Mm1PduRecipients(fields, !pdu.empty() && (pdu[0] & 1) != 0, &entries);
  for (const std::string& entry : entries) {
    const bool prefixed = entry.rfind("TO: ", 0) == 0 || entry.rfind("CC: ", 0) == 0 || entry.rfind("BCC: ", 0) == 0 ||
                          entry.rfind("D-TO: ", 0) == 0 || entry.rfind("D-CC: ", 0) == 0;
    if (!prefixed) std::abort();
  }
  const uint8_t version = Mm1ClientVersion(begin, pdu.size(), 0x92);
  if (version < 0x90 || version > 0x93) std::abort();
  const std::vector<unsigned char> answer = BuildMm1AnswerPdu(0x81, begin, pdu.size(), version, 0x80, 0x8B, "id@h");
  if (answer.size() < 11 || answer.size() > pdu.size() + 32) std::abort();
  return 0;
}
