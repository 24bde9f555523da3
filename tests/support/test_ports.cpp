#include "tests/support/test_ports.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

// Below this the well-known and registered services live.
constexpr unsigned kLowestTestPort = 20000;
constexpr unsigned kHighestPort = 65535;

// Whether a socket of that family and type binds the port on every address (no SO_REUSEADDR,
// so a port with connections still in TIME_WAIT counts as taken too). A family the machine
// lacks says nothing.
bool BindsOnAnyAddress(int family, int type, unsigned short port) {
  const int fd = socket(family, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return family == AF_INET6;
  bool bound = false;
  if (family == AF_INET6) {
    const int only = 1;  // the IPv4 side is asked by its own socket
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  close(fd);
  return bound;
}

bool PortFree(unsigned short port) {
  return BindsOnAnyAddress(AF_INET, SOCK_STREAM, port) && BindsOnAnyAddress(AF_INET6, SOCK_STREAM, port) &&
         BindsOnAnyAddress(AF_INET, SOCK_DGRAM, port);
}

// The first ports of the blocks that lie wholly outside the ephemeral range.
std::vector<unsigned> BlockStarts() {
  unsigned first = 0, last = 0;
  EphemeralPortRange(&first, &last);
  std::vector<unsigned> starts;
  for (unsigned start = kLowestTestPort; start + kTestPortBlockSize - 1 <= kHighestPort; start += kTestPortBlockSize) {
    const unsigned end = start + kTestPortBlockSize - 1;
    if (end < first || start > last) starts.push_back(start);
  }
  return starts;
}

// The blocks this process holds (their lock files stay open until it ends) and the next port.
struct PortBlocks {
  std::mutex lock;
  pid_t owner = 0;  // a forked child starts again: its parent's blocks are not its own
  std::vector<unsigned> starts;
  size_t tried = 0;  // blocks looked at so far, from a start chosen by the process id
  unsigned next = 0;
  unsigned end = 0;  // one past the current block; 0: none held
};

PortBlocks& Blocks() {
  static PortBlocks blocks;
  return blocks;
}

// Takes the lock of one more block; false when every block is held by other processes.
bool TakeBlock(PortBlocks& blocks) {
  if (blocks.starts.empty()) blocks.starts = BlockStarts();
  const size_t count = blocks.starts.size();
  const size_t offset = static_cast<size_t>(getpid()) % std::max<size_t>(count, 1);
  while (blocks.tried < count) {
    const unsigned start = blocks.starts[(offset + blocks.tried++) % count];
    const std::string path = TestPortBlockLockPath(start);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd >= 0) fchmod(fd, 0666);  // every user's tests share the blocks
    }
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    // Held until the process ends (the descriptor is never closed); who holds it, for a look.
    char holder[64];
    const int length = std::snprintf(holder, sizeof(holder), "pid %d\n", static_cast<int>(getpid()));
    if (ftruncate(fd, 0) == 0 && length > 0) (void)!pwrite(fd, holder, static_cast<size_t>(length), 0);
    blocks.next = start;
    blocks.end = start + kTestPortBlockSize;
    return true;
  }
  return false;
}

}  // namespace

std::string TestPortBlockLockPath(unsigned firstPort) {
  return "/tmp/sarvo-test-ports-" + std::to_string(firstPort) + ".lock";
}

void EphemeralPortRange(unsigned* first, unsigned* last) {
  *first = 32768;
  *last = 60999;
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0, high = 0;
  if (in >> low >> high && low > 0 && low <= high) {
    *first = low;
    *last = high;
  }
}

unsigned short FindFreePort() {
  PortBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> hold(blocks.lock);
  if (blocks.owner != getpid()) {
    blocks.owner = getpid();
    blocks.tried = 0;
    blocks.next = blocks.end = 0;
  }
  for (;;) {
    while (blocks.next < blocks.end) {
      const auto port = static_cast<unsigned short>(blocks.next++);
      if (PortFree(port)) return port;
    }
    if (!TakeBlock(blocks)) {
      std::fprintf(stderr, "FindFreePort: no block of %u test ports outside the ephemeral range is free\n",
                   kTestPortBlockSize);
      return 0;
    }
  }
}

unsigned short FindFreePortOtherThan(std::initializer_list<unsigned short> taken) {
  for (;;) {
    const unsigned short port = FindFreePort();
    if (port == 0 || std::find(taken.begin(), taken.end(), port) == taken.end()) return port;
  }
}

PortReservation::PortReservation() {
  port_ = FindFreePort();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) Release();
}

void PortReservation::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

PortSquatter::PortSquatter(unsigned short port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

PortSquatter::~PortSquatter() {
  if (fd_ >= 0) close(fd_);
}

unsigned short StartOnFreePort(const std::function<ListenStart(unsigned short port)>& start, unsigned short firstPort,
                               int attempts) {
  unsigned short port = firstPort != 0 ? firstPort : FindFreePort();
  for (int attempt = 0; attempt < attempts && port != 0; ++attempt) {
    switch (start(port)) {
      case ListenStart::kListening:
        return port;
      case ListenStart::kFailed:
        return 0;
      case ListenStart::kAddressInUse:
        port = FindFreePort();
        break;
    }
  }
  return 0;
}
