// Push delivery: the segment plan of a PDU and the per-recipient road (datagram, push proxy
// file, or the message files of the common submission).
//
// Subtle: the datagram and push proxy roads run inside the submission's recipient loop, so
// the stop flag, the route and the per-recipient accounting answers are those of the files.
#include "gateway/web/push/push_delivery.h"

#include <cstdio>
#include <string>

#include "foundation/accounting/accounting.h"
#include "foundation/accounting/quotas.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/client/http_client.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/string_list.h"
#include "gateway/messaging/file/sms_encoding.h"
#include "foundation/mms/push_routes.h"
#include "gateway/web/submit/bulk_submit.h"
#include "gateway/web/submit/url_submit.h"

namespace {

constexpr char kPushDeliveryTag[] = "ThreadProcessConnection";
constexpr char kPushProxyUdh[] = "0605040B8423F0";

SmsSegmentPlan BuildPushPlan(const PushDelivery& push, const PushSegmentation& segmentation,
                             bool concatRef16Bit, const GatewayOptions& options) {
  SmsSegmentPlan plan;
  plan.kind = push.logType;
  plan.binary = true;
  plan.admissionBinary = true;
  plan.pid = options.pushPID;
  plan.dcs = options.pushDCS;
  plan.perRecipientText = true;  // "pid=" and "dcs=" always
  plan.admissionSegments = segmentation.count;
  if (segmentation.count == 1) {
    plan.path = SmsEncodingPath::Unsegmented;
    plan.segments.push_back(SmsSegment{push.ports.singleUdh, std::string(push.pduHex)});
    return plan;
  }
  plan.path = SmsEncodingPath::LongBinary;
  for (unsigned i = 1; i <= segmentation.count; ++i) {
    char udh[64];
    std::snprintf(udh, sizeof(udh), concatRef16Bit ? push.ports.segmentUdh16 : push.ports.segmentUdh8,
                  static_cast<unsigned>(push.messageRef), segmentation.count, i);
    const size_t offset = (i - 1) * segmentation.perSegment;
    plan.segments.push_back(SmsSegment{udh, std::string(push.pduHex.substr(offset, segmentation.perSegment))});
  }
  return plan;
}

// The datagram road: true when the recipient is an IPv4 phone (sent or not: a failed send
// is not noticed, as with any datagram).
bool TryDatagramRoad(UrlSubmission& submission, const PushDelivery& push, const std::string& recipient) {
  if (submission.deliverLocally) return false;
  std::string address;
  if (ParseIPv4Address(recipient)) {
    address = recipient;
  } else {
    // [IPNotify] of ORLIX.INI: phone number = IPv4 address.
    char found[kIPNotifyAddressSize] = "";
    if (!LookupIPNotify(recipient.c_str(), found)) return false;
    address = found;
  }
  WriteSMSWebLog(submission.peerAddress.c_str(), submission.submitUser.c_str(), recipient.c_str(),
                 push.logType, recipient.c_str(), false, 0, 0, "", "", "");
  if (!SendWAPPushDatagram(address.c_str(), push.pduHex, push.udpLimit)) {
    WriteDebugLogF(kPushDeliveryTag, "WAP push datagram to %s (%s) not sent", EscapeLineValue(recipient).c_str(),
                   EscapeLineValue(address).c_str());
  }
  return true;
}

// The push proxy road; true when the recipient was served by it (its file written).
bool TryPushProxyRoad(UrlSubmission& submission, const PushDelivery& push, int index, const std::string& recipient,
                      const std::string& route, const GatewayOptions& options) {
  const bool local = submission.deliverLocally;
  if (push.proxyRoute == PushProxyRoute::kNever) return false;
  if (push.proxyRoute == PushProxyRoute::kWhenNotLocal && local) return false;
  const char* url = GetWAPPPGURL();
  if (url == nullptr || url[0] == 0) return false;
  std::string path;
  if (!WritePpgQueueFile(recipient, push.proxyContentType, push.pduHex, &path, push.proxyApplicationId)) {
    WriteDebugLogF(kPushDeliveryTag, "Unable to create push proxy request for %s", EscapeLineValue(recipient).c_str());
    return true;  // the road applies: the recipient gets no SMS instead
  }
  WriteSMSWebLog(submission.peerAddress.c_str(), submission.submitUser.c_str(), "", "WAPPush", recipient.c_str(),
                 false, 0, 0, "", "", "");
  if (submission.submitUser.empty() || local) return true;
  const std::string contentType(push.proxyContentType);
  const std::string pdu(push.pduHex);
  WriteUserSMSLog(submission.submitUser.c_str(), "WAPPush", recipient.c_str(), submission.peerAddress.c_str(), "",
                  "WAPPush", true, 0, 0, contentType.c_str(), pdu.c_str(), "");
  std::string recipientText = recipient;
  std::string sender;
  const AccountingMessage message{.event = "SMSSend",
                                  .account = submission.submitUser,
                                  .recipient = &recipientText,
                                  .submitIP = submission.peerAddress,
                                  .sender = &sender,
                                  .binary = true,
                                  .pid = options.pushPID,
                                  .dcs = options.pushDCS,
                                  .udh = kPushProxyUdh,
                                  .data = push.pduHex};
  std::string userData = RecipientListEntry(submission.recipientUserData, index);
  const std::string charge = RecipientListEntry(submission.recipientCharges, index);
  std::string routeOut;
  AccountingEventReport event;
  event.routeGiven = route;
  event.route = &routeOut;
  event.routeCharge = charge;
  event.userData = &userData;
  SMSAccountingCallback(message, event, "", "");
  DebitUserCredit(submission.submitUser, nullptr, GetRecipientCharge(submission.recipientCharges, index),
                  kCreditDebit);
  CheckUserMessageQuota(submission.submitUser, nullptr, 1, false);
  return true;
}

}  // namespace

PushSegmentation PushSegmentsFor(size_t hexLength, unsigned maxSegmentLengthBinary, bool concatRef16Bit,
                                 bool sendLongMessagesAsIs) {
  PushSegmentation segmentation;
  const size_t m = maxSegmentLengthBinary < 40 ? 140 : maxSegmentLengthBinary;
  segmentation.perSegment = 2 * m - (concatRef16Bit ? 26 : 24);
  if (sendLongMessagesAsIs || hexLength + 14 <= 2 * m) {
    segmentation.perSegment = hexLength;
    return segmentation;
  }
  const size_t count = (hexLength - 1) / segmentation.perSegment + 1;
  segmentation.count = count > 0xFFFF ? 0xFFFF : static_cast<unsigned>(count);
  return segmentation;
}

void PushRequestFailed(const WebConnection& connection, UrlSubmission& submission, std::string_view detail) {
  UrlErrorPage(connection, submission, "400 Bad Request", "Request Failed", "Request Failed", detail);
}

void DeliverPushPdu(const WebConnection& connection, UrlSubmission& submission, const PushDelivery& push) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  const SmsEncodingSettings settings = SmsEncodingSettingsNow(*options);
  const PushSegmentation segmentation = PushSegmentsFor(push.pduHex.size(), settings.maxSegmentLengthBinary,
                                                        settings.concatRef16Bit, settings.sendLongMessagesAsIs);
  if (segmentation.count > kMaxPushSegments) {
    WriteDebugLogF(kPushDeliveryTag, "%s (%zu hex digits)", kPushDataTooLarge, push.pduHex.size());
    PushRequestFailed(connection, submission, kPushDataTooLarge);
    return;
  }
  SmsSegmentPlan plan = BuildPushPlan(push, segmentation, settings.concatRef16Bit, *options);
  plan.admissionContentGiven = true;  // pre-authorised as one message of the whole PDU
  plan.admissionUdh = push.ports.singleUdh;
  plan.admissionData = push.pduHex;
  SubmissionRoads roads;
  roads.chargeEachFile = true;
  roads.beforeFiles = [&](UrlSubmission& current, int index, const std::string& recipient,
                          const std::string& route) {
    if (TryDatagramRoad(current, push, recipient)) return true;
    return TryPushProxyRoad(current, push, index, recipient, route, *options);
  };
  SubmitSegmentPlan(connection, submission, plan, &roads);
}
