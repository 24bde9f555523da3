// Push access protocol: push initiators post a PAP push submission (multipart/related: the
// control document, then the push content) to any path beginning "/PAP" or "/PPG". The
// gateway compiles the content, builds one WSP push PDU and queues it as binary SMS for each
// recipient (a datagram for an IPv4 recipient), then answers with a PAP push-response or
// badmessage-response.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/web/url_submission.h"

// Reads, delivers and answers one push submission. Sets handled.
void ParsePushRequest(const WebConnection& connection, UrlSubmission& submission);

// What the request checks and the two parts give; errorText non-empty when it was refused.
struct PapPushRequest {
  std::string pushId;
  std::vector<std::string> recipients;
  std::string contentType;
  std::string charset;
  std::string sec;
  std::string mac;
  unsigned long contentLength = 0;
  std::string applicationId;
  std::string initiatorUri;
  uint8_t pushFlag = 0;
  std::string_view body;
  std::string errorText;
};

// The checks and the reading of both parts of request (its header block headerLength long),
// as the delivery sees them. isPost: the request line began with "POST ".
PapPushRequest ReadPapPushRequest(std::string_view request, unsigned headerLength, bool isPost);

// The push PDU of the request as upper-case hex (transaction id first). Empty with
// errorText set when the content cannot be made into a PDU.
std::string BuildPapPushPdu(const PapPushRequest& push, uint8_t transactionId, std::string* errorText);

// The X-Wap-Application-ID value as the PDU carries it: a registered name or "0x" number
// becomes its decimal number ("" for 0), anything else stays.
std::string NormalisePushApplicationId(std::string_view value);
