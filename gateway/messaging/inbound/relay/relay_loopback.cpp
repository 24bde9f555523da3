// The gateway's loop-back request to the relay's web port.
//
// Subtle: the relay answers only after it has stored and routed the message, which may take
// long under load; the wait runs on the clock seam and ends on the stop flag, and the socket
// is closed on every way out by its owner.
#include "gateway/messaging/inbound/relay/relay_loopback.h"

#include <cerrno>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/memory.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/text/text_helpers.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/messaging/inbound/relay/mail_relay_settings.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kRelayLoopbackTag = "ThreadProcessConnection";
constexpr unsigned kAnswerWaitSeconds = 600;
constexpr unsigned kDefaultRelayWebPort = 8080;
constexpr int64_t kLargestPort = 65535;

unsigned RelayWebPort() {
  const int64_t dynamic = ReadGatewaySetting(kRelayWebPortDynamicSetting).number;
  if (dynamic > 0 && dynamic <= kLargestPort) return static_cast<unsigned>(dynamic);
  const int64_t configured = ReadGatewaySetting(kRelayWebPortSetting).number;
  return configured > 0 && configured <= kLargestPort ? static_cast<unsigned>(configured)
                                                      : kDefaultRelayWebPort;
}

// A blank or a control byte would end the request path or start a header line.
bool FitsRequestLine(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Owns the GWmalloc block HttpResponseWait hands over.
struct AnswerBlock {
  char* data = nullptr;
  ~AnswerBlock() {
    if (data != nullptr) GWfree(data);
  }
};

}  // namespace

RelayLoopbackAnswer RelayLoopbackRequest(std::string_view body, std::string_view querySuffix) {
  RelayLoopbackAnswer result;
  const std::string password = GetLocalSystemPassword();
  if (!FitsRequestLine(password) || !FitsRequestLine(querySuffix)) {
    WriteDebugLog(kRelayLoopbackTag, "Loop-back request not sent:  the password or the request path holds a blank or "
                        "control character");
    return result;
  }
  std::string address = ReadGatewaySetting(kRelayAddressSetting).text;
  if (address.empty()) address = "127.0.0.1";  // the relay listens on every address
  const unsigned port = RelayWebPort();

  UniqueFd socket(IPV6OpenSocket(0, 0));
  if (!socket.Valid() ||
      IPV6ConnectToINetServer(socket.Get(), address.c_str(), static_cast<unsigned short>(port)) != 0) {
    result.connectError = "Unable to connect to " + EscapeLineValue(address) + ":" + std::to_string(port);
    WriteDebugLog(kRelayLoopbackTag, result.connectError.c_str());
    return result;
  }
  SetTCPNoDelay(socket.Get());

  const std::string pathTail = std::string(querySuffix) + " HTTP/1.0";
  WriteDebugLog(kRelayLoopbackTag, ("POST /localSystem=********" + pathTail).c_str());
  std::string header = "POST /localSystem=" + password + pathTail + "\r\n";
  header += "Content-Type: application/vnd.wap.mms-message\r\n";
  header += "Content-length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (!SendDataWithHeader(socket.Get(), nullptr, header.data(), static_cast<unsigned>(header.size()),
                          body.data(), static_cast<unsigned>(body.size()))) {
    WriteDebugLogF(kRelayLoopbackTag, "Unable to send the request to %s:%u", EscapeLineValue(address).c_str(), port);
    return result;
  }

  AnswerBlock block;
  const unsigned received = HttpResponseWait(socket.Get(), nullptr, &block.data, false, kAnswerWaitSeconds);
  if (received == 0 || block.data == nullptr) {
    result.outcome = RelayLoopbackAnswer::Outcome::kNoAnswer;
    return result;
  }
  result.answer.assign(block.data, received);
  result.status = GetHttpStatusCode(block.data, block.data + received);
  result.headerLength = GetHttpHeaderLength(block.data);
  // Without an end of the headers there is no body either.
  if (result.headerLength == 0 || result.headerLength > received) result.headerLength = received;
  if (result.status != 200) {
    result.outcome = RelayLoopbackAnswer::Outcome::kErrorStatus;
  } else if (result.headerLength == received) {
    result.outcome = RelayLoopbackAnswer::Outcome::kNoBody;
  } else {
    result.outcome = RelayLoopbackAnswer::Outcome::kAnswered;
  }
  return result;
}

namespace {

constexpr unsigned char kWspMessageId = 0x8B;
constexpr unsigned char kWspResponseText = 0x93;
constexpr std::string_view kRecipInfoHeader = "X-SarvoSMS-RecipInfo:";

// The text of an encoded-string field (code octet first): a quote octet, or a value length
// and charset before the text, are skipped; the text ends at its zero octet.
std::string FieldText(const unsigned char* field, size_t length) {
  size_t at = 1;
  if (at < length && field[at] <= 0x1F) {  // value length, charset, text
    if (field[at++] == 0x1F) {
      while (at < length && (field[at] & 0x80) != 0) ++at;  // uintvar
      ++at;
    }
    if (at < length && (field[at] & 0x80) != 0) {
      ++at;  // short-integer charset
    } else if (at < length && field[at] <= 0x1E) {
      at += 1 + field[at];  // long-integer charset
    }
  }
  if (at < length && field[at] == 0x7F) ++at;
  std::string text;
  while (at < length && field[at] != 0) text += static_cast<char>(field[at++]);
  return EscapeLineValue(text);
}

bool FindField(std::string_view body, unsigned char code, std::string* text) {
  unsigned char field[1024];
  size_t length = 0;
  if (!FindWSPHeaderField(reinterpret_cast<const unsigned char*>(body.data()), body.size(), code, field, length,
                          sizeof field) ||
      length < 2) {
    return false;
  }
  *text = FieldText(field, length);
  return true;
}

}  // namespace

RelaySubmitResult ReadRelaySubmitAnswer(const RelayLoopbackAnswer& answer) {
  using Outcome = RelayLoopbackAnswer::Outcome;
  RelaySubmitResult result;
  switch (answer.outcome) {
    case Outcome::kNotSent:
      result.errorText = answer.connectError;
      return result;
    case Outcome::kNoAnswer:
      result.errorText = "Invalid response from ORLIX";
      WriteDebugLog(kRelayLoopbackTag, result.errorText.c_str());
      return result;
    case Outcome::kErrorStatus:
      if (answer.status != 0) {
        result.errorText = "Error code " + std::to_string(answer.status) + " from ORLIX";
        WriteDebugLog(kRelayLoopbackTag, result.errorText.c_str());
        return result;
      }
      break;  // a status line without a number counts as 200
    case Outcome::kNoBody:
      result.errorText = "Incomplete response from ORLIX";
      WriteDebugLog(kRelayLoopbackTag, result.errorText.c_str());
      WriteDebugLog(kRelayLoopbackTag, EscapeLineValue(answer.answer).c_str());
      return result;
    case Outcome::kAnswered:
      break;
  }
  const std::string_view body = answer.Body();
  if (body.empty()) {
    result.errorText = "Incomplete response from ORLIX";
    WriteDebugLog(kRelayLoopbackTag, result.errorText.c_str());
    return result;
  }
  WriteDebugLog(kRelayLoopbackTag, "Checking Message-ID MMS header");
  if (!FindField(body, kWspMessageId, &result.messageId) || result.messageId.empty()) {
    std::string responseText;
    result.errorText = FindField(body, kWspResponseText, &responseText) && !responseText.empty()
                           ? responseText
                           : "MMS Submission Failure";
    WriteDebugLog(kRelayLoopbackTag, result.errorText.c_str());
    return result;
  }
  WriteDebugLogF(kRelayLoopbackTag, "Message-ID: %s", result.messageId.c_str());
  result.accepted = true;
  std::string_view headers = std::string_view(answer.answer).substr(0, answer.headerLength);
  while (!headers.empty()) {
    const size_t end = headers.find('\n');
    std::string_view line = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (!StartsWithNoCase(line, kRecipInfoHeader)) continue;
    std::string_view value = line.substr(kRecipInfoHeader.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    result.recipientInfo.push_back(EscapeLineValue(value));
  }
  return result;
}
