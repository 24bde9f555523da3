// TCP_NODELAY by setting, the SMPP socket buffers, and the no-wait liveness check of a kept
// connection.
//
// Subtle: a peer that closed makes the socket readable with 0 bytes waiting; that is the
// one readable state that means "gone". Unread data still counts as connected, and so
// does a socket with nothing waiting.
#include "foundation/http/socket/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "foundation/base/settings_source.h"
#include "foundation/http/http_settings.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"

void SetTCPNoDelay(int socket) {
  if (!ReadGatewaySetting(kTcpNoDelaySetting).Yes()) return;
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

void SetSMPPSocketOptions(int socket) {
  const int receiveBuffer = 32768;
  setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  if (ReadGatewaySetting(kSmppNoDelaySetting).Yes()) {
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  } else {
    const int sendBuffer = 16384;
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
  }
}

bool IsSocketConnected(int socket) {
  if (socket < 0) return false;  // poll would skip it and report "nothing waiting"
  pollfd look{socket, POLLIN, 0};
  const int ready = poll(&look, 1, 0);
  if (ready < 0 || (look.revents & POLLNVAL)) return false;
  if (ready == 0) return true;
  int waiting = 0;
  if (ioctl(socket, FIONREAD, &waiting) != 0) return false;
  return waiting > 0;
}
