// MM1 requests: version, addressing, the answer PDU and the dispatch on the message type.
#include "relay/web/mm1_request.h"

#include <strings.h>

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/base/secret_mask.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/password_match.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/text_helpers.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kMm1RequestTag[] = "ThreadProcessConnection";
constexpr char kLocalSystemAccount[] = "localsystem";

}  // namespace

Mm1Addressing ParseMm1Addressing(const RelayRequest& request, bool (*isUser)(const std::string& name)) {
  std::string basicUser;
  std::string basicPassword;
  const std::string headers(request.Headers());
  GetBasicAuthCredentials(headers.c_str(), &basicUser, &basicPassword);
  Mm1Addressing result = ParseMm1Path(request.path, basicUser, basicPassword, isUser);
  for (const std::string& argument : result.arguments) {
    WriteDebugLogF(kMm1RequestTag, "Argument: %s", MaskSecrets(argument).c_str());
  }
  return result;
}

std::string Mm1Argument(const Mm1Addressing& addressing, std::string_view name, size_t maxChars) {
  for (const std::string& argument : addressing.arguments) {
    const size_t equals = argument.find('=');
    if (equals == std::string::npos || equals != name.size()) continue;
    if (strncasecmp(argument.c_str(), std::string(name).c_str(), name.size()) != 0) continue;
    return argument.substr(equals + 1, maxChars);
  }
  return "";
}

bool IsRelayLoopbackRequest(const Mm1Addressing& addressing, std::string_view peer) {
  if (!EqualsNoCase(addressing.account, kLocalSystemAccount)) return false;
  if (!PasswordsMatch(addressing.password, GetLocalSystemPassword())) return false;
  return peer == "127.0.0.1" || IsLocalHostAddress(peer);
}

bool SendMm1AnswerPdu(RelayRequest& request, const std::vector<unsigned char>& pdu, std::string_view extraHeaders) {
  char head[256];
  snprintf(head, sizeof(head), "%s 200 OK\r\n%sContent-Type: application/vnd.wap.mms-message\r\nContent-Length: %u\r\n",
           RelayProtocol(request), RelayConnectionLine(request), static_cast<unsigned>(pdu.size()));
  std::string answer = head;
  answer += extraHeaders;
  answer += "\r\n";
  answer.append(pdu.begin(), pdu.end());
  DumpPacketHex(kMm1RequestTag, pdu.data(), pdu.size());
  return SendData(request.socket, request.tls, answer.data(), static_cast<unsigned>(answer.size()));
}

bool SendMm1Status(Mm1Request& mm1, uint8_t answerType, uint8_t status, uint8_t textCode, std::string_view text) {
  return SendMm1AnswerPdu(*mm1.http, BuildMm1AnswerPdu(answerType, mm1.pdu.data(), mm1.pdu.size(), mm1.clientVersion,
                                                       status, textCode, text));
}

bool SendEaifStatus(RelayRequest& request, std::string_view status, std::string_view extraHeaders) {
  std::string answer = std::string(RelayProtocol(request)) + " " + std::string(status) + "\r\n" +
                       RelayConnectionLine(request) + "Content-Length: 0\r\n";
  answer += extraHeaders;
  answer += "X-Nokia-MMSC-Version: 2.0\r\n\r\n";
  return SendData(request.socket, request.tls, answer.data(), static_cast<unsigned>(answer.size()));
}

const char* EaifDeliveryRefusalStatus(std::string_view reason) {
  return reason == kMessageNotStoredText ? "503 Service Unavailable Message Not Stored" : "400 Message Format Corrupt";
}

std::string MaskPathCredentials(std::string_view request) {
  std::string copy(request);
  const size_t lineEnd = copy.find_first_of("\r\n");
  const size_t query = copy.find('?');
  const size_t end = std::min({lineEnd, query, copy.size()});
  bool masked = false;
  for (size_t at = copy.find('='); at != std::string::npos && at < end; at = copy.find('=', at + 1)) {
    for (size_t c = at + 1; c < end && copy[c] != '/' && copy[c] != ' ' && copy[c] != '='; ++c) copy[c] = '*';
    masked = true;
  }
  // The other form of a phone's login, a post to "/name-password": the text after the last
  // '-' of a path of one segment.
  if (masked || strncasecmp(copy.c_str(), "POST ", 5) != 0) return copy;
  size_t from = 5;
  while (from < end && copy[from] == ' ') ++from;
  if (end - from > 7 && strncasecmp(copy.c_str() + from, "http://", 7) == 0) {
    from = std::min(copy.find('/', from + 7), end);  // a target written with its host
  }
  if (from >= end || copy[from] != '/') return copy;
  size_t to = from + 1;
  while (to < end && copy[to] != ' ' && copy[to] != '/') ++to;
  if (to < end && copy[to] == '/') return copy;
  const size_t hyphen = copy.rfind('-', to);
  if (hyphen == std::string::npos || hyphen <= from) return copy;
  for (size_t c = hyphen + 1; c < to; ++c) copy[c] = '*';
  return copy;
}

void ProcessMm1Request(RelayRequest& request) {
  WriteDebugLog(kMm1RequestTag, "Got application/vnd.wap.mms-message");
  Mm1Request mm1;
  mm1.http = &request;
  mm1.pdu.assign(request.Body(), request.Body() + request.BodyLength());
  mm1.clientVersion = Mm1ClientVersion(mm1.pdu.data(), mm1.pdu.size(), RelaySettings()->defaultMmsVersion);
  const std::vector<Mm1PduField> fields = Mm1HeaderFields(mm1.pdu.data(), mm1.pdu.size());
  const auto type = std::find_if(fields.begin(), fields.end(), [](const Mm1PduField& f) { return f.code == 0x8C; });
  if (type == fields.end() || type->value >= type->end) return;
  request.handled = true;
  mm1.messageType = *type->value;
  if (mm1.messageType == 0x80 || mm1.messageType == 0x89) {
    ProcessMm1Submission(mm1);
  } else {
    ProcessMm1Report(mm1);
  }
}
