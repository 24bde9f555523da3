#include "relay/vasp/mm7_client_request.h"

// Declarations published ahead of the builder itself: every request reports that it could
// not be built, which the exchange treats as a connection error and retries later.
const char* Mm7RequestKindName(Mm7RequestKind kind) {
  switch (kind) {
    case Mm7RequestKind::kDeliverReq: return "DeliverReq";
    case Mm7RequestKind::kSubmitReq: return "SubmitReq";
    case Mm7RequestKind::kDeliveryReportReq: return "DeliveryReportReq";
    case Mm7RequestKind::kReadReplyReq: return "ReadReplyReq";
  }
  return "SubmitReq";
}
Mm7RequestKind ChooseMM7RequestKind(uint8_t messageType, bool mm7DeliverReq, bool mm7SubmitReq) {
  if (messageType == 0x86) return Mm7RequestKind::kDeliveryReportReq;
  if (messageType == 0x87 || messageType == 0x88) return Mm7RequestKind::kReadReplyReq;
  if (mm7DeliverReq) return Mm7RequestKind::kDeliverReq;
  if (mm7SubmitReq) return Mm7RequestKind::kSubmitReq;
  return messageType == 0x84 ? Mm7RequestKind::kDeliverReq : Mm7RequestKind::kSubmitReq;
}
Mm7SchemaClass ClassifyMM7Schema(std::string_view) { return {}; }
Mm7Target ParseMM7Server(std::string_view) { return {}; }
const char* Mm7BuildResultText(Mm7BuildResult result) {
  switch (result) {
    case Mm7BuildResult::kBuilt: return "";
    case Mm7BuildResult::kInvalidMessageFormat: return "Invalid Message Format";
    case Mm7BuildResult::kDecodeError: return "MM7 - error decoding message";
    case Mm7BuildResult::kMemoryError: return "MM7 - memory allocation error";
  }
  return "";
}
Mm7ClientRequest BuildMM7ClientRequest(const Mm7ClientSettings&, const Mm7ClientBatch&) {
  Mm7ClientRequest request;
  request.result = Mm7BuildResult::kDecodeError;
  return request;
}
std::string BuildMM7RequestHead(const Mm7ClientSettings&, const Mm7ClientRequest&) { return {}; }
