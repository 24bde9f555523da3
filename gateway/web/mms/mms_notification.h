// The MMS notification push of the URL interface: its limits, the WSP push around the
// notification, the number of SMS segments it takes, and its delivery to the recipients.
//
// Subtle: the push's hex text is what every delivery path carries (the UDP datagram decodes
// it, SMS segments slice it, the push proxy file takes the notification part of it), so it is
// built once and the paths never re-encode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/url_submission.h"

// Largest m-notification-ind the gateway sends.
constexpr size_t kMmsNotificationMaxSize = 2048;

// One notification ready to go.
struct MmsNotificationPush {
  uint8_t pushTid = 0;          // WSP transaction id and concatenation reference
  std::string pushHex;          // the whole WSP push PDU, upper-case hex
  std::string notificationHex;  // the m-notification-ind alone, upper-case hex
};

// The push PDU as hex: transaction id, 06, the content type (as text "22"... when
// nokia3510Compatible, else "03BE"), "AF84", then the notification.
std::string MmsNotificationPushHex(uint8_t pushTid, const std::vector<unsigned char>& notification,
                                   bool nokia3510Compatible);
// The delivery to each recipient (UDP, push proxy queue or SMS segments) with the account's
// checks, and the answer page. Sends exactly one answer.
void DeliverMmsNotification(const WebConnection& connection, UrlSubmission& submission,
                            const MmsNotificationPush& push);

// Tests: the notification fields for a fetched body (validate) or none; headers in and out
// as the caller's text headers; empty with the refusal's detail on failure.
std::vector<unsigned char> BuildMmsNotificationForTest(UrlSubmission& submission, const std::string& url,
                                                       const std::string& body, bool validate, std::string* headers,
                                                       std::string* detail);
