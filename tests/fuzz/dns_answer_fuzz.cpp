// fuzz-test: DnsAnswerFuzz
// fuzz-links: mx_codec
// Any bytes as a name server's answer: the MX reader stays inside the datagram, keeps at most
// ten records with names of 1 to 255 characters, and ordering them keeps every record. The
// same bytes as a domain name either make a query that reads back as a question only, or are
// refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "relay/email/mx_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so a read past the end is a read past the allocation.
  const std::vector<uint8_t> datagram(data, data + size);
  MxAnswer answer;
  if (ParseMxAnswer(datagram.data(), datagram.size(), &answer)) {
    if (answer.records.size() > kMaxMxRecords) abort();
    for (const MxRecord& record : answer.records) {
      if (record.host.empty() || record.host.size() > 255) abort();
    }
    if (answer.alias.size() > 255) abort();
    std::vector<MxRecord> sorted = answer.records;
    SortMxRecords(&sorted);
    if (sorted.size() != answer.records.size()) abort();
    for (size_t i = 1; i < sorted.size(); ++i) {
      if (sorted[i - 1].preference > sorted[i].preference) abort();
    }
  }

  std::vector<uint8_t> query;
  const std::string_view domain(reinterpret_cast<const char*>(data), size);
  if (BuildMxQuery(0x4242, domain, &query)) {
    MxAnswer own;
    if (!ParseMxAnswer(query.data(), query.size(), &own) || own.id != 0x4242 || own.answerCount != 0 ||
        !own.records.empty()) {
      abort();
    }
  }
  return 0;
}
