/*
 * Opens, accepts and connects loopback sockets for tests, and runs two whole exchanges over them.
 * A listener is bound to port 0, so the kernel picks a free port, which BoundPort then reads back
 * for the client to connect to. Failures come back as -1, 0 or a short text rather than as test
 * failures, so callers check the results. The descriptors returned belong to the caller, while the
 * two exchange helpers close the ones they work on, except an end that serve has closed itself.
 */
#include "tests/support/loopback_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/quillon/quillon.h"

uint16_t BoundPort(int socket) {
  sockaddr_storage local{};
  socklen_t size = sizeof(local);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  return 0;
}

// A timeout, a failed poll and a failed accept all give -1. Close-on-exec is asked for again
// because an accepted socket does not inherit it from the listener.
int AcceptWithin(int listener, int timeoutMs, std::string* peerText) {
  pollfd watch{listener, POLLIN, 0};
  if (poll(&watch, 1, timeoutMs) <= 0) return -1;
  sockaddr_storage peer{};
  socklen_t size = sizeof(peer);
  const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
  if (fd >= 0 && peerText != nullptr) {
    char text[INET6_ADDRSTRLEN];
    *peerText = IPV6inet_ntoa(&peer, text);
  }
  return fd;
}

int ListenOnLoopbackV4(int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectFromLoopback(const char* localAddress, unsigned port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The local port stays 0, so only the address is fixed and the kernel chooses the port.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (inet_pton(AF_INET, localAddress, &local.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string AnswerOverSocketPair(const std::function<bool(int socket)>& serve, const std::string& sent) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return "socketpair failed";
  std::string answer;
  // The reader must already be running while serve writes: with nobody draining the pair, a large
  // answer would fill the socket buffer and block serve for good.
  std::thread reader([&answer, &sent, client = ends[1]] {
    if (!sent.empty()) {
      (void)!write(client, sent.data(), sent.size());
      shutdown(client, SHUT_WR);
    }
    char block[16384];
    for (;;) {
      const ssize_t got = recv(client, block, sizeof(block), 0);
      if (got <= 0) break;
      answer.append(block, static_cast<size_t>(got));
    }
  });
  const bool closed = serve(ends[0]);
  // When serve leaves its end open, this shutdown gives the reader its end of stream; without it
  // the join would never return. When serve has closed the end, the number may already belong to
  // another descriptor, so it is not touched again.
  if (!closed) shutdown(ends[0], SHUT_WR);
  reader.join();
  if (!closed) close(ends[0]);
  close(ends[1]);
  return answer;
}

std::string SendBodyUntilAnswered(int fd, const std::string& head, uint64_t bodyBytes, char fill) {
  if (fd < 0) return "";
  std::string pending = head;
  uint64_t bodySent = 0;
  const std::string block(65536, fill);
  std::string answer;
  for (;;) {
    // POLLOUT is asked for only while something is left to send. An idle socket is nearly always
    // writable, so asking afterwards would make the loop spin instead of waiting for the answer.
    const bool sending = !pending.empty() || bodySent < bodyBytes;
    pollfd watch{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (poll(&watch, 1, 60000) <= 0) break;
    // Reading comes before sending, so an early refusal stops the upload even when the socket
    // could take more.
    if ((watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char bytes[4096];
      const ssize_t got = recv(fd, bytes, sizeof(bytes), MSG_DONTWAIT);
      if (got <= 0) break;
      answer.append(bytes, static_cast<size_t>(got));
      if (answer.find("\r\n") != std::string::npos) break;
      continue;
    }
    if (pending.empty()) {
      // bodySent counts bytes moved into pending, not bytes on the wire. With bodyBytes 100000 the
      // steps are 65536 and then 34464.
      const uint64_t step = std::min<uint64_t>(block.size(), bodyBytes - bodySent);
      pending.assign(block, 0, static_cast<size_t>(step));
      bodySent += step;
    }
    const ssize_t sent = send(fd, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    // A send may take only part of pending; the rest stays at the front for the next round, as
    // does everything when the socket is full.
    if (sent > 0) pending.erase(0, static_cast<size_t>(sent));
  }
  close(fd);
  return answer.substr(0, answer.find("\r\n"));
}
