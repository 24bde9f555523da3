// The whole PDU: the leading fields, the others, Content-Type and the body.
#include "programs/kestro/mms_encoder.h"

#include <cstdint>
#include <ctime>

#include "foundation/base/line_escaping.h"
#include "foundation/text/text_helpers.h"
#include "programs/kestro/mms_fields.h"
#include "programs/kestro/mms_parts.h"
#include "programs/kestro/wsp_values.h"

namespace kestro {

EncodedMms EncodeMms(const std::vector<TextHeader>& headers, std::vector<PartData> parts) {
  EncodedMms result;
  std::string& pdu = result.pdu;
  const bool haveSmil = ArrangeParts(parts);

  // Message type, transaction id and version lead, in this order.
  const LeadingFields leading = ScanHeaderLines(headers);
  unsigned char type = kMessageTypeSendReq;
  if (!leading.messageType.empty() && !FindMessageType(leading.messageType, &type)) {
    result.warnings.push_back("unknown message type \"" + EscapeLineValue(leading.messageType) +
                              "\", m-send-req written");
    type = kMessageTypeSendReq;
  }
  pdu += static_cast<char>(kFieldMessageType);
  pdu += static_cast<char>(type);
  std::string transactionId = leading.transactionId;
  if (transactionId.empty() && (type == kMessageTypeSendReq || type == kMessageTypeNotificationInd)) {
    transactionId = NewTransactionId();
  }
  if (!transactionId.empty()) {
    pdu += static_cast<char>(kFieldTransactionId);
    AppendText(pdu, transactionId);
  }
  unsigned char versionOctet = leading.version13Field ? kVersion13 : kVersion12;
  const std::string& version = leading.version;
  if (!version.empty() && !EqualsNoCase(TrimBlanks(version), "Auto") && !ParseVersion(version, &versionOctet)) {
    result.warnings.push_back("MMS version \"" + EscapeLineValue(version) + "\" is not a version number, Auto written");
  }
  pdu += static_cast<char>(kFieldVersion);
  pdu += static_cast<char>(versionOctet);
  if (type == kMessageTypeSendReq && !leading.haveFrom) {
    pdu += static_cast<char>(kFieldFrom);
    pdu += "\x01\x81";
  }

  const std::vector<unsigned char> written = AppendHeaderFields(headers, pdu, &result.warnings);

  // The types whose Date is mandatory get the time of encoding when the file gives none.
  bool haveDate = false;
  for (const unsigned char each : written) haveDate = haveDate || each == kFieldDate;
  if (!haveDate && (type == kMessageTypeRetrieveConf || type == kMessageTypeDeliveryInd ||
                    type == kMessageTypeReadOrigInd)) {
    pdu += static_cast<char>(kFieldDate);
    AppendLongInteger(pdu, static_cast<uint32_t>(std::time(nullptr)));
  }

  AppendBody(leading.contentType, parts, haveSmil, pdu, &result.warnings);
  return result;
}

}  // namespace kestro
