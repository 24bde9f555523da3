// Reading one whole HTTP request from a plain or TLS socket, with pipelined bytes carried
// over to the connection's next read.
//
// Subtle: two time limits keep a slow client from holding its thread: the request line and
// headers must all arrive within "WebHeaderTimeout" of the start of the read, however the
// bytes trickle in, while a body may take as long as it needs provided no gap between its
// bytes exceeds "WebIdleTimeout" (a large upload on a slow link still arrives). Both run on
// the installed clock, so a test's ManualClock runs them in milliseconds; a readable socket
// with nothing to read is the peer's close, not a time-out.
#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/wire/http_wire_internal.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/base/memory.h"
#include "foundation/http/tls/tls_session.h"

namespace {

constexpr const char* kHttpWireReadTag = "ProcessRead";
constexpr unsigned kStartSize = 2048;
constexpr unsigned kWaitRoundMs = 10000;
constexpr unsigned kTlsReadSize = 1024;
// A plain read uses the buffer's room when it has this much, else grows it by a read of
// kPlainReadSize.
constexpr unsigned kSmallestPlainRead = 1024;
constexpr unsigned kPlainReadSize = 4096;
// One read takes at most this much, so the size cap is looked at between reads.
constexpr unsigned kLargestRead = 262144;
// Buffers never grow past this (lengths are 32-bit; the cap keeps real ones far below).
constexpr uint64_t kLargestBuffer = 0xF0000000ULL;

bool IsBelowExclamation(char c) { return static_cast<unsigned char>(c) < '!'; }

// Drops bytes below "!" (blank lines between requests) from the front; true when something
// else is left.
bool DropLeadingBlankBytes(char* buffer, unsigned* length) {
  unsigned skip = 0;
  while (skip < *length && IsBelowExclamation(buffer[skip])) ++skip;
  if (skip > 0) {
    memmove(buffer, buffer + skip, *length - skip);
    *length -= skip;
    buffer[*length] = '\0';
  }
  return *length > 0;
}

// recv or the TLS session's read; EINTR retried.
int ReadSome(int socket, void* tls, char* into, unsigned count) {
  if (TlsActive(tls)) return TlsRecv(tls, into, static_cast<int>(count));
  for (;;) {
    const ssize_t got = recv(socket, into, count, 0);
    if (got >= 0 || errno != EINTR) return static_cast<int>(got);
  }
}

// Waits for bytes inside recv on a plain blocking socket: at most one slice of the clock (or
// what is left, when less), so the caller looks at the stop flag and its deadline between
// slices. The time-out is set on the socket only when it differs from the one set last. -1
// with EAGAIN when the slice ended without bytes (or the socket takes no time-out: then
// wait.timeoutMs is -1 and the caller polls instead).
int ReceiveWithinSlice(int socket, SocketReadWait& wait, char* into, unsigned count, int64_t leftMs) {
  const int64_t sliceNs = std::min<int64_t>(CurrentClock().PollSliceNs(), 1'000'000'000);
  const int sliceMs = static_cast<int>(std::min<int64_t>((sliceNs + 999'999) / 1'000'000, leftMs));
  if (sliceMs <= 0) {
    const ssize_t got = recv(socket, into, count, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) errno = EAGAIN;
    return static_cast<int>(got);
  }
  if (wait.timeoutMs != sliceMs) {
    const timeval timeout{sliceMs / 1000, (sliceMs % 1000) * 1000};
    if (setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
      wait.timeoutMs = -1;  // not a socket that takes one: polled as without a wait
      errno = EAGAIN;
      return -1;
    }
    wait.timeoutMs = sliceMs;
  }
  const ssize_t got = recv(socket, into, count, 0);
  if (got < 0 && errno == EINTR) errno = EAGAIN;  // looked at again after the stop check
  return static_cast<int>(got);
}

// How long a request may take, from the settings of the moment.
HttpReadLimits ReadRequestTimeLimits() {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  HttpReadLimits limits;
  limits.headerMs = static_cast<int64_t>(options->webHeaderTimeout) * 1000;
  limits.idleMs = static_cast<int64_t>(options->webIdleTimeout) * 1000;
  return limits;
}

// Frees the buffer and empties the caller's outputs.
bool Fail(char** buffer, unsigned* length, char* block) {
  GWfree(block);
  *buffer = nullptr;
  *length = 0;
  return false;
}

}  // namespace

int WaitSocketReadable(int socket, unsigned milliseconds) {
  Clock& clock = CurrentClock();
  const int64_t deadline = clock.MonotonicNs() + static_cast<int64_t>(milliseconds) * 1'000'000;
  for (;;) {
    if (GetShutdownFlag()) return 0;
    const int64_t now = clock.MonotonicNs();
    int64_t slice = std::min<int64_t>(clock.PollSliceNs(), 1'000'000'000);
    slice = std::max<int64_t>(0, std::min(slice, deadline - now));
    pollfd watch{socket, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>((slice + 999'999) / 1'000'000));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready > 0) {
      if ((watch.revents & POLLNVAL) != 0) {
        errno = EBADF;
        return -1;
      }
      return 1;
    }
    if (clock.MonotonicNs() >= deadline) return 0;
  }
}

namespace {

bool ReadRequest(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                 bool* tooLarge, const HttpReadLimits& limits, SocketReadWait* wait) {
  if (tooLarge != nullptr) *tooLarge = false;
  if (buffer == nullptr || length == nullptr) return false;
  *buffer = nullptr;
  *length = 0;
  const uint64_t cap = GetHttpMaxBodySize();
  const bool tlsActive = TlsActive(tls);

  unsigned carried = (carry != nullptr && *carry != nullptr && carryLength != nullptr) ? *carryLength : 0;
  unsigned capacity = std::max(kStartSize, carried + 16);
  char* block = static_cast<char*>(GWmalloc(capacity));
  if (block == nullptr) {
    WriteDebugLog(kHttpWireReadTag, "Out of memory");
    WriteDebugLogF(kHttpWireReadTag, "Unable to allocate %u bytes", capacity);
    return false;
  }
  unsigned received = 0;
  if (carry != nullptr && *carry != nullptr) {
    if (carried > 0) {
      WriteDebugLogF(kHttpWireReadTag, "%u bytes read from HTTP proxy socket pipeline", carried);
      memcpy(block, *carry, carried);
      received = carried;
    }
    GWfree(*carry);
    *carry = nullptr;
    if (carryLength != nullptr) *carryLength = 0;
  }
  bool started = DropLeadingBlankBytes(block, &received);

  http_wire::MessageTracker tracker(cap);
  bool overCap = false;
  const int64_t readStart = MonotonicMs();
  int64_t lastData = readStart;
  while (!GetShutdownFlag()) {
    if (tracker.Update(block, received, &overCap) != 0 || overCap) break;
    const bool inBody = tracker.HeaderEnded() || limits.headerByIdle;
    const int64_t deadline = inBody ? lastData + limits.idleMs : readStart + limits.headerMs;
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) {
      if (limits.headerByIdle) {
        WriteDebugLogF(kHttpWireReadTag, "No data for %lld seconds", static_cast<long long>(limits.idleMs / 1000));
      } else if (inBody) {
        WriteDebugLogF(kHttpWireReadTag, "No data for %lld seconds while reading the request body",
                       static_cast<long long>(limits.idleMs / 1000));
      } else {
        WriteDebugLogF(kHttpWireReadTag, "Request headers not complete within %lld seconds",
                       static_cast<long long>(limits.headerMs / 1000));
      }
      break;
    }

    const bool waitInRecv = wait != nullptr && wait->timeoutMs >= 0 && !tlsActive;
    if (!waitInRecv && !(tlsActive && TlsDataPending(tls) > 0)) {
      const unsigned waitMs = static_cast<unsigned>(std::min<int64_t>(left, kWaitRoundMs));
      const int ready = WaitSocketReadable(socket, waitMs);
      if (ready == 0) continue;  // a round without data, or the stop flag
      if (ready < 0) {
        WriteDebugLogF(kHttpWireReadTag, "Error %lu from Winsock:select", static_cast<unsigned long>(errno));
        break;
      }
    }
    unsigned want = 0;
    if (tlsActive) {
      int waiting = 0;
      if (ioctl(socket, FIONREAD, &waiting) != 0) {
        WriteDebugLogF(kHttpWireReadTag, "Error %lu from Winsock:ioctlsocket", static_cast<unsigned long>(errno));
        break;
      }
      want = waiting > 0 ? static_cast<unsigned>(waiting) : 0;
      if (want == 0) {
        const int pending = TlsDataPending(tls);
        want = pending > 0 ? static_cast<unsigned>(pending) : 0;
      }
      if (want == 0) {
        WriteDebugLog(kHttpWireReadTag, "End of socket");
        break;
      }
      want = std::max(want, kTlsReadSize);
    } else {
      // A plain read takes what the buffer has room for (grown when little is left) without
      // asking first how much is waiting: one call less per request. A readable socket
      // that then gives nothing is the peer's close.
      const unsigned room = capacity - received - 1;
      want = room >= kSmallestPlainRead ? room : kPlainReadSize;
    }
    want = std::min(want, kLargestRead);

    const uint64_t needed = static_cast<uint64_t>(received) + want + 1;
    if (needed > capacity) {
      uint64_t grown = std::max<uint64_t>(capacity + capacity / 2, needed + 16);
      char* bigger = grown <= kLargestBuffer ? static_cast<char*>(GWrealloc(block, grown)) : nullptr;
      if (bigger == nullptr) {
        WriteDebugLog(kHttpWireReadTag, "Out of memory");
        WriteDebugLogF(kHttpWireReadTag, "Unable to allocate %u bytes",
                       static_cast<unsigned>(std::min<uint64_t>(grown, UINT32_MAX)));
        return Fail(buffer, length, block);
      }
      block = bigger;
      capacity = static_cast<unsigned>(grown);
    }
    const int got = waitInRecv ? ReceiveWithinSlice(socket, *wait, block + received, want, left)
                               : ReadSome(socket, tls, block + received, want);
    if (got < 0 && waitInRecv && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // a slice without data
    // A TLS record without application data (a session ticket) leaves nothing to read yet.
    if (got < 0 && TlsActive(tls) && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got < 0 && tlsActive) {
      WriteDebugLogF(kHttpWireReadTag, "Error %lu from Winsock:recv", static_cast<unsigned long>(errno));
      break;
    }
    // A plain socket that is readable but fails the read was reset by the peer: the byte
    // count asked before would have found nothing, so it ends the same way as a close.
    if (got <= 0) {
      WriteDebugLog(kHttpWireReadTag, "End of socket");
      break;
    }
    received += static_cast<unsigned>(got);
    block[received] = '\0';
    lastData = MonotonicMs();
    if (!started) started = DropLeadingBlankBytes(block, &received);
  }

  const unsigned complete = tracker.Update(block, received, &overCap);
  if (overCap) {
    WriteDebugLogF(kHttpWireReadTag, "HTTP message exceeds %u bytes", static_cast<unsigned>(cap));
    if (tooLarge != nullptr) *tooLarge = true;
    return Fail(buffer, length, block);
  }
  if (complete == 0) {
    if (received > 0) {
      WriteDebugLogF(kHttpWireReadTag, "Received %u bytes - incomplete HTTP request", received);
      WriteDebugLog(kHttpWireReadTag, block);
    }
    return Fail(buffer, length, block);
  }

  if (received > complete) {
    // A pipelined next request: it waits for this connection's next read.
    const unsigned surplus = received - complete;
    char* next = carry != nullptr ? static_cast<char*>(GWmalloc(surplus)) : nullptr;
    if (next != nullptr) {
      memcpy(next, block + complete, surplus);
      *carry = next;
      if (carryLength != nullptr) *carryLength = surplus;
      WriteDebugLogF(kHttpWireReadTag, "%u bytes written to HTTP proxy socket pipeline", surplus);
    } else if (carry != nullptr) {
      WriteDebugLogF(kHttpWireReadTag, "Unable to allocate %u bytes", surplus);
    }
    received = complete;
    block[received] = '\0';
  }

  if (http_wire::IsChunkedMessage(block)) {
    bool error = false;
    HttpChunkStrip(block, &received, &error);
  }
  *buffer = block;
  *length = received;
  return true;
}

}  // namespace

bool ProcessRead(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                 bool* tooLarge) {
  return ReadRequest(socket, tls, buffer, length, carry, carryLength, tooLarge, ReadRequestTimeLimits(), nullptr);
}

bool ProcessRead(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                 bool* tooLarge, const HttpReadLimits& limits) {
  return ReadRequest(socket, tls, buffer, length, carry, carryLength, tooLarge, limits, nullptr);
}

bool ProcessRead(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                 bool* tooLarge, SocketReadWait* wait) {
  return ReadRequest(socket, tls, buffer, length, carry, carryLength, tooLarge, ReadRequestTimeLimits(), wait);
}
