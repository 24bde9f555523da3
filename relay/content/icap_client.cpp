// The ICAP exchange of header enrichment: pool or connect, send, wait, apply.
#include "relay/content/icap_client.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/base/memory.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "relay/content/icap_codec.h"
#include "relay/foundation/relay_http_client.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr const char* kIcapClientTag = "ICAPHeaderPreProcess";
constexpr const char* kWaitTag = "IcapResponseWait";
constexpr unsigned kIdleSeconds = 20;
constexpr unsigned kStartSize = 4096;
constexpr uint16_t kDefaultPort = 80;

// The header name as the settings give it, without a trailing colon.
std::string MsisdnHeaderName(const std::string& setting) {
  std::string name = setting;
  while (!name.empty() && (name.back() == ':' || name.back() == ' ')) name.pop_back();
  return name;
}

// A new connection to the ICAP server from the relay's own address, or -1.
int ConnectIcapServer(const std::string& host, uint16_t port) {
  const int socket = IPV6OpenSocket(GetLocalIPAddress(), 0);
  if (socket < 0) {
    WriteDebugLogF(kIcapClientTag, "Cannot open a socket for ICAP server %s:%u", host.c_str(), port);
    return -1;
  }
  if (IPV6ConnectToINetServer(socket, host.c_str(), port) != 0) {
    WriteDebugLogF(kIcapClientTag, "Cannot connect to ICAP server %s:%u", host.c_str(), port);
    close(socket);
    return -1;
  }
  return socket;
}

// True when the answer's own header block asks to close the connection.
bool AnswerClosesConnection(const char* answer) {
  char value[100];
  return GetHttpHeaderValue(answer, "Connection:", value, sizeof value) && StartsWithNoCase(value, "close");
}

}  // namespace

unsigned IcapResponseWait(int socket, char** response, unsigned idleSeconds) {
  *response = nullptr;
  unsigned capacity = kStartSize;
  char* data = static_cast<char*>(GWmalloc(capacity));
  if (data == nullptr) return 0;
  data[0] = '\0';
  const int64_t idleMs = static_cast<int64_t>(idleSeconds == 0 ? kIdleSeconds : idleSeconds) * 1000;
  const uint64_t cap = GetHttpMaxBodySize();
  int64_t lastData = MonotonicMs();
  unsigned held = 0;
  unsigned length = 0;
  while (GetShutdownFlag() == 0) {
    const int64_t idle = MonotonicMs() - lastData;
    if (idle >= idleMs) break;
    if (length == 0) length = GetICAPMessageLength(data, held);
    if (length != 0) {
      std::string note;
      const unsigned complete = IsIcapResponseComplete(data, held, &note);
      if (!note.empty()) WriteDebugLog(kWaitTag, note.c_str());
      if (complete != 0) {
        WriteDebugLog(kWaitTag, "Response Ok");
        data[complete] = '\0';
        *response = data;
        return complete;
      }
    }
    const int64_t rest = idleMs - idle;
    const int ready = WaitSocketReadable(socket, static_cast<unsigned>(rest < 1000 ? 1000 : rest));
    if (ready == 0) continue;
    if (ready < 0) {
      WriteDebugLog(kWaitTag, "error from select");
      break;
    }
    int pending = 0;
    if (ioctl(socket, FIONREAD, &pending) != 0) {
      WriteDebugLog(kWaitTag, "error from ioctlsocket");
      break;
    }
    if (pending <= 0) {
      WriteDebugLog(kWaitTag, "ioctlsocket indicates end of request");
      break;
    }
    const uint64_t wanted = static_cast<uint64_t>(held) + static_cast<unsigned>(pending);
    if (wanted > cap + 65536) {
      WriteDebugLog(kWaitTag, "ICAP response larger than HttpMaxBodySize");
      break;
    }
    if (wanted + 1 > capacity) {
      unsigned grown = capacity + capacity / 2;
      if (grown < wanted + kStartSize) grown = static_cast<unsigned>(wanted + kStartSize);
      char* bigger = static_cast<char*>(GWrealloc(data, grown));
      if (bigger == nullptr) break;
      data = bigger;
      capacity = grown;
    }
    const ssize_t got = recv(socket, data + held, static_cast<size_t>(pending), 0);
    if (got <= 0) {
      WriteDebugLog(kWaitTag, "recv failed");
      break;
    }
    held += static_cast<unsigned>(got);
    data[held] = '\0';
    WriteDebugLogF(kWaitTag, "Received %u bytes", static_cast<unsigned>(got));
    lastData = MonotonicMs();
  }
  WriteDebugLog(kWaitTag, "Incomplete ICAP Response");
  if (held != 0) WriteDebugLog(kWaitTag, data);
  GWfree(data);
  return 0;
}

bool ICAPHeaderPreProcess(char** request, unsigned* headerLength, unsigned* totalLength, const char* clientAddress) {
  const RelayOptionsPtr options = RelaySettings();
  const std::string& server = options->msisdnIcapServer;
  if (server.empty() || request == nullptr || *request == nullptr) return false;
  if (*headerLength == 0 || *headerLength > *totalLength) return false;

  const unsigned dropped = RemoveHeaderLines(*request, headerLength, totalLength, MsisdnHeaderName(options->msisdnHeader));
  if (dropped != 0) WriteDebugLogF(kIcapClientTag, "Removed the client's own %s header", MsisdnHeaderName(options->msisdnHeader).c_str());

  std::string host;
  uint16_t port = kDefaultPort;
  ParseHostAndPort(IcapServerAuthority(server), &host, &port, false);
  LocalTime now;
  GetLocalTime(&now);
  const std::string icapRequest = BuildIcapRequest(server, FormatHttpDateFromLocal(now),
                                                   std::string_view(*request, *headerLength),
                                                   clientAddress != nullptr ? clientAddress : "");

  const std::string target = KeptConnectionTarget(
      {.host = host, .port = port, .tls = false, .verified = false, .via = {}, .account = {}});
  bool result = false;
  int socket = -1;
  for (;;) {
    KeptHttpConnection kept;
    bool reused = GetICAPKeepAlive(&kept);
    if (reused && kept.target != target) {
      // Opened to the ICAP server named before the settings changed.
      WriteDebugLog(kIcapClientTag, "Closing keep-alive connection to another ICAP server");
      CloseKeptConnection(&kept);
      reused = false;
    }
    socket = kept.socket;
    if (!reused) {
      socket = ConnectIcapServer(host, port);
      if (socket < 0) return false;
    }
    unsigned status = 0;
    char* answer = nullptr;
    unsigned length = 0;
    if (SendData(socket, nullptr, icapRequest.data(), static_cast<unsigned>(icapRequest.size()))) {
      length = IcapResponseWait(socket, &answer, kIdleSeconds);
    }
    if (length != 0) {
      WriteDebugLog(kIcapClientTag, answer);
      const IcapOutcome outcome = ReadIcapAnswer(answer, length);
      status = outcome.status;
      if (outcome.kind == IcapOutcome::kModified) {
        WriteDebugLog(kIcapClientTag, "ICAP modified request");
        WriteDebugLog(kIcapClientTag, outcome.headerBlock.c_str());
        const unsigned body = *totalLength - *headerLength;
        const size_t newTotal = outcome.headerBlock.size() + body;
        char* replaced = static_cast<char*>(GWmalloc(newTotal + 1));
        if (replaced != nullptr) {
          memcpy(replaced, outcome.headerBlock.data(), outcome.headerBlock.size());
          memcpy(replaced + outcome.headerBlock.size(), *request + *headerLength, body);
          replaced[newTotal] = '\0';
          GWfree(*request);
          *request = replaced;
          *headerLength = static_cast<unsigned>(outcome.headerBlock.size());
          *totalLength = static_cast<unsigned>(newTotal);
          result = true;
        }
      } else if (outcome.kind == IcapOutcome::kUnmodified) {
        WriteDebugLog(kIcapClientTag, "ICAP not-modified request (204)");
        result = true;
      } else if (outcome.kind == IcapOutcome::kRefused) {
        WriteDebugLogF(kIcapClientTag, "ICAP Request Status = %u", status);
      } else if (outcome.kind == IcapOutcome::kUnusable) {
        WriteDebugLog(kIcapClientTag, "ICAP 200 answer without a usable request header block");
      }
      if (status != 0 && AnswerClosesConnection(answer)) {
        close(socket);
        socket = -1;
      }
    }
    if (answer != nullptr) GWfree(answer);
    if (status == 0 && socket >= 0) {
      close(socket);
      socket = -1;
      if (reused) continue;  // a kept connection the server had given up: once more
    }
    break;
  }
  if (socket >= 0) {
    KeptHttpConnection back{socket, nullptr, target};
    PutICAPKeepAlive(&back);  // kept only while it still has a peer
  }
  return result;
}
