// Listening sockets shared by the gateway's servers; see the header for the close rule.
#include "foundation/http/socket/listening_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "foundation/base/debug_log.h"
#include "foundation/http/socket/bind_address.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr int kListenBacklog = 100;

std::mutex g_listenerSocketLock;

// Drops what the client has sent so far without waiting for more.
void DrainWithoutWaiting(int socket) {
  char discard[4096];
  for (int round = 0; round < 16; ++round) {
    const ssize_t got = recv(socket, discard, sizeof(discard), MSG_DONTWAIT);
    if (got <= 0) return;
  }
}

}  // namespace

void SendRefusalWithoutWaiting(int client, std::string_view answer) {
  if (answer.empty()) return;
  DrainWithoutWaiting(client);
  send(client, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  shutdown(client, SHUT_WR);
  DrainWithoutWaiting(client);
}

void RefuseAcceptedConnection(int client, std::string_view answer) {
  SendRefusalWithoutWaiting(client, answer);
  close(client);
}

int OpenListeningSocket(const char* tag, const char* openErrorText, unsigned port) {
  const int fd = IPV6OpenSocket(GetBindIPAddress(), static_cast<unsigned short>(port));
  if (fd < 0) {
    const unsigned long error = static_cast<unsigned long>(errno);
    WriteDebugLog(tag, openErrorText);
    WriteDebugLogF(tag, "Winsock Error %lu", error);
    return -1;
  }
  if (listen(fd, kListenBacklog) != 0) {
    const unsigned long error = static_cast<unsigned long>(errno);
    WriteDebugLogF(tag, "Error %lu from socket listen", error);
    close(fd);
    return -1;
  }
  return fd;
}

void PublishListeningSocket(ListeningSocket& state, int fd) {
  std::lock_guard<std::mutex> hold(g_listenerSocketLock);
  state.socket = fd;
}

void CloseOwnListeningSocket(ListeningSocket& state, int fd) {
  std::lock_guard<std::mutex> hold(g_listenerSocketLock);
  state.socket = -1;
  close(fd);
}

void WakeListeningSockets(std::initializer_list<ListeningSocket*> states) {
  std::lock_guard<std::mutex> hold(g_listenerSocketLock);
  for (ListeningSocket* state : states) {
    const int fd = state->socket.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }
}
