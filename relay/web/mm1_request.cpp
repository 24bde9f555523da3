// MM1 requests: version, addressing, the answer PDU and the dispatch on the message type.
#include "relay/web/mm1_request.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/base/secret_mask.h"
#include "foundation/http/client_address.h"
#include "foundation/http/http_wire.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/gateway_settings.h"
#include "foundation/text/text_helpers.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kTransactionIdMax = 500;
constexpr char kLocalSystemAccount[] = "localsystem";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" a byte; a '%' without two hex digits is dropped.
std::string UrlDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    }
  }
  return out;
}

bool EndsCredential(char c, bool password) {
  if (c == '?' || c == ' ' || static_cast<unsigned char>(c) < 0x20) return true;
  if (c == '=') return true;
  return password && c == '/';
}

// The field of code as found (code octet first); empty when absent.
std::vector<unsigned char> PduField(const unsigned char* pdu, size_t length, unsigned char code, size_t capacity) {
  std::vector<unsigned char> field(capacity);
  size_t fieldLength = 0;
  if (!FindWSPHeaderField(pdu, length, code, field.data(), fieldLength, capacity)) return {};
  field.resize(fieldLength);
  return field;
}

}  // namespace

uint8_t Mm1ClientVersion(const unsigned char* pdu, size_t length, uint8_t defaultVersion) {
  const std::vector<unsigned char> field = PduField(pdu, length, 0x8D, 16);
  if (field.size() < 2) return defaultVersion;
  if (field[1] < 0x90) return 0x90;
  if (field[1] > 0x93) return 0x93;
  return field[1];
}

Mm1Addressing ParseMm1Addressing(const RelayRequest& request, bool (*isUser)(const std::string& name)) {
  Mm1Addressing result;
  std::string_view path = request.path;
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  if (StartsWithNoCase(path, "mm1/")) {
    result.prefix = Mm1Prefix::kMm1;
    path.remove_prefix(4);
  } else if (EqualsNoCase(std::string(path), "mm1")) {
    result.prefix = Mm1Prefix::kMm1;
    path = {};
  } else if (StartsWithNoCase(path, "eaif/")) {
    result.prefix = Mm1Prefix::kEaif;
    path.remove_prefix(5);
  } else if (EqualsNoCase(std::string(path), "eaif")) {
    result.prefix = Mm1Prefix::kEaif;
    path = {};
  }

  // Credentials of the path: name up to '=', '?', a blank or the end; then the password.
  size_t at = 0;
  while (at < path.size() && !EndsCredential(path[at], false)) ++at;
  std::string pathAccount(path.substr(0, at));
  std::string pathPassword;
  if (at < path.size() && path[at] == '=') {
    size_t end = ++at;
    while (end < path.size() && !EndsCredential(path[end], true)) ++end;
    pathPassword = std::string(path.substr(at, end - at));
  }
  pathAccount = UrlDecode(pathAccount);
  pathPassword = UrlDecode(pathPassword);

  std::string basicUser;
  std::string basicPassword;
  const std::string headers(request.Headers());
  GetBasicAuthCredentials(headers.c_str(), &basicUser, &basicPassword);
  if (!basicUser.empty()) {
    result.account = basicUser;
    result.password = basicPassword;
  } else {
    result.account = pathAccount;
    result.password = pathPassword;
    const size_t hyphen = result.account.rfind('-');
    if (result.prefix == Mm1Prefix::kNone && hyphen != std::string::npos && result.password.empty() &&
        (isUser == nullptr || !isUser(result.account))) {
      result.password = result.account.substr(hyphen + 1);
      result.account.resize(hyphen);
    }
  }
  if (result.account.size() > kMm1AccountMax) result.account.resize(kMm1AccountMax);
  if (result.password.size() > kMm1PasswordMax) result.password.resize(kMm1PasswordMax);

  // Arguments after the first '?', separated by '?' and '&'.
  const size_t query = request.path.find('?');
  if (query != std::string_view::npos) {
    std::string_view rest = request.path.substr(query + 1);
    size_t total = 0;
    while (!rest.empty()) {
      size_t end = 0;
      while (end < rest.size() && rest[end] != '&' && rest[end] != '?') ++end;
      std::string argument = UrlDecode(rest.substr(0, end));
      if (!argument.empty() && total + argument.size() <= kMm1ArgumentsMax) {
        total += argument.size();
        WriteDebugLogF(kTag, "Argument: %s", MaskSecrets(argument).c_str());
        result.arguments.push_back(std::move(argument));
      }
      rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    }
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
  if (!EqualsNoCase(addressing.password, GetLocalSystemPassword())) return false;
  return peer == "127.0.0.1" || IsLocalHostAddress(peer);
}

std::vector<unsigned char> BuildMm1AnswerPdu(uint8_t answerType, const unsigned char* requestPdu, size_t requestLength,
                                            uint8_t version, uint8_t status, uint8_t textCode, std::string_view text) {
  std::vector<unsigned char> pdu = {0x8C, answerType};
  std::vector<unsigned char> transaction = PduField(requestPdu, requestLength, 0x98, kTransactionIdMax + 1);
  if (transaction.size() > 1) {
    pdu.insert(pdu.end(), transaction.begin(), transaction.end());
    if (pdu.back() != 0) pdu.push_back(0);
  } else {
    pdu.insert(pdu.end(), {0x98, 'n', 'i', 'l', 0});
  }
  pdu.insert(pdu.end(), {0x8D, version, 0x92, status});
  if (textCode != 0) {
    pdu.push_back(textCode);
    pdu.insert(pdu.end(), text.begin(), text.end());
    pdu.push_back(0);
  }
  return pdu;
}

bool SendMm1AnswerPdu(RelayRequest& request, const std::vector<unsigned char>& pdu, std::string_view extraHeaders) {
  char head[256];
  snprintf(head, sizeof(head), "%s 200 OK\r\n%sContent-Type: application/vnd.wap.mms-message\r\nContent-Length: %u\r\n",
           RelayProtocol(request), RelayConnectionLine(request), static_cast<unsigned>(pdu.size()));
  std::string answer = head;
  answer += extraHeaders;
  answer += "\r\n";
  answer.append(pdu.begin(), pdu.end());
  DumpPacketHex(kTag, pdu.data(), pdu.size());
  return SendData(request.socket, request.tls, answer.data(), static_cast<unsigned>(answer.size()));
}

bool SendMm1Status(Mm1Request& mm1, uint8_t answerType, uint8_t status, uint8_t textCode, std::string_view text) {
  return SendMm1AnswerPdu(*mm1.http, BuildMm1AnswerPdu(answerType, mm1.pdu.data(), mm1.pdu.size(), mm1.clientVersion,
                                                       status, textCode, text));
}

std::string MaskPathCredentials(std::string_view request) {
  std::string copy(request);
  const size_t lineEnd = copy.find_first_of("\r\n");
  const size_t query = copy.find('?');
  const size_t end = std::min(lineEnd, query);
  for (size_t at = copy.find('='); at != std::string::npos && at < end; at = copy.find('=', at + 1)) {
    for (size_t c = at + 1; c < end && copy[c] != '/' && copy[c] != ' ' && copy[c] != '='; ++c) copy[c] = '*';
  }
  return copy;
}

void ProcessMm1Request(RelayRequest& request) {
  WriteDebugLog(kTag, "Got application/vnd.wap.mms-message");
  Mm1Request mm1;
  mm1.http = &request;
  mm1.pdu.assign(request.Body(), request.Body() + request.BodyLength());
  mm1.clientVersion = Mm1ClientVersion(mm1.pdu.data(), mm1.pdu.size(), RelaySettings()->defaultMmsVersion);
  const std::vector<unsigned char> type = PduField(mm1.pdu.data(), mm1.pdu.size(), 0x8C, 8);
  if (type.size() < 2) return;
  request.handled = true;
  mm1.messageType = type[1];
  if (mm1.messageType == 0x80 || mm1.messageType == 0x89) {
    ProcessMm1Submission(mm1);
  } else {
    ProcessMm1Report(mm1);
  }
}
