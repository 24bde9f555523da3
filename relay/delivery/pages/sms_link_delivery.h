// relay/delivery/pages: recipients served a message as web pages: SMS link codes, pushed pages.
// Recipients who get a multimedia message as web pages: by a text SMS with a six-digit
// viewing code ("/TYPE=SMS::<route>", pages in the MMS-by-SMS store), or as pages beside the
// stored message announced by a WAP push Service Indication ("/TYPE=WAPP") or by a text SMS
// with a (short) link ("/TYPE=SMSP"). Both build their WML and HTML pages from the same
// marker templates.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/delivery/shared/delivery_call.h"

// The status record of one SMS-link delivery.
struct SmsLinkStatus {
  std::string name;       // "cc/cc/cc/<base>" in the MMS-by-SMS store
  std::string sender;     // the sender, or the submitter
  std::string recipient;  // the normalised number
  std::string subject;
  std::string messageId;  // or the store name
  bool deliveryReport = false;
};

// What the page paths hand to the phone side: a text SMS (sender may be empty: the route's
// own), a Service Indication push (hex PDU), and the status record of an SMS-link delivery.
// An empty member uses the relay's own (SendTextSMS, SendPushToPhone by the transport choice,
// WriteWebMessageStatus); tests install recorders.
struct PageDeliveryServices {
  std::function<bool(const std::string& sender, const std::string& number, const std::string& text)> sendTextSms;
  std::function<bool(const std::string& number, const std::string& pushHex, const std::string& storeName)>
      sendServiceIndication;
  std::function<void(const SmsLinkStatus& status)> writeWebMessageStatus;
};
void SetPageDeliveryServices(PageDeliveryServices services);

// Every "/TYPE=SMS::" recipient of a message (not of a report): pages filed under a fresh
// code, the code SMS sent, the status record written. Failures of one recipient are logged
// and skip that recipient only. Returns false only when the path could not run at all.
bool DeliverBySmsLink(const MmsDeliveryCall& call);

// Every "/TYPE=WAPP" and "/TYPE=SMSP" recipient of a message: the pages are built next to
// the stored message; unless call.urlOnly each recipient gets its push or link SMS.
// pendingRecipients receives the normalised number of each recipient the delivery entry
// must list as "Pending" (MMS version "1.0") in the message's status file. Returns false only
// when the path could not run at all.
bool DeliverPushedPages(const MmsDeliveryCall& call, std::vector<std::string>* pendingRecipients);

// A short "/MZ/<8 characters>" path kept by the SQL bridge for longPath; false and an empty
// link when the bridge is missing or no free id was found.
bool CreateShortLink(std::string_view longPath, std::string* link);

// The SMS-link text and the link SMS of a pushed page, built as the paths send them.
std::string BuildSmsLinkText(std::string_view textTemplate, std::string_view phoneNumber, std::string_view server,
                             unsigned code);
struct LinkSmsParts {
  std::string sender;   // the sender text shown ("" when left out)
  std::string subject;  // "" when it is the translated "Multimedia Message"
  std::string excerpt;
  std::string url;
};
std::string BuildLinkSmsText(const LinkSmsParts& parts);

// The Service Indication push PDU (hex) of a page URL and its text.
std::string BuildServiceIndicationHex(unsigned transactionId, std::string_view url, std::string_view text);

// A text longer than limit is cut after the last character at or below blank at or before
// position limit; a text without such a character stays whole.
std::string TruncateAtWordBoundary(std::string_view text, size_t limit);

// Appends the WSP push header length and headers (content type, initiator URI, push flag)
// as upper-case hex to hex.
void AppendPushHeaders(std::string* hex, std::string_view contentTypeHex);
