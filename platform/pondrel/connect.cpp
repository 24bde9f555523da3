// SMPPConnect: the TCP connection to the SMS centre, by host name or IPv4/IPv6 address, made
// without blocking and limited to 30 s in all.
//
// Subtle: the caller's socket already has its family (IPV6OpenSocket may make an IPv6
// socket that also reaches IPv4): an IPv4 address is then given in its mapped form, and
// addresses of a family the socket cannot reach are skipped. The socket is left
// non-blocking, which every later read and write of the engine expects.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/pondrel/pondrel.h"
#include "platform/pondrel/program_calls.h"
#include "platform/pondrel/session.h"

namespace pondrel {
namespace {

constexpr int kConnectLimitMs = 30000;

using SteadyClock = std::chrono::steady_clock;

int SocketFamily(int socket) {
  sockaddr_storage local{};
  socklen_t size = sizeof(local);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0) return AF_UNSPEC;
  return local.ss_family;
}

// The address in the form the socket's family takes; false when it cannot reach it.
bool AddressForSocket(int family, const addrinfo* candidate, sockaddr_storage* out,
                      socklen_t* size) {
  std::memset(out, 0, sizeof(*out));
  if (candidate->ai_family == family) {
    std::memcpy(out, candidate->ai_addr, candidate->ai_addrlen);
    *size = candidate->ai_addrlen;
    return true;
  }
  if (family == AF_INET6 && candidate->ai_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(candidate->ai_addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = v4->sin_port;
    v6->sin6_addr.s6_addr[10] = 0xFF;
    v6->sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&v6->sin6_addr.s6_addr[12], &v4->sin_addr, 4);
    *size = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// One non-blocking connect attempt within the time left.
bool ConnectWithin(int socket, const sockaddr_storage& address, socklen_t size,
                   SteadyClock::time_point deadline) {
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), size) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
            .count();
    if (left <= 0) return false;
    if (ProgramShuttingDown()) return false;
    // Slices of a second, so a stop request ends a long connect attempt.
    pollfd waiting{socket, POLLOUT, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    if (ready < 0) return false;
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

std::string HostWithoutBrackets(const char* host) {
  std::string text = host;
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace
}  // namespace pondrel

extern "C" int SMPPConnect(int socket, const char* connection, const char* host,
                           unsigned short port) {
  using namespace pondrel;
  if (socket < 0 || host == nullptr || *host == '\0' || port == 0) return -1;
  const std::string name = connection != nullptr ? connection : "";
  const int flags = fcntl(socket, F_GETFL);
  if (flags == -1 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return -1;

  const int family = SocketFamily(socket);
  addrinfo hints{};
  hints.ai_family = family == AF_INET ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const std::string target = HostWithoutBrackets(host);
  const int lookup = getaddrinfo(target.c_str(), service.c_str(), &hints, &found);
  if (lookup != 0 || found == nullptr) {
    ProgramLog("PONDREL", "Cannot resolve " + target + ": " + gai_strerror(lookup));
    return -1;
  }
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kConnectLimitMs);
  bool connected = false;
  for (const addrinfo* candidate = found; candidate != nullptr && !connected;
       candidate = candidate->ai_next) {
    sockaddr_storage address;
    socklen_t size = 0;
    if (!AddressForSocket(family, candidate, &address, &size)) continue;
    connected = ConnectWithin(socket, address, size, deadline);
    if (SteadyClock::now() >= deadline) break;
  }
  freeaddrinfo(found);
  if (!connected) return -1;
  RegisterSession(socket, name);
  return 0;
}
