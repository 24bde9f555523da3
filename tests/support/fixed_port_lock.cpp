#include "tests/support/fixed_port_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The socket inodes bound to the UDP port (IPv4 and IPv6), from /proc/net/udp{,6}.
std::set<std::string> UdpSocketInodes(unsigned port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::istringstream lines(ReadSmallFile(table));
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos || inode.empty()) continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
  }
  return inodes;
}

// Whether a UDP socket can be bound to the port on every address, as the gateway does.
bool UdpPortFree(unsigned port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return free;
}

// A program that left the port bound (a gateway of an ended test that is still stopping) gets
// a few seconds; a program outside the tests that keeps it is named in *error.
bool WaitForFreePort(unsigned port, std::string* error) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!UdpPortFree(port)) {
    if (std::chrono::steady_clock::now() >= end) {
      *error = DescribeUdpPortHolders(port);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

bool InOwnNetwork() {
  const char* made = std::getenv("SARVO_OWN_NETWORK");
  if (made == nullptr || *made == '\0') return false;
  char name[64];
  const ssize_t length = readlink("/proc/self/ns/net", name, sizeof(name) - 1);
  return length > 0 && std::string(name, static_cast<size_t>(length)) == made;
}

std::string DescribeUdpPortHolders(unsigned port) {
  const std::set<std::string> inodes = UdpSocketInodes(port);
  std::string holders;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string fdDir = "/proc/" + pid + "/fd";
      DIR* fds = opendir(fdDir.c_str());
      if (fds == nullptr) continue;
      bool holds = false;
      while (dirent* fd = readdir(fds)) {
        char target[128];
        const ssize_t length = readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof(target) - 1);
        if (length <= 0) continue;
        const std::string link(target, static_cast<size_t>(length));
        if (link.rfind("socket:[", 0) == 0 && inodes.count(link.substr(8, link.size() - 9)) != 0) holds = true;
      }
      closedir(fds);
      if (!holds) continue;
      std::string command = ReadSmallFile("/proc/" + pid + "/cmdline");
      for (char& c : command) {
        if (c == '\0') c = ' ';
      }
      std::string name = ReadSmallFile("/proc/" + pid + "/comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      holders += "UDP port " + std::to_string(port) + " is held by pid " + pid + " (" + name + ": " + command + ")\n";
    }
    closedir(proc);
  }
  if (holders.empty()) {
    holders = "UDP port " + std::to_string(port) + " is held by a program this user cannot see (" +
              std::to_string(inodes.size()) + " socket(s) in /proc/net/udp)\n";
  }
  return holders;
}

std::string FixedPortLockPath(unsigned udpPort) {
  return "/tmp/sarvo-port-udp-" + std::to_string(udpPort) + ".lock";
}

FixedPortLock::FixedPortLock(unsigned udpPort, int waitMs) {
  // In a network of its own the port is this program's alone: only a program this test
  // started (a gateway still stopping) can hold it.
  if (InOwnNetwork()) {
    held_ = WaitForFreePort(udpPort, &error_);
    return;
  }
  const std::string path = FixedPortLockPath(udpPort);
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error_ = "UDP port " + std::to_string(udpPort) + ": cannot open the lock file " + path + "\n";
    return;
  }
  fchmod(fd_, 0666);  // every user's tests share the lock
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= end) {
      error_ = "UDP port " + std::to_string(udpPort) + ": the lock " + path + " stayed held by another test (" +
               ReadSmallFile(path) + ")\n";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Who holds the lock now, for a test that waits in vain.
  std::string name = ReadSmallFile("/proc/self/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  char self[256];
  const int length = snprintf(self, sizeof(self), "pid %d: %s", static_cast<int>(getpid()), name.c_str());
  if (ftruncate(fd_, 0) == 0 && length > 0) (void)pwrite(fd_, self, static_cast<size_t>(length), 0);
  held_ = WaitForFreePort(udpPort, &error_);
}

FixedPortLock::~FixedPortLock() {
  if (fd_ >= 0) close(fd_);  // closing lets the lock go
}
