// MM1 PDUs other than submissions: acknowledgements, read reports, EAIF delivery reports,
// PDUs only the relay sends and mailbox requests.
#include <cstdio>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/modules/library_binding.h"
#include "platform/veldra/veldra.h"
#include "relay/content/mm1_headers.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/delivery/store/message_status.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/web/mm1_request.h"
#include "relay/web/mm1_submit.h"
#include "relay/web/msisdn_header.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kReportBlockMax = 2048;

void SendEmptyAnswer(Mm1Request& mm1) {
  SendEmptyMMSResponse(mm1.http->socket, mm1.http->tls, mm1.http->http11, mm1.http->keepAlive);
}

// The debug line of a PDU only the relay sends; null for types outside the MM1 set.
const char* IllegalPduLine(uint8_t type) {
  switch (type) {
    case 0x81: return "Got m-send-conf (illegal PDU)";
    case 0x82: return "Got m-notification-ind (illegal PDU)";
    case 0x84: return "Got m-retrieve-conf (illegal PDU)";
    case 0x86: return "Got m-delivery-ind (illegal PDU)";
    case 0x88: return "Got m-read-orig-ind (illegal PDU)";
    case 0x8A: return "Got m-forward-conf (illegal PDU)";
    case 0x8C: return "Got m-mbox-store-conf (illegal PDU)";
    case 0x8E: return "Got m-mbox-view-conf (illegal PDU)";
    case 0x90: return "Got m-mbox-upload-conf (illegal PDU)";
    case 0x92: return "Got m-mbox-delete-conf (illegal PDU)";
    case 0x93: return "Got m-mbox-descr (illegal PDU)";
    default: return nullptr;
  }
}

void RefuseWrongDirection(Mm1Request& mm1) {
  if (const char* line = IllegalPduLine(mm1.messageType)) WriteDebugLog(kTag, line);
  SendMm1Status(mm1, 0x81, 0x88);
}

// The whole field of code (code octet first); empty when absent.
std::vector<unsigned char> Field(const Mm1Request& mm1, unsigned char code) {
  std::vector<unsigned char> field(kReportBlockMax);
  size_t length = 0;
  if (!FindWSPHeaderField(mm1.pdu.data(), mm1.pdu.size(), code, field.data(), length, field.size())) return {};
  field.resize(length);
  return field;
}

std::string FieldValueText(const std::vector<unsigned char>& field) {
  if (field.size() < 2) return "";
  return Mm1FieldText(Mm1PduField{field[0], field.data() + 1, field.data() + field.size()});
}

bool Deliver(RelayDeliveryRequest& delivery) {
  const RelayDeliverFunction deliver = g_RelayDeliver.load();
  return deliver != nullptr && deliver(delivery);
}

// The number in the operator's local form, when the relay is set to convert numbers.
void LocalFormOfReportRecipient(std::string* recipient) {
  const RelayOptionsPtr options = RelaySettings();
  if (options->msisdnHeaderConvertToLocalNumber && !options->msisdnHeaderDefaultCountryCode.empty()) {
    NormalizeMSISDN(recipient, *options);
  }
}

// A report's one recipient as the delivery stage takes it: routed like any recipient
// ("/TYPE=PLMN" for a phone of this relay). Without its route the delivery stage refuses the
// recipient and the report is lost.
std::vector<std::string> RoutedReportRecipient(const Mm1Sender& sender, std::string_view senderAddress,
                                               const std::string& recipient) {
  std::vector<std::string> recipients{"TO: " + recipient};
  const std::string_view vaspSender = sender.kind == Mm1SenderKind::kProvider ? senderAddress : std::string_view();
  NormalizeRecipientList(sender.account, &recipients, vaspSender, senderAddress, 0);
  return recipients;
}

void ProcessReadReport(Mm1Request& mm1) {
  WriteDebugLog(kTag, "Got m-read-rec-ind");
  mm1.addressing = ParseMm1Addressing(*mm1.http);
  const Mm1Sender sender = IdentifyMm1Sender(mm1, false);
  if (!sender.Identified()) LogUnidentifiedSender(mm1);
  bool faulty = false;
  std::vector<unsigned char> block;
  std::string recipient;
  std::string messageId;
  for (const unsigned char code : {0x8C, 0x8D, 0x8B, 0x97, 0x89, 0x9B, 0xB7, 0xB8, 0xB9}) {
    std::vector<unsigned char> field = Field(mm1, code);
    const bool required = code == 0x8C || code == 0x8D || code == 0x8B || code == 0x97 || code == 0x89;
    if (field.size() < 2) {
      faulty = faulty || required;
      continue;
    }
    if (code == 0x8B) {
      messageId = FieldValueText(field);
      // The report names the message as the phone got it; the sender knows it by the ID
      // under which it first arrived.
      const std::string original = GetOriginalMessageIDForReply(messageId);
      if (!original.empty()) {
        messageId = original;
        field.assign({0x8B});
        field.insert(field.end(), original.begin(), original.end());
        field.push_back(0);
      }
    }
    if (code == 0x97) {
      recipient = FieldValueText(field);
      if (recipient.empty()) faulty = true;
    }
    if (block.size() + field.size() > kReportBlockMax) {
      faulty = true;
      break;
    }
    block.insert(block.end(), field.begin(), field.end());
  }
  if (sender.Identified() && !faulty) {
    LocalFormOfReportRecipient(&recipient);
    RouteDeliveryReport(messageId, &recipient);
    RelayDeliveryRequest delivery;
    delivery.recipients = RoutedReportRecipient(sender, sender.senderAddress, recipient);
    delivery.account = sender.account;
    delivery.sender = sender.senderAddress;
    delivery.fullName = sender.fullName;
    delivery.origin = sender.origin;
    delivery.description = sender.description;
    delivery.randomId = RelayRandomId();
    delivery.pathId = messageId;
    delivery.messageId = messageId;
    delivery.internal = sender.kind == Mm1SenderKind::kInternal;
    delivery.pdu = block.data();
    delivery.length = block.size();
    if (delivery.internal) delivery.arguments = &mm1.addressing.arguments;
    Deliver(delivery);
  }
  SendEmptyAnswer(mm1);
}

// The provider learns whether its report was taken: the empty MM1 answer (200) only when the
// delivery stage took it, else an EAIF status, so that a report the relay could not route or
// store is never acknowledged and forgotten.
void ProcessEaifDeliveryReport(Mm1Request& mm1) {
  WriteDebugLog(kTag, "Got m-delivery-ind");
  mm1.addressing = ParseMm1Addressing(*mm1.http);
  if (!RelaySettings()->routeEaifDeliveryReport || mm1.addressing.prefix != Mm1Prefix::kEaif) {
    RefuseWrongDirection(mm1);
    return;
  }
  Mm1Sender sender = IdentifyMm1Sender(mm1, false);
  if (sender.kind != Mm1SenderKind::kProvider) {
    LogUnidentifiedSender(mm1);
    SendEaifStatus(*mm1.http, "403 Forbidden");
    return;
  }
  bool faulty = Field(mm1, 0x8C).size() < 2 || Field(mm1, 0x8D).size() < 2;
  const std::string remoteId = FieldValueText(Field(mm1, 0x8B));
  faulty = faulty || remoteId.empty();
  char localId[kVeldraFieldSize] = "";
  snprintf(localId, sizeof(localId), "%s", remoteId.c_str());
  auto remoteGet = ModuleEntryAs<int (*)(char*)>(BoundModule::kVeldra, "sqlMMSRemoteIDGet");
  if (remoteGet == nullptr || remoteGet(localId) == 0) {
    std::string mapped;
    if (FindMM7MessageIDTracking(remoteId, &mapped)) snprintf(localId, sizeof(localId), "%s", mapped.c_str());
  }
  char originator[kVeldraFieldSize] = "";
  char route[kVeldraFieldSize] = "";
  auto localGet = ModuleEntryAs<int (*)(const char*, char*, char*)>(BoundModule::kVeldra, "sqlMMSLocalIDGet");
  bool known = localGet != nullptr && localGet(localId, originator, route) != 0;
  if (known) {
    WriteDebugLogF(kTag, "Remote Message ID %s matches local Message ID %s", remoteId.c_str(), localId);
    // Only the provider whose route carried the message reports on it: another one's report
    // is answered as for an unknown message, and tells it nothing of the relay's messages.
    if (!IsReportFromCarrier(sender.account.substr(5), localId)) {
      WriteDebugLogF(kTag, "Message ID %s did not go out over a route of %s", localId, sender.account.c_str());
      known = false;
    }
  } else {
    WriteDebugLogF(kTag, "Message ID %s not found in MMS Message ID tracking database", localId);
  }
  const std::string to = FieldValueText(Field(mm1, 0x97));
  faulty = faulty || to.empty() || Field(mm1, 0x85).size() < 2 || Field(mm1, 0x95).size() < 2;
  if (faulty) {
    SendEaifStatus(*mm1.http, "400 Message Format Corrupt");
    return;
  }
  if (!known) {
    SendEaifStatus(*mm1.http, "400 Message ID Not Found");
    return;
  }
  std::string recipient = originator;
  LocalFormOfReportRecipient(&recipient);
  RelayDeliveryRequest delivery;
  delivery.sender = sender.providerForcesSender ? sender.providerSender : to;
  delivery.recipients = RoutedReportRecipient(sender, delivery.sender, recipient);
  delivery.account = sender.account;
  delivery.origin = mm1.http->peer;
  delivery.description = sender.description;
  delivery.randomId = RelayRandomId();
  delivery.pathId = localId;
  delivery.messageId = localId;
  delivery.pdu = mm1.pdu.data();
  delivery.length = mm1.pdu.size();
  delivery.requestText = std::string(mm1.http->Headers());
  if (!Deliver(delivery)) {
    WriteDebugLogF(kTag, "Delivery report for %s not taken: %s", localId,
                   delivery.reason.empty() ? "refused by the delivery stage" : delivery.reason.c_str());
    SendEaifStatus(*mm1.http, EaifDeliveryRefusalStatus(delivery.reason));
    return;
  }
  SendEmptyAnswer(mm1);
}

void RefuseMailbox(Mm1Request& mm1, const char* line, uint8_t confType) {
  WriteDebugLog(kTag, line);
  SendMm1Status(mm1, confType, mm1.clientVersion > 0x90 ? 0xE0 : 0x81, 0x93, "Mbox transactions not supported");
}

}  // namespace

void ProcessMm1Report(Mm1Request& mm1) {
  switch (mm1.messageType) {
    case 0x83:
      WriteDebugLog(kTag, "Got m-notifyresp-ind");
      SendEmptyAnswer(mm1);
      return;
    case 0x85:
      WriteDebugLog(kTag, "Got m-acknowledge-ind");
      SendEmptyAnswer(mm1);
      return;
    case 0x86:
      ProcessEaifDeliveryReport(mm1);
      return;
    case 0x87:
      ProcessReadReport(mm1);
      return;
    case 0x8B:
      RefuseMailbox(mm1, "Got m_mbox_store_req", 0x8C);
      return;
    case 0x8D:
      RefuseMailbox(mm1, "Got m_mbox_view_req", 0x8E);
      return;
    case 0x8F:
      RefuseMailbox(mm1, "Got m_mbox_upload_req", 0x90);
      return;
    case 0x91:
      RefuseMailbox(mm1, "Got m_mbox_delete_req", 0x92);
      return;
    default:
      RefuseWrongDirection(mm1);
  }
}
