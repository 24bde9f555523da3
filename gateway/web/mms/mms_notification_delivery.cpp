// Delivering an MMS notification push: the push delivery of the URL interface with the MMS
// user agent's application port, content type and log word.
#include "foundation/base/debug_log.h"
#include "gateway/web/mms/mms_notification.h"
#include "gateway/web/push/push_delivery.h"

void DeliverMmsNotification(const WebConnection& connection, UrlSubmission& submission,
                            const MmsNotificationPush& push) {
  PushDelivery delivery;
  delivery.pduHex = push.pushHex;
  delivery.ports = kWapPushPorts;
  delivery.logType = "SendMMS";
  delivery.udpLimit = kPushUdpLimitSmall;
  delivery.proxyRoute = PushProxyRoute::kEvenWhenLocal;
  delivery.proxyContentType = "application/vnd.wap.mms-message";
  delivery.proxyApplicationId = "x-wap-application:mms.ua";
  delivery.messageRef = push.pushTid;
  DeliverPushPdu(connection, submission, delivery);
}
