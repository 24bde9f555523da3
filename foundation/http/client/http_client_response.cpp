// Reading one whole HTTP answer for the client (HttpResponseWait) and the socket wait under
// it (WaitForSocketData).
//
// Subtle: a TLS session may hold decrypted bytes while the socket itself has nothing to
// read, so both the wait and the byte count look at the session before they conclude that
// the peer has gone quiet or closed.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/base/memory.h"
#include "foundation/text/text_helpers.h"
#include "foundation/http/tls/tls_session.h"
#include "platform/clock/clock.h"

namespace {

constexpr const char* kHttpClientResponseTag = "HttpResponseWait";
constexpr unsigned kStartSize = 4096;
constexpr unsigned kTlsMinimumRead = 1024;
constexpr int64_t kWaitRoundMs = 10000;

bool HttpClientResponseStopping() { return GetShutdownFlag() != 0; }

// What the header block of the answer announced.
struct AnswerFrame {
  unsigned headerLength = 0;
  bool chunked = false;
  bool hasLength = false;
  uint64_t contentLength = 0;
  unsigned status = 0;

  void Read(const char* buffer, unsigned received) {
    headerLength = GetHttpHeaderLength(buffer);
    if (headerLength == 0) return;
    char value[256];
    GetHttpHeaderValue(buffer, "Transfer-encoding:", value, sizeof(value));
    chunked = FindNoCase(value, "chunked") != nullptr;
    hasLength = GetHttpHeaderValue(buffer, "Content-Length:", value, sizeof(value)) && value[0] != '\0';
    contentLength = hasLength ? GetContentLength(buffer) : 0;
    status = GetHttpStatusCode(buffer, buffer + received);
  }
};

// Grows *buffer (of *size bytes) so that it holds at least needed bytes plus the zero.
bool Grow(char** buffer, unsigned* size, uint64_t needed) {
  if (needed < *size) return true;
  uint64_t wanted = static_cast<uint64_t>(*size) + *size / 2;
  if (wanted <= needed) wanted = needed + kStartSize;
  if (wanted > 0xFFFFFFF0u) return false;
  void* grown = GWrealloc(*buffer, static_cast<size_t>(wanted));
  if (grown == nullptr) return false;
  *buffer = static_cast<char*>(grown);
  *size = static_cast<unsigned>(wanted);
  return true;
}

}  // namespace

int WaitForSocketData(int socket, void* tlsSession, unsigned seconds) {
  Clock& clock = CurrentClock();
  const int64_t deadline = clock.MonotonicNs() + static_cast<int64_t>(seconds) * 1'000'000'000;
  const bool tls = TlsActive(tlsSession);
  for (;;) {
    if (HttpClientResponseStopping()) return 0;
    if (tls && TlsDataPending(tlsSession) > 0) return 1;
    const int64_t now = clock.MonotonicNs();
    if (now >= deadline) return 0;
    int64_t slice = clock.PollSliceNs();
    if (slice > kWaitRoundMs * 1'000'000) slice = kWaitRoundMs * 1'000'000;
    if (deadline - now < slice) slice = deadline - now;
    pollfd watch{socket, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>((slice + 999'999) / 1'000'000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) return ready;
  }
}

unsigned HttpResponseWait(int socket, void* tlsSession, char** buffer, bool headerOnly,
                          unsigned timeoutSeconds, bool* tooLarge) {
  if (tooLarge != nullptr) *tooLarge = false;
  if (buffer == nullptr) return 0;
  *buffer = nullptr;
  unsigned size = kStartSize;
  char* data = static_cast<char*>(GWmalloc(size));
  if (data == nullptr) {
    WriteDebugLog(kHttpClientResponseTag, "Out of memory");
    return 0;
  }
  const bool tls = TlsActive(tlsSession);
  const uint64_t cap = GetHttpMaxBodySize();
  const int64_t timeoutMs = static_cast<int64_t>(timeoutSeconds) * 1000;
  int64_t lastData = MonotonicMs();
  unsigned received = 0;
  AnswerFrame frame;
  bool done = false;
  bool oversized = false;

  while (!HttpClientResponseStopping() && MonotonicMs() - lastData < timeoutMs) {
    data[received] = '\0';
    if (frame.headerLength == 0) frame.Read(data, received);
    // Answers that end at their header never count as too large by an announced length.
    const bool endsAtHeader = frame.headerLength != 0 &&
                              (headerOnly || frame.status == 204 || frame.status == 304 ||
                               (frame.status >= 100 && frame.status <= 199));
    if (!endsAtHeader && HttpMessageTooLarge(data, received, cap)) {
      oversized = true;
      break;
    }
    if (frame.headerLength != 0) {
      if (frame.chunked) {
        bool error = false;
        if (HttpChunkComplete(data, received, &error)) {
          WriteDebugLog(kHttpClientResponseTag, "Chunked response Ok");
          HttpChunkStrip(data, &received, &error);
          done = true;
          break;
        }
      } else if (frame.hasLength && received >= frame.headerLength + frame.contentLength) {
        WriteDebugLog(kHttpClientResponseTag, "Ok");
        // Bytes past the announced length belong to no answer of ours.
        received = frame.headerLength + static_cast<unsigned>(frame.contentLength);
        data[received] = '\0';
        done = true;
        break;
      }
      if (frame.status == 204 || frame.status == 304) {
        WriteDebugLog(kHttpClientResponseTag, "204 or 304 Response Ok");
        received = frame.headerLength;
        data[received] = '\0';
        done = true;
        break;
      }
      if (frame.status >= 100 && frame.status <= 199) {
        WriteDebugLog(kHttpClientResponseTag, "100 Continue");
        std::memmove(data, data + frame.headerLength, received - frame.headerLength);
        received -= frame.headerLength;
        data[received] = '\0';
        frame = AnswerFrame();
        continue;
      }
      if (headerOnly) {
        WriteDebugLog(kHttpClientResponseTag, "HEAD Ok");
        done = true;
        break;
      }
    }

    int64_t remainingMs = timeoutMs - (MonotonicMs() - lastData);
    if (remainingMs < 1000) remainingMs = 1000;
    const int ready = WaitForSocketData(socket, tlsSession, static_cast<unsigned>(remainingMs / 1000));
    if (ready == 0) continue;
    if (ready < 0) {
      WriteDebugLog(kHttpClientResponseTag, "error from select");
      break;
    }
    int waiting = 0;
    if (ioctl(socket, FIONREAD, &waiting) != 0) {
      WriteDebugLog(kHttpClientResponseTag, "error from ioctlsocket");
      break;
    }
    if (waiting <= 0) {
      const int pending = tls ? TlsDataPending(tlsSession) : 0;
      if (pending > 0) {
        WriteDebugLog(kHttpClientResponseTag, "ioctlsocket indicates end of request, but SSLPendingData");
        waiting = pending;
      } else {
        WriteDebugLog(kHttpClientResponseTag, "ioctlsocket indicates end of request");
        done = frame.headerLength != 0 && !frame.chunked && !frame.hasLength;
        break;
      }
    }
    unsigned wanted = static_cast<unsigned>(waiting);
    if (tls && wanted < kTlsMinimumRead) wanted = kTlsMinimumRead;
    if (!Grow(&data, &size, static_cast<uint64_t>(received) + wanted)) {
      WriteDebugLogF(kHttpClientResponseTag, "Unable to allocate %u bytes", received + wanted);
      break;
    }
    errno = 0;
    const int got = tls ? TlsRecv(tlsSession, data + received, static_cast<int>(wanted))
                        : static_cast<int>(recv(socket, data + received, wanted, 0));
    if (got < 0) {
      // A TLS record without application data (a session ticket) leaves nothing to read yet.
      if (tls && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      break;
    }
    if (got == 0) {
      // The session (or socket) reported its end.
      WriteDebugLog(kHttpClientResponseTag, "ioctlsocket indicates end of request");
      done = frame.headerLength != 0 && !frame.chunked && !frame.hasLength;
      break;
    }
    received += static_cast<unsigned>(got);
    data[received] = '\0';
    lastData = MonotonicMs();
  }

  if (oversized) {
    WriteDebugLogF(kHttpClientResponseTag, "HTTP message exceeds %u bytes", static_cast<unsigned>(cap));
    if (tooLarge != nullptr) *tooLarge = true;
    GWfree(data);
    return 0;
  }
  if (done) {
    *buffer = data;
    return received;
  }
  WriteDebugLogF(kHttpClientResponseTag, "Expected %u bytes, got %u bytes",
                 frame.headerLength + static_cast<unsigned>(frame.contentLength), received);
  WriteDebugLog(kHttpClientResponseTag, data);
  GWfree(data);
  return 0;
}
