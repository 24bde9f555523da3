// The MMS PDUs the MM7 server hands to the delivery stage: an m-send-req for a submission or
// deliver request, an m-delivery-ind or m-read-rec-ind for a report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/vasp/mm7_request.h"

struct Mm7SendPduInput {
  const Mm7MessageFields* fields = nullptr;  // sender already defaulted or forced
  uint32_t messageNumber = 0;
  std::string messageId;
  const std::vector<std::string>* recipients = nullptr;  // "TO: " ... entries, routed
  std::string_view content;  // the content part with its MIME headers
  bool readReport = true;    // [ORLIX] EnableReadReceipt
};
std::string BuildMm7SendPdu(const Mm7SendPduInput& input);

struct Mm7ReportPduInput {
  const Mm7ReportFields* fields = nullptr;  // identifier already mapped
  bool readReport = false;
  bool pap = false;  // a PAP delivery report: always version 1.0, no application fields
};
std::string BuildMm7ReportPdu(const Mm7ReportPduInput& input);
