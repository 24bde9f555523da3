// The support library's socket calls: IPv6 test, bound sockets, connects by host text
// (including a companion device named "sarvosmsmodem_<device>") and peer address text.
//
// Subtle: a device's address comes from DEVICES.INI, which the companion device interface
// and the operator edit while we run, so it is read through the cached reader at every
// connect and never remembered here.
#include <errno.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "platform/clock/log_hook.h"
#include "platform/net/tcp_socket.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr int kConnectLimitSeconds = 20;
constexpr char kDevicePrefix[] = "sarvosmsmodem_";
constexpr size_t kDevicePrefixLength = sizeof(kDevicePrefix) - 1;
constexpr unsigned kDeviceEntrySize = 256;

// -1 not yet tested, else 0 or 1.
std::atomic<int> g_ipv6Works{-1};

bool Ipv6Works() {
  int known = g_ipv6Works.load();
  if (known < 0) {
    known = ProbeIpv6() ? 1 : 0;
    g_ipv6Works.store(known);
  }
  return known == 1;
}

// Host and port for "sarvosmsmodem_<device>": the [Devices] entry of DEVICES.INI ("host"
// or "host:port", its port replacing the caller's), else the device name as a host name;
// port 0 means 80. False for an empty device name or an unreadable entry.
bool ResolveDevice(const char* device, std::string* host, uint16_t* port) {
  if (*device == '\0') {
    PlatformLog("IPV6ConnectToINetServer", "Empty device name");
    return false;
  }
  const std::string iniPath = PrivateDataDirectory() + "DEVICES.INI";
  char entry[kDeviceEntrySize] = "";
  CachedIniGetProfileString("Devices", device, "", entry, sizeof(entry), iniPath.c_str());
  if (entry[0] == '\0') {
    *host = device;
  } else if (!SplitHostAndPort(entry, host, port)) {
    PlatformLog("IPV6ConnectToINetServer",
                (std::string("Bad DEVICES.INI entry for ") + device + ": " + entry).c_str());
    return false;
  }
  if (*port == 0) *port = 80;
  return true;
}

}  // namespace

extern "C" {

int TestIPV6(void) { return Ipv6Works() ? 1 : 0; }

int IPV6OpenSocket(uint32_t localAddress, unsigned short port) {
  return OpenBoundTcpSocket(localAddress, port, Ipv6Works());
}

int IPV6ConnectToINetServer(int socket, const char* host, unsigned short port) {
  if (host == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::string target = host;
  uint16_t targetPort = port;
  if (strncasecmp(host, kDevicePrefix, kDevicePrefixLength) == 0 &&
      !ResolveDevice(host + kDevicePrefixLength, &target, &targetPort)) {
    errno = EINVAL;
    return -1;
  }
  return ConnectTcpSocket(socket, target, targetPort, kConnectLimitSeconds) == 0 ? 0 : -1;
}

char* IPV6inet_ntoa(const struct sockaddr_storage* address, char* text) {
  if (text == nullptr) return nullptr;
  text[0] = '\0';
  if (address == nullptr) return text;
  const std::string formatted = FormatSocketAddress(*address);
  const size_t n = std::min<size_t>(formatted.size(), INET6_ADDRSTRLEN - 1);
  std::memcpy(text, formatted.data(), n);
  text[n] = '\0';
  return text;
}

}  // extern "C"
