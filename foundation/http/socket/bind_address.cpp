// The configured bind address, accepted only when this host really owns it.
//
// Subtle: on Debian the host name often resolves to 127.0.1.1 alone, so the interfaces'
// own addresses (getifaddrs) are looked at before the name's; an address the host does
// not have would make every bind fail, so it falls back to "any".
#include "foundation/http/socket/bind_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/http/http_settings.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr size_t kMaxAddressesLookedAt = 100;

void AddAddress(std::vector<in_addr_t>* addresses, in_addr_t address) {
  if (addresses->size() >= kMaxAddressesLookedAt) return;
  if (std::find(addresses->begin(), addresses->end(), address) == addresses->end()) {
    addresses->push_back(address);
  }
}

void AddInterfaceAddresses(std::vector<in_addr_t>* addresses) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    if (item->ifa_addr != nullptr && item->ifa_addr->sa_family == AF_INET) {
      AddAddress(addresses, reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr);
    }
  }
  freeifaddrs(list);
}

void AddHostNameAddresses(std::vector<in_addr_t>* addresses) {
  char hostName[HOST_NAME_MAX + 1] = "";
  if (gethostname(hostName, sizeof(hostName)) != 0 || hostName[0] == '\0') return;
  hostName[HOST_NAME_MAX] = '\0';
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(hostName, nullptr, &hints, &list) != 0) return;
  for (const addrinfo* item = list; item != nullptr; item = item->ai_next) {
    AddAddress(addresses, reinterpret_cast<const sockaddr_in*>(item->ai_addr)->sin_addr.s_addr);
  }
  freeaddrinfo(list);
}

in_addr_t FindMatch(const std::vector<in_addr_t>& addresses, const char* wanted) {
  for (const in_addr_t address : addresses) {
    char dotted[INET_ADDRSTRLEN];
    in_addr value{};
    value.s_addr = address;
    if (inet_ntop(AF_INET, &value, dotted, sizeof(dotted)) != nullptr &&
        strcasecmp(dotted, wanted) == 0) {
      return address;
    }
  }
  return 0;
}

}  // namespace

uint32_t GetBindIPAddress() {
  const std::string setting = ReadGatewaySetting(kBindAddressSetting).text;
  return FindLocalIPAddress(setting.c_str());
}

uint32_t GetLocalIPAddress() {
  const std::string setting = ReadGatewaySetting(kRelayAddressSetting).text;
  return FindLocalIPAddress(setting.c_str());
}

uint32_t FindLocalIPAddress(const char* wanted) {
  if (wanted == nullptr || wanted[0] == '\0') return 0;
  std::vector<in_addr_t> addresses;
  AddInterfaceAddresses(&addresses);
  const in_addr_t found = FindMatch(addresses, wanted);
  if (found != 0) return found;
  // The name's addresses only when the interfaces did not have it: resolving may ask a
  // name server.
  AddHostNameAddresses(&addresses);
  return FindMatch(addresses, wanted);
}
