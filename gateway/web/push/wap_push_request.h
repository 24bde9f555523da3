// The WAP push branches of the send-message URL interface: Service Indication and Service
// Loading built from a URL, the advanced push whose content type, body and headers the
// requester gives, and the browser bookmark. Each builds its PDU as hex text and ends in
// DeliverPushPdu.
#pragma once

#include <cstdint>
#include <string>

#include "gateway/web/url_submission.h"

// "WAPURL" (with "WAPSL" an SL, else an SI).
void ProcessWapPushRequest(const WebConnection& connection, UrlSubmission& submission);
// "WAPPUSHADV_CONTENT_TYPE".
void ProcessAdvancedWapPushRequest(const WebConnection& connection, UrlSubmission& submission);
// "WAPBookmark".
void ProcessWapBookmarkRequest(const WebConnection& connection, UrlSubmission& submission);

// The values an SI or SL is built from (as the request gave them, URL already completed).
struct ServicePushValues {
  std::string url;
  std::string action;
  std::string siId;
  std::string expires;
  std::string created;
  std::string initiatorUri;  // "" = the setting
  std::string pushFlag;      // "" = the setting
  std::string text;          // UTF-8
};

// The PDUs as upper-case hex text. Read "WAPPushWBXMLVersion", "WAPPushUseUTF8" and the push
// header settings now.
std::string BuildSLPushPdu(uint8_t messageRef, const ServicePushValues& values);
std::string BuildSIPushPdu(uint8_t messageRef, const ServicePushValues& values);
std::string BuildBookmarkPdu(uint8_t messageRef, const std::string& name, const std::string& url);

// "http://" in front of a URL without "://", the whole cut at 1023 characters.
std::string CompletePushUrl(std::string url);
