// MM1 requests: version, addressing, the answer PDU and the dispatch on the message type.
#include "relay/web/mm1_request.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/base/secret_mask.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/access/password_match.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/relay/relay_web_settings.h"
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

Mm1FieldsRead ReadMm1HeaderFields(Mm1Request& mm1, bool limited) {
  mm1.fields = {};
  const size_t most = limited ? static_cast<size_t>(ReadGatewaySetting(kMm1MaxHeaderFieldsSetting).number) : SIZE_MAX - 1;
  const size_t count = Mm1CountHeaderFields(mm1.pdu.data(), mm1.pdu.size(), most);
  if (count > most) {
    WriteDebugLogF(kMm1RequestTag, "More than %zu header fields in the PDU", most);
    return Mm1FieldsRead::kTooMany;
  }
  switch (mm1.decoded.Add(count * sizeof(Mm1PduField))) {
    case BodyMemoryGrant::kGranted:
      break;
    case BodyMemoryGrant::kNeverFits:
      WriteDebugLogF(kMm1RequestTag, "The %zu header fields of the PDU exceed the body memory allowed", count);
      return Mm1FieldsRead::kTooMany;
    case BodyMemoryGrant::kNotNow:
      WriteDebugLogF(kMm1RequestTag, "No memory free now for the %zu header fields of the PDU", count);
      return Mm1FieldsRead::kNoMemory;
  }
  mm1.fields.reserve(count);
  const unsigned char* cursor = mm1.pdu.data();
  Mm1PduField field;
  while (Mm1NextHeaderField(cursor, mm1.pdu.data() + mm1.pdu.size(), &field)) mm1.fields.push_back(field);
  return Mm1FieldsRead::kRead;
}

void RefuseMm1HeaderFields(Mm1Request& mm1, Mm1FieldsRead why, uint8_t answerType, bool eaifProvider) {
  const bool tooMany = why == Mm1FieldsRead::kTooMany;
  if (eaifProvider) {
    SendEaifStatus(*mm1.http, tooMany ? "400 Message Format Corrupt" : "503 Service Unavailable Server Busy");
  } else if (tooMany) {
    SendMm1Status(mm1, answerType, StatusByVersion(mm1, 0x90, 0xE2, 0x83), 0x93, "Too many header fields");
  } else {
    SendMm1Status(mm1, answerType, StatusByVersion(mm1, 0x90, 0xC0, 0x81), 0x93, "Server busy");
  }
}

void ProcessMm1Request(RelayRequest& request) {
  WriteDebugLog(kMm1RequestTag, "Got application/vnd.wap.mms-message");
  Mm1Request mm1;
  mm1.http = &request;
  mm1.pdu = std::span<unsigned char>(reinterpret_cast<unsigned char*>(request.request) + request.bodyOffset,
                                     request.BodyLength());
  mm1.decoded = DecodedMemory(FailedLoginPeerKey(request.peer));
  mm1.clientVersion = Mm1ClientVersion(mm1.pdu.data(), mm1.pdu.size(), RelaySettings()->defaultMmsVersion);
  Mm1PduField type;
  if (!Mm1FindHeaderField(mm1.pdu.data(), mm1.pdu.size(), 0x8C, &type) || type.value >= type.end) return;
  request.handled = true;
  mm1.messageType = *type.value;
  if (mm1.messageType == 0x80 || mm1.messageType == 0x89) {
    ProcessMm1Submission(mm1);
  } else {
    ProcessMm1Report(mm1);
  }
}
