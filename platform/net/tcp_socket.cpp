// Dual-stack TCP listeners and connects with a stop-aware time limit.
//
// Subtle: after a failed non-blocking connect a TCP socket cannot be trusted for another
// attempt (a timed-out one is still connecting). Callers hold the descriptor number, so a
// fresh socket with the same bind and options is put in its place with dup3 rather than
// handing back a new number.
#include "platform/net/tcp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/log_hook.h"

namespace {

// Closes a descriptor without disturbing the errno the caller reports.
void CloseKeepErrno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

int IntOption(int fd, int level, int name) {
  int value = 0;
  socklen_t size = sizeof(value);
  if (getsockopt(fd, level, name, &value, &size) != 0) return 0;
  return value;
}

void SetIntOption(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof(value));
}

// What a replacement socket must repeat of the original.
struct SocketShape {
  int family = AF_UNSPEC;
  sockaddr_storage local{};
  socklen_t localSize = 0;
  bool bound = false;
  bool reuseAddress = false;
  bool v6Only = false;
  bool noDelay = false;
};

bool ReadShape(int fd, SocketShape* shape) {
  shape->localSize = sizeof(shape->local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&shape->local), &shape->localSize) != 0) {
    return false;
  }
  shape->family = shape->local.ss_family;
  if (shape->family == AF_INET) {
    shape->bound = reinterpret_cast<sockaddr_in*>(&shape->local)->sin_port != 0;
  } else if (shape->family == AF_INET6) {
    shape->bound = reinterpret_cast<sockaddr_in6*>(&shape->local)->sin6_port != 0;
    shape->v6Only = IntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY) != 0;
  } else {
    errno = EAFNOSUPPORT;
    return false;
  }
  shape->reuseAddress = IntOption(fd, SOL_SOCKET, SO_REUSEADDR) != 0;
  shape->noDelay = IntOption(fd, IPPROTO_TCP, TCP_NODELAY) != 0;
  // A socket bound to port 0 got a passing port from the system: the replacement asks
  // for one again. A chosen port is kept (IPV6OpenSocket marks those with SO_REUSEADDR).
  if (shape->bound && !shape->reuseAddress) {
    if (shape->family == AF_INET) reinterpret_cast<sockaddr_in*>(&shape->local)->sin_port = 0;
    else reinterpret_cast<sockaddr_in6*>(&shape->local)->sin6_port = 0;
  }
  return true;
}

// Puts a fresh socket of the same shape on the descriptor; the old one is closed by dup3.
// On failure the old socket stays.
void ReplaceSocket(int fd, const SocketShape& shape) {
  const int fresh = socket(shape.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fresh < 0) return;
  if (shape.family == AF_INET6) SetIntOption(fresh, IPPROTO_IPV6, IPV6_V6ONLY, shape.v6Only);
  if (shape.reuseAddress) SetIntOption(fresh, SOL_SOCKET, SO_REUSEADDR, 1);
  if (shape.noDelay) SetIntOption(fresh, IPPROTO_TCP, TCP_NODELAY, 1);
  if (shape.bound &&
      bind(fresh, reinterpret_cast<const sockaddr*>(&shape.local), shape.localSize) != 0) {
    CloseKeepErrno(fresh);
    return;
  }
  if (dup3(fresh, fd, O_CLOEXEC) < 0) PlatformLog("ConnectTcpSocket", "dup3 failed");
  CloseKeepErrno(fresh);
}

// One non-blocking connect, waited for in slices so the limit runs on the installed clock
// and a stop request (unless ignored) ends it. 0 when connected; else -1 with errno.
int ConnectOnce(int fd, const sockaddr* address, socklen_t size, int limitSeconds,
                ConnectStop stop) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  int result = connect(fd, address, size);
  if (result != 0 && errno == EINPROGRESS) {
    result = -1;
    Clock& clock = CurrentClock();
    const int64_t deadline = clock.MonotonicNs() + static_cast<int64_t>(limitSeconds) * 1'000'000'000;
    for (;;) {
      const int64_t now = clock.MonotonicNs();
      if (now >= deadline) {
        errno = ETIMEDOUT;
        break;
      }
      if (stop == ConnectStop::kEndsWait && SleepStopRequested()) {
        errno = ECANCELED;
        break;
      }
      int64_t slice = clock.PollSliceNs();
      if (slice > 1'000'000'000) slice = 1'000'000'000;
      if (deadline - now < slice) slice = deadline - now;
      pollfd watch{fd, POLLOUT, 0};
      const int ready = poll(&watch, 1, static_cast<int>((slice + 999'999) / 1'000'000));
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0) {
        const int error = IntOption(fd, SOL_SOCKET, SO_ERROR);
        if (error == 0) {
          result = 0;
        } else {
          errno = error;
        }
        break;
      }
    }
  }
  const int saved = errno;
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);  // left blocking, as callers expect
  errno = saved;
  return result;
}

// The addresses to try, converted to the socket's family.
std::vector<sockaddr_storage> ResolveFor(const SocketShape& shape, const std::string& host,
                                         uint16_t port, int* error) {
  std::vector<sockaddr_storage> out;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  if (shape.family == AF_INET) hints.ai_family = AF_INET;
  else if (shape.v6Only) hints.ai_family = AF_INET6;
  else hints.ai_family = AF_UNSPEC;
  const std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  *error = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (*error != 0) return out;
  for (const addrinfo* item = list; item != nullptr; item = item->ai_next) {
    sockaddr_storage address{};
    if (item->ai_family == shape.family) {
      std::memcpy(&address, item->ai_addr, item->ai_addrlen);
    } else if (item->ai_family == AF_INET && shape.family == AF_INET6) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(item->ai_addr);
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = v4->sin_port;
      v6->sin6_addr.s6_addr[10] = 0xff;
      v6->sin6_addr.s6_addr[11] = 0xff;
      std::memcpy(&v6->sin6_addr.s6_addr[12], &v4->sin_addr, 4);
    } else {
      continue;
    }
    out.push_back(address);
  }
  freeaddrinfo(list);
  return out;
}

}  // namespace

bool ProbeIpv6() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool works = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return works;
}

int OpenBoundTcpSocket(uint32_t localAddress, uint16_t port, bool dualStack) {
  const bool useIpv6 = dualStack && localAddress == 0;
  const int fd = socket(useIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (port != 0) SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  int bound;
  if (useIpv6) {
    SetIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = localAddress;
    address.sin_port = htons(port);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  if (bound != 0) {
    CloseKeepErrno(fd);
    return -1;
  }
  return fd;
}

int ConnectTcpSocket(int socket, std::string_view host, uint16_t port, int limitSeconds,
                     ConnectStop stop) {
  if (socket < 0 || host.empty()) {
    errno = EINVAL;
    return -1;
  }
  SocketShape shape;
  if (!ReadShape(socket, &shape)) return -1;
  std::string name(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  int resolveError = 0;
  const std::vector<sockaddr_storage> addresses = ResolveFor(shape, name, port, &resolveError);
  if (addresses.empty()) {
    const std::string line = "Cannot resolve " + name + ": " +
                             (resolveError != 0 ? gai_strerror(resolveError) : "no usable address");
    PlatformLog("ConnectTcpSocket", line.c_str());
    errno = EHOSTUNREACH;
    return -1;
  }
  const socklen_t size = shape.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  int lastError = ECONNREFUSED;
  for (const sockaddr_storage& address : addresses) {
    if (ConnectOnce(socket, reinterpret_cast<const sockaddr*>(&address), size, limitSeconds, stop) == 0) {
      return 0;
    }
    lastError = errno;
    ReplaceSocket(socket, shape);
    if (lastError == ECANCELED) break;  // stop requested: no further addresses
  }
  errno = lastError;
  return -1;
}

std::string FormatSocketAddress(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof(text));
    return text;
  }
  if (address.ss_family != AF_INET6) return "";
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof(text));
    return text;
  }
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(v6.s6_addr[2 * i] << 8 | v6.s6_addr[2 * i + 1]);
  int bestStart = -1, bestLength = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > bestLength) {
      bestStart = i;
      bestLength = end - i;
    }
    i = end;
  }
  if (bestLength < 2) bestStart = -1;
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      i += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    char group[5];
    std::snprintf(group, sizeof(group), "%x", groups[i]);
    out += group;
  }
  return out;
}

bool SplitHostAndPort(std::string_view text, std::string* hostOut, uint16_t* portOut) {
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    const size_t colon = text.find(':');
    // Two or more colons: an IPv6 literal without brackets and without a port.
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  if (host.empty()) return false;
  if (!port.empty()) {
    if (port.size() > 5) return false;
    unsigned value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    *portOut = static_cast<uint16_t>(value);
  }
  *hostOut = std::string(host);
  return true;
}
