// Closing a connection after the peer has read everything: shut down sending, drain what
// the peer still sends until it closes (or time runs out), then close.
//
// Subtle: closing a socket with unread received bytes makes the kernel send a reset, which
// can destroy the last response before the peer reads it; draining first avoids that.
#include <errno.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/http/wire/http_wire.h"
#include "platform/clock/clock.h"

namespace {

constexpr const char* kTag = "WaitForSocketClose";
constexpr unsigned kRoundMs = 5000;
constexpr unsigned kDrainSize = 500;

}  // namespace

void WaitForSocketClose(int socket, unsigned seconds) {
  const int64_t deadline = MonotonicMs() + static_cast<int64_t>(seconds) * 1000;
  while (!GetShutdownFlag()) {
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) return;
    const int ready = WaitSocketReadable(socket, static_cast<unsigned>(std::min<int64_t>(left, kRoundMs)));
    if (ready == 0) {
      Sleep(100);
      continue;
    }
    if (ready < 0) {
      WriteDebugLogF(kTag, "WinSock reported select condition %u", static_cast<unsigned>(errno));
      return;
    }
    int waiting = 0;
    if (ioctl(socket, FIONREAD, &waiting) != 0) {
      WriteDebugLogF(kTag, "WinSock reported ioctlsocket condition %u", static_cast<unsigned>(errno));
      return;
    }
    if (waiting <= 0) {
      WriteDebugLog(kTag, "WinSock reported ioctlsocket complete");
      return;
    }
    char discard[kDrainSize];
    ssize_t got;
    do {
      got = recv(socket, discard, sizeof(discard), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      WriteDebugLogF(kTag, "WinSock reported recv condition %u", static_cast<unsigned>(errno));
      return;
    }
    if (got == 0) {
      WriteDebugLog(kTag, "WinSock reported recv complete");
      return;
    }
  }
}

void CloseSocketGracefully(int socket) {
  if (socket < 0) return;
  shutdown(socket, SHUT_WR);
  WaitForSocketClose(socket, 5);
  close(socket);
}
