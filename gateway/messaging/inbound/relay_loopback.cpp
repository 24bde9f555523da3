// The gateway's loop-back request to the relay's web port.
//
// Subtle: the relay answers only after it has stored and routed the message, which may take
// long under load; the wait runs on the clock seam and ends on the stop flag, and the socket
// is closed on every way out by its owner.
#include "gateway/messaging/inbound/relay_loopback.h"

#include <cerrno>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/memory.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/http_client.h"
#include "foundation/http/http_wire.h"
#include "foundation/http/socket_options.h"
#include "foundation/settings/gateway_settings.h"
#include "gateway/messaging/inbound/mail_relay_settings.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kTag = "ThreadProcessConnection";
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
    WriteDebugLog(kTag, "Loop-back request not sent:  the password or the request path holds a blank or "
                        "control character");
    return result;
  }
  const std::string address = ReadGatewaySetting(kRelayAddressSetting).text;
  const unsigned port = RelayWebPort();

  UniqueFd socket(IPV6OpenSocket(0, 0));
  if (!socket.Valid() ||
      IPV6ConnectToINetServer(socket.Get(), address.c_str(), static_cast<unsigned short>(port)) != 0) {
    WriteDebugLogF(kTag, "Unable to connect to %s:%u", EscapeLineValue(address).c_str(), port);
    return result;
  }
  SetTCPNoDelay(socket.Get());

  const std::string pathTail = std::string(querySuffix) + " HTTP/1.0";
  WriteDebugLog(kTag, ("POST /localSystem=********" + pathTail).c_str());
  std::string header = "POST /localSystem=" + password + pathTail + "\r\n";
  header += "Content-Type: application/vnd.wap.mms-message\r\n";
  header += "Content-length: " + std::to_string(body.size()) + "\r\n\r\n";
  if (!SendDataWithHeader(socket.Get(), nullptr, header.data(), static_cast<unsigned>(header.size()),
                          body.data(), static_cast<unsigned>(body.size()))) {
    WriteDebugLogF(kTag, "Unable to send the request to %s:%u", EscapeLineValue(address).c_str(), port);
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
