#include "tests/support/push_datagram_catcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

PushDatagramCatcher::PushDatagramCatcher(int waitSeconds) {
  if (!lock_.held()) return;
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(2948);
  inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  // Bounds each wait in Next; zero seconds would mean no limit.
  timeval wait{waitSeconds, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
}

std::string PushDatagramCatcher::error() const {
  if (!lock_.held()) return lock_.error();
  return bound_ ? "" : DescribeUdpPortHolders(2948);
}

PushDatagramCatcher::~PushDatagramCatcher() {
  if (fd_ >= 0) close(fd_);
}

std::string PushDatagramCatcher::Next(unsigned* sourcePort) {
  // Larger than any UDP payload over IPv4, so no datagram is cut.
  char buffer[65536];
  sockaddr_in from{};
  socklen_t length = sizeof(from);
  const ssize_t got = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (got < 0) return "";
  if (sourcePort != nullptr) *sourcePort = ntohs(from.sin_port);
  return std::string(buffer, static_cast<size_t>(got));
}
