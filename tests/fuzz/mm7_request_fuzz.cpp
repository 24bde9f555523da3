// fuzz-test: Mm7RequestFuzz
// fuzz-links: mm7_request_codec
// Any bytes as a request posted to "/mm7": the reader either names a refusal or gives parts
// that lie inside the request, a kind that matches its dialect, and values within their sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "relay/vasp/mm7/mm7_request.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

size_t HeaderLength(std::string_view request) {
  const size_t end = request.find("\r\n\r\n");
  return end == std::string_view::npos ? request.size() : end + 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const Mm7Request read = ReadMM7Request(request, HeaderLength(request));
  Check(Inside(read.soap, request));
  Check(Inside(read.content, request));
  Check(read.transactionId.size() <= 250 && read.pushId.size() <= 250);
  Check(read.recipients.size() <= 1000000);
  if (!read.error.empty()) {
    Check(read.kind == Mm7Kind::kUnknown);
    return 0;
  }
  Check(read.kind != Mm7Kind::kUnknown);
  Check((read.kind == Mm7Kind::kPap) == (read.dialect == Mm7Dialect::kPap));
  Check(!read.deliverReq || (read.kind == Mm7Kind::kDeliver && read.dialect == Mm7Dialect::kStandard));
  if (read.multipart) Check(read.contentSize == request.size() - read.contentStart);
  const Mm7MessageFields fields = ReadMM7MessageFields(read);
  Check(fields.sender.size() <= 250 && fields.subject.size() <= 250 && fields.vaspId.size() <= 150);
  Check(fields.messageClass.size() <= 100 && fields.priority.size() <= 100 && fields.applicId.size() <= 100);
  const Mm7ReportFields report = ReadMM7ReportFields(read);
  Check(report.sender.size() <= 250 && report.recipient.size() <= 150 && report.messageId.size() <= 250);
  Check(report.status.size() <= 150);
  Mm7PapMessageType(read);
  return 0;
}
