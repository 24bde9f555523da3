// Delivery by SMS link and by pushed page.
#include "relay/delivery/sms_link_delivery.h"

#include <cctype>
#include <cstdio>

#include "foundation/base/debug_log.h"
#include "platform/quillon/quillon.h"

bool DeliverBySmsLink(const MmsDeliveryCall& call) {
  (void)call;
  WriteDebugLog("DeliverMMSMessage", "SMS-link delivery is not available in this build");
  return false;
}

bool DeliverPushedPages(const MmsDeliveryCall& call, std::vector<std::string>* pendingRecipients) {
  (void)call;
  if (pendingRecipients != nullptr) pendingRecipients->clear();
  WriteDebugLog("DeliverMMSMessage", "Pushed-page delivery is not available in this build");
  return false;
}

bool CreateShortLink(std::string_view longPath, std::string* link) {
  (void)longPath;
  link->clear();
  return false;
}

std::string TruncateAtWordBoundary(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  for (size_t i = limit + 1; i-- > 0;) {
    if (static_cast<unsigned char>(text[i]) <= ' ') return std::string(text.substr(0, i));
  }
  return std::string(text);
}

void AppendPushHeaders(std::string* hex, std::string_view contentTypeHex) {
  char uri[250] = {};
  char flag[50] = {};
  SMSIniGetProfileString("TOLLAN", "WAPPushInitiatorURI", "", uri, sizeof uri);
  SMSIniGetProfileString("TOLLAN", "WAPPushFlag", "", flag, sizeof flag);
  std::string_view initiator(uri);
  std::string_view pushFlag(flag);
  size_t length = contentTypeHex.size() / 2;
  if (!initiator.empty()) length += initiator.size() + 2;
  if (!pushFlag.empty()) length += 2;
  char byte[3];
  snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(length & 0xFF));
  hex->append(byte);
  hex->append(contentTypeHex);
  if (!initiator.empty()) {
    hex->append("B1");
    for (unsigned char c : initiator) {
      snprintf(byte, sizeof byte, "%02X", c);
      hex->append(byte);
    }
    hex->append("00");
  }
  if (!pushFlag.empty()) {
    hex->append("B3");
    auto isHex = [](char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (pushFlag.size() == 1) {
      hex->push_back('0');
      hex->push_back(static_cast<char>(toupper(static_cast<unsigned char>(pushFlag[0]))));
    } else if (pushFlag.size() == 2 && isHex(pushFlag[0]) && isHex(pushFlag[1])) {
      hex->push_back(static_cast<char>(toupper(static_cast<unsigned char>(pushFlag[0]))));
      hex->push_back(static_cast<char>(toupper(static_cast<unsigned char>(pushFlag[1]))));
    } else {
      hex->append("00");
    }
  }
}
