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
#include <strings.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/wire/http_wire_internal.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/base/memory.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/http/wire/body_memory.h"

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
// Of an incomplete request, the debug log shows at most this much.
constexpr unsigned kLoggedIncompleteBytes = 4096;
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

// Frees the buffer (before its charge goes, so that the memory can be handed back) and
// empties the caller's outputs.
bool Fail(char** buffer, unsigned* length, char* block, BodyMemoryCharge* charge) {
  GWfree(block);
  charge->Release();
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

// Milliseconds a body of that many bytes adds to a whole request's time at the rate.
int64_t BodyAllowanceMs(uint64_t bodyBytes, uint64_t bytesPerSecond) {
  if (bytesPerSecond == 0) return 0;
  const uint64_t seconds = bodyBytes / bytesPerSecond + 1;
  return static_cast<int64_t>(std::min<uint64_t>(seconds, INT64_MAX / 2000) * 1000);
}

// The state of one request read.
struct RequestReading {
  int socket = -1;
  void* tls = nullptr;
  HttpRequestRead* read = nullptr;
  BodyMemoryCharge* charge = nullptr;
  char* block = nullptr;
  unsigned capacity = 0;
  unsigned received = 0;
  int64_t firstByteMs = -1;  // -1: nothing of the request yet
  uint64_t announcedBody = 0;
  bool chunked = false;

  // Grows the block to newCapacity bytes (a smaller one changes nothing); false when memory
  // ran out.
  bool GrowTo(uint64_t newCapacity) {
    if (newCapacity <= capacity) return true;
    char* bigger = newCapacity <= kLargestBuffer ? static_cast<char*>(GWrealloc(block, newCapacity)) : nullptr;
    if (bigger == nullptr) {
      WriteDebugLog(kHttpWireReadTag, "Out of memory");
      WriteDebugLogF(kHttpWireReadTag, "Unable to allocate %u bytes",
                     static_cast<unsigned>(std::min<uint64_t>(newCapacity, UINT32_MAX)));
      return false;
    }
    block = bigger;
    capacity = static_cast<unsigned>(newCapacity);
    return true;
  }

  // Charges the body's memory up to bytes; false (with the reason set) when it cannot be held.
  bool Charge(uint64_t bytes) {
    switch (ChargeBodyMemory(read->peerKey, bytes, charge)) {
      case BodyMemoryGrant::kGranted:
        return true;
      case BodyMemoryGrant::kNeverFits:
        WriteDebugLogF(kHttpWireReadTag, "Request body of %llu bytes exceeds the body memory allowed",
                       static_cast<unsigned long long>(bytes));
        read->tooLarge = true;
        return false;
      case BodyMemoryGrant::kNotNow:
        WriteDebugLogF(kHttpWireReadTag, "No memory free now for a request body of %llu bytes",
                       static_cast<unsigned long long>(bytes));
        read->busy = true;
        return false;
    }
    return false;
  }

  // The header block has ended: the screen (unless the whole message is in already: then its
  // body has been read and the server decides on the whole request), then the body's charge
  // and room. False ends the read (answered, refused or out of memory).
  bool StartBody(unsigned headerLength, bool whole, http_wire::MessageTracker& tracker) {
    chunked = http_wire::IsChunkedMessage(block);
    if (!HttpContentLengthValid(block)) {
      WriteDebugLog(kHttpWireReadTag, "Request with an invalid or conflicting Content-Length");
      read->badRequest = true;
      return false;
    }
    announcedBody = chunked ? 0 : GetContentLength(block);
    const HttpHeadScreen& screen = read->screen;
    if (screen.decide != nullptr && !whole) {
      const char kept = block[headerLength];
      block[headerLength] = '\0';
      const HttpHeadDecision decision = screen.decide(screen.context, block, headerLength);
      block[headerLength] = kept;
      if (decision == HttpHeadDecision::kAnswered) {
        read->answered = true;
        return false;
      }
      if (decision == HttpHeadDecision::kReadBodyBeforeLogin) {
        const uint64_t cap = GetHttpMaxBodyBeforeLogin();
        if (announcedBody > cap) {
          WriteDebugLogF(kHttpWireReadTag, "Request body of %llu bytes exceeds %llu bytes before the login",
                         static_cast<unsigned long long>(announcedBody), static_cast<unsigned long long>(cap));
          read->tooLarge = true;
          return false;
        }
        tracker.LowerCap(cap);
      }
    }
    // The body's memory is charged as its block grows with the bytes that came (see the
    // read loop), never for what the head only announces; one that could never be held is
    // refused before any of it is read.
    if (!BodyMemoryCouldHold(announcedBody)) {
      WriteDebugLogF(kHttpWireReadTag, "Request body of %llu bytes exceeds the body memory allowed",
                     static_cast<unsigned long long>(announcedBody));
      read->tooLarge = true;
      return false;
    }
    if (chunked || received < headerLength + announcedBody) SendContinueIfExpected(socket, tls, block);
    return true;
  }

  // The end of the whole request's time (INT64_MAX: none yet).
  int64_t RequestDeadline(const HttpReadLimits& limits, unsigned headerLength) const {
    if (limits.requestMs <= 0 || firstByteMs < 0) return INT64_MAX;
    const uint64_t body = received > headerLength ? received - headerLength : 0;
    return firstByteMs + limits.requestMs + (headerLength != 0 ? BodyAllowanceMs(body, limits.minBodyRate) : 0);
  }
};

bool ReadRequest(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                 HttpRequestRead& read, SocketReadWait* wait) {
  read.tooLarge = false;
  read.busy = false;
  read.answered = false;
  read.badRequest = false;
  if (buffer == nullptr || length == nullptr) return false;
  *buffer = nullptr;
  *length = 0;
  const HttpReadLimits& limits = read.limits;
  const uint64_t cap = GetHttpMaxBodySize();
  const bool tlsActive = TlsActive(tls);
  BodyMemoryCharge ownCharge;
  RequestReading r;
  r.socket = socket;
  r.tls = tls;
  r.read = &read;
  r.charge = read.charge != nullptr ? read.charge : &ownCharge;
  r.charge->Release();

  unsigned carried = (carry != nullptr && *carry != nullptr && carryLength != nullptr) ? *carryLength : 0;
  r.capacity = std::max(kStartSize, carried + 16);
  r.block = static_cast<char*>(GWmalloc(r.capacity));
  if (r.block == nullptr) {
    WriteDebugLog(kHttpWireReadTag, "Out of memory");
    WriteDebugLogF(kHttpWireReadTag, "Unable to allocate %u bytes", r.capacity);
    return false;
  }
  if (carry != nullptr && *carry != nullptr) {
    if (carried > 0) {
      WriteDebugLogF(kHttpWireReadTag, "%u bytes read from HTTP proxy socket pipeline", carried);
      memcpy(r.block, *carry, carried);
      r.received = carried;
    }
    GWfree(*carry);
    *carry = nullptr;
    if (carryLength != nullptr) *carryLength = 0;
  }
  bool started = DropLeadingBlankBytes(r.block, &r.received);
  // The moments the read started and bytes last came, and the whole request's first byte.
  const int64_t readStart = MonotonicMs();
  int64_t lastData = readStart;
  if (started) r.firstByteMs = readStart;

  http_wire::MessageTracker tracker(cap);
  bool overCap = false;
  bool bodyStarted = false;
  unsigned headerLength = 0;
  unsigned complete = 0;
  bool failed = false;
  while (!GetShutdownFlag()) {
    complete = tracker.Update(r.block, r.received, &overCap);
    if (overCap) break;
    if (tracker.HeaderEnded() && !bodyStarted) {
      bodyStarted = true;
      headerLength = http_wire::HeaderLengthWithin(r.block, r.received);
      if (!r.StartBody(headerLength, complete != 0, tracker)) {
        failed = true;
        break;
      }
    }
    if (complete != 0) break;
    const bool inBody = tracker.HeaderEnded() || limits.headerByIdle;
    const int64_t partDeadline = inBody ? lastData + limits.idleMs : readStart + limits.headerMs;
    const int64_t requestDeadline = r.RequestDeadline(limits, headerLength);
    const int64_t deadline = std::min(partDeadline, requestDeadline);
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) {
      if (requestDeadline <= partDeadline) {
        WriteDebugLogF(kHttpWireReadTag, "Request not complete within %lld seconds of its first byte",
                       static_cast<long long>((requestDeadline - r.firstByteMs) / 1000));
      } else if (limits.headerByIdle) {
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
      const unsigned room = r.capacity - r.received - 1;
      want = room >= kSmallestPlainRead ? room : kPlainReadSize;
    }
    // A body of announced length is read to its end and no further: its block was sized for
    // it, and bytes of a next request wait in the socket for the next read.
    if (bodyStarted && !r.chunked) {
      const uint64_t whole = static_cast<uint64_t>(headerLength) + r.announcedBody;
      if (whole > r.received) want = static_cast<unsigned>(std::min<uint64_t>(want, whole - r.received));
    }
    want = std::min(want, kLargestRead);

    const uint64_t needed = static_cast<uint64_t>(r.received) + want + 1;
    if (needed > r.capacity) {
      uint64_t grown = std::max<uint64_t>(r.capacity + r.capacity / 2, needed + 16);
      // A body of announced length never needs more than its message.
      if (bodyStarted && !r.chunked) grown = std::min<uint64_t>(grown, std::max<uint64_t>(needed, headerLength + r.announcedBody + 1));
      // A body of unknown length is charged as its block grows.
      if (bodyStarted && grown > headerLength && !r.Charge(grown - headerLength)) {
        failed = true;
        break;
      }
      if (!r.GrowTo(grown)) {
        failed = true;
        break;
      }
    }
    const int got = waitInRecv ? ReceiveWithinSlice(socket, *wait, r.block + r.received, want, left)
                               : ReadSome(socket, tls, r.block + r.received, want);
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
    r.received += static_cast<unsigned>(got);
    r.block[r.received] = '\0';
    lastData = MonotonicMs();
    if (!started) {
      started = DropLeadingBlankBytes(r.block, &r.received);
      if (started) r.firstByteMs = lastData;
    }
  }

  if (failed) return Fail(buffer, length, r.block, r.charge);
  if (!overCap) complete = tracker.Update(r.block, r.received, &overCap);
  if (overCap) {
    WriteDebugLogF(kHttpWireReadTag, "HTTP message exceeds %u bytes", static_cast<unsigned>(cap));
    read.tooLarge = true;
    return Fail(buffer, length, r.block, r.charge);
  }
  if (complete == 0 || !bodyStarted) {
    if (r.received > 0) {
      WriteDebugLogF(kHttpWireReadTag, "Received %u bytes - incomplete HTTP request", r.received);
      // Its start tells what it was; a stranger's 60 MB must not reach the log whole.
      WriteDebugLog(kHttpWireReadTag, std::string(r.block, std::min(r.received, kLoggedIncompleteBytes)).c_str());
    }
    return Fail(buffer, length, r.block, r.charge);
  }

  if (r.received > complete) {
    // A pipelined next request: it waits for this connection's next read.
    const unsigned surplus = r.received - complete;
    char* next = carry != nullptr ? static_cast<char*>(GWmalloc(surplus)) : nullptr;
    if (next != nullptr) {
      memcpy(next, r.block + complete, surplus);
      *carry = next;
      if (carryLength != nullptr) *carryLength = surplus;
      WriteDebugLogF(kHttpWireReadTag, "%u bytes written to HTTP proxy socket pipeline", surplus);
    } else if (carry != nullptr) {
      WriteDebugLogF(kHttpWireReadTag, "Unable to allocate %u bytes", surplus);
    }
    r.received = complete;
    r.block[r.received] = '\0';
  }

  if (r.chunked) {
    bool error = false;
    HttpChunkStrip(r.block, &r.received, &error);
  }
  *buffer = r.block;
  *length = r.received;
  return true;
}

}  // namespace

bool HttpExpectsContinue(const char* head) {
  char expect[64] = "";
  if (!GetHttpHeaderValue(head, "Expect:", expect, sizeof(expect))) return false;
  return strncasecmp(expect, "100-continue", 12) == 0;
}

void SendContinueIfExpected(int socket, void* tls, const char* head) {
  if (!HttpExpectsContinue(head)) return;
  static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
  SendData(socket, tls, kContinue, static_cast<unsigned>(sizeof(kContinue) - 1));
}

HttpReadLimits GatewayRequestReadLimits() {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  HttpReadLimits limits;
  limits.headerMs = static_cast<int64_t>(options->webHeaderTimeout) * 1000;
  limits.idleMs = static_cast<int64_t>(options->webIdleTimeout) * 1000;
  limits.requestMs = static_cast<int64_t>(options->webRequestTimeout) * 1000;
  limits.minBodyRate = options->webMinimumBodyRate;
  return limits;
}

bool ReadHttpRequest(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                     HttpRequestRead& read) {
  return ReadRequest(socket, tls, buffer, length, carry, carryLength, read, read.wait);
}

namespace {

bool ReadWithLimits(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                    bool* tooLarge, const HttpReadLimits& limits, SocketReadWait* wait) {
  HttpRequestRead read;
  read.limits = limits;
  const bool whole = ReadRequest(socket, tls, buffer, length, carry, carryLength, read, wait);
  if (tooLarge != nullptr) *tooLarge = read.tooLarge;
  return whole;
}

}  // namespace

bool ProcessRead(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                 bool* tooLarge) {
  return ReadWithLimits(socket, tls, buffer, length, carry, carryLength, tooLarge, GatewayRequestReadLimits(), nullptr);
}

bool ProcessRead(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                 bool* tooLarge, const HttpReadLimits& limits) {
  return ReadWithLimits(socket, tls, buffer, length, carry, carryLength, tooLarge, limits, nullptr);
}

bool ProcessRead(int socket, void* tls, char** buffer, unsigned* length, char** carry, unsigned* carryLength,
                 bool* tooLarge, SocketReadWait* wait) {
  return ReadWithLimits(socket, tls, buffer, length, carry, carryLength, tooLarge, GatewayRequestReadLimits(), wait);
}

void SendRequestTooLarge(int socket, void* tls) {
  static const char kAnswer[] =
      "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  SendData(socket, tls, kAnswer, static_cast<unsigned>(sizeof(kAnswer) - 1));
}

void SendBadRequest(int socket, void* tls) {
  static const char kAnswer[] = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  SendData(socket, tls, kAnswer, static_cast<unsigned>(sizeof(kAnswer) - 1));
}

void SendRequestBusy(int socket, void* tls) {
  static const char kAnswer[] =
      "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 5\r\nContent-Length: 0\r\n\r\n";
  SendData(socket, tls, kAnswer, static_cast<unsigned>(sizeof(kAnswer) - 1));
}
