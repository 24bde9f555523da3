// Client address checks: mask parsing and matching, mask lists, the web interface's allowed
// and blocked lists, and this machine's own addresses.
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/http/access/client_address.h"
#include "foundation/settings/gateway/gateway_settings.h"

namespace {

using Parts = std::array<int, 4>;

// Both parse forms run on the same rows and differ only on failure: ParseIPMask leaves the output
// alone, ParseIPMaskOrNone fills it. A missing or empty part reads as 0, so "10..1" gives 10, 0,
// 1, 0. Blanks are dropped around the whole text but not inside it, and "*" must stand alone in
// its part.
TEST(ClientAddress, ParseIPMask) {
  const struct {
    const char* text;
    bool ok;
    Parts parts;  // kMaskNone everywhere for a malformed text (the OrNone form)
  } cases[] = {
      {"192.168.1.5", true, {192, 168, 1, 5}},
      {" \t10.0.0.1 ", true, {10, 0, 0, 1}},
      {"192.168.*", true, {192, 168, kMaskAny, 0}},
      {"*.*.*.*", true, {kMaskAny, kMaskAny, kMaskAny, kMaskAny}},
      {"10", true, {10, 0, 0, 0}},
      {"10..1", true, {10, 0, 1, 0}},
      {"0.0.0.0", true, {0, 0, 0, 0}},
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"10.0.0.256", false, {kMaskNone, kMaskNone, kMaskNone, kMaskNone}},
      {"1.2.3.4.5", false, {kMaskNone, kMaskNone, kMaskNone, kMaskNone}},
      {"10.0.0.a", false, {kMaskNone, kMaskNone, kMaskNone, kMaskNone}},
      {"1*.0.0.0", false, {kMaskNone, kMaskNone, kMaskNone, kMaskNone}},
      {"*1.0.0.0", false, {kMaskNone, kMaskNone, kMaskNone, kMaskNone}},
      {"**", false, {kMaskNone, kMaskNone, kMaskNone, kMaskNone}},
      {"-1.0.0.0", false, {kMaskNone, kMaskNone, kMaskNone, kMaskNone}},
      {"4294967297.1.1.1", false, {kMaskNone, kMaskNone, kMaskNone, kMaskNone}},
      {"1. 2.3.4", false, {kMaskNone, kMaskNone, kMaskNone, kMaskNone}},
      {"", false, {kMaskNone, kMaskNone, kMaskNone, kMaskNone}},
      {"   ", false, {kMaskNone, kMaskNone, kMaskNone, kMaskNone}},
      {"::1", false, {kMaskNone, kMaskNone, kMaskNone, kMaskNone}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Parts parts = {7, 7, 7, 7};
    // The row 4294967297 is 2^32 + 1, which would wrap to a valid 1 in 32 bits; it must fail as
    // out of range.
    EXPECT_EQ(ParseIPMask(c.text, parts.data()), c.ok);
    if (c.ok) {
      EXPECT_EQ(parts, c.parts);
    } else {
      // The extra parentheses keep the macro from splitting the braced list at its commas.
      EXPECT_EQ(parts, (Parts{7, 7, 7, 7}));  // untouched on failure
    }
    Parts orNone = {7, 7, 7, 7};
    EXPECT_EQ(ParseIPMaskOrNone(c.text, orNone.data()), c.ok);
    EXPECT_EQ(orNone, c.parts);
  }
}

TEST(ClientAddress, IPMatchesMask) {
  const struct {
    const char* mask;
    const char* address;
    bool matches;
  } cases[] = {
      {"192.168.*.*", "192.168.1.5", true},
      {"192.168.*", "192.168.1.5", false},  // the missing part is 0, not "*"
      {"192.168.*", "192.168.1.0", true},
      {"10.0.0.1", "10.0.0.1", true},
      {" 10.0.0.1", "10.0.0.1 ", true},
      {"10.0.0.1", "10.0.0.2", false},
      {"*.*.*.*", "8.8.8.8", true},
      {"10.0.0.256", "10.0.0.0", false},
      {"10.0.0.256", "10.0.0.256", false},
      {"*.*.*.*", "not-an-address", false},
      {"*.*.*.*", "::1", false},
      {"", "10.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + " / " + c.address);
    EXPECT_EQ(IPMatchesMask(c.mask, c.address), c.matches);
  }
}

// An empty or blank list takes in everything, even text that is no address, while ";" is a list
// without masks and takes in nothing. Commas and semicolons both separate, and empty entries
// between them are skipped. A malformed mask matches nothing but does not stop the masks after it.
TEST(ClientAddress, IsIPInMaskList) {
  const struct {
    const char* address;
    const char* list;
    bool in;
  } cases[] = {
      {"192.168.1.1", "10.*.*.*;192.168.1.1", true},
      {"10.9.8.7", "10.*.*.*;192.168.1.1", true},
      {"192.168.1.2", "10.*.*.*;192.168.1.1", false},
      {"192.168.1.1", "10.*.*.* , 192.168.1.1", true},
      {"192.168.1.1", "10.*.*.*,;,192.168.1.1;", true},
      {"1.2.3.4", "", true},
      {"1.2.3.4", "  ", true},
      {"not-an-address", "", true},
      {"10.0.0.1", "10.0.0.256", false},
      {"10.0.0.1", "10.0.0.256;10.0.0.1", true},
      {"10.0.0.1", ";", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " in \"" + c.list + "\"");
    EXPECT_EQ(IsIPInMaskList(c.address, c.list), c.in);
  }
}

// No entries give a null pointer rather than an empty vector, so the rows without a list exercise
// the null case.
AddressList MakeList(std::vector<std::string> entries) {
  if (entries.empty()) return nullptr;
  return std::make_shared<const std::vector<std::string>>(std::move(entries));
}

// The rows fix the order of the checks. The three loopback forms pass even when "*.*.*.*" is
// blocked; then a blocked match refuses, even if the address is also allowed; then a non-empty
// allowed list must match. Unlike ";" given to IsIPInMaskList, an entry of " ; " here restricts
// nobody.
TEST(ClientAddress, IsClientIPAllowed) {
  const struct {
    const char* label;
    std::vector<std::string> allowed;
    std::vector<std::string> blocked;
    const char* client;
    bool allowedResult;
  } cases[] = {
      {"no lists", {}, {}, "203.0.113.9", true},
      {"allowed match", {"10.*.*.*"}, {}, "10.1.1.1", true},
      {"no allowed match", {"10.*.*.*"}, {}, "11.1.1.1", false},
      {"blocked before allowed", {"10.*.*.*"}, {"10.0.0.5"}, "10.0.0.5", false},
      {"blocked only", {}, {"10.0.0.5"}, "10.0.0.6", true},
      {"IPv4 loopback always", {"10.0.0.1"}, {"*.*.*.*"}, "127.0.0.1", true},
      {"IPv6 loopback always", {"10.0.0.1"}, {"*.*.*.*"}, "::1", true},
      {"mapped loopback always", {"10.0.0.1"}, {"*.*.*.*"}, "::ffff:127.0.0.1", true},
      {"other 127 addresses are checked", {"10.0.0.1"}, {}, "127.0.0.2", false},
      {"mapped IPv4 checked as IPv4", {"10.0.0.1"}, {}, "::FFFF:10.0.0.1", true},
      {"mapped IPv4 blocked as IPv4", {}, {"10.0.0.1"}, "::ffff:10.0.0.1", false},
      {"malformed blocked mask blocks nobody", {}, {"10.0.0.256"}, "10.0.0.1", true},
      {"malformed allowed mask admits nobody", {"10.0.0.256"}, {}, "10.0.0.1", false},
      {"entry holding several masks", {"10.0.0.1;10.0.0.2"}, {}, "10.0.0.2", true},
      {"entry of separators only counts as empty", {" ; "}, {}, "10.0.0.2", true},
      {"IPv6 client without lists", {}, {}, "2001:db8::1", true},
      {"IPv6 client against an IPv4 allowed list", {"*.*.*.*"}, {}, "2001:db8::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both lists are stored for each row, null included, so no row sees the lists of the one
    // before.
    g_Gateway.allowedList.store(MakeList(c.allowed));
    g_Gateway.blockedList.store(MakeList(c.blocked));
    EXPECT_EQ(IsClientIPAllowed(c.client), c.allowedResult);
  }
  // The lists are global and outlive this test; the last row's allowed list would otherwise stay
  // in force for whatever runs next in the process.
  FreeAddressLists();
}

// The first address the host name resolves to, as text ("" when it resolves to none).
std::string HostNameAddress() {
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it off.
  char host[256] = "";
  if (gethostname(host, sizeof(host) - 1) != 0) return "";
  addrinfo hints{};
  // Without a socket type getaddrinfo may list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0) return "";
  char text[INET6_ADDRSTRLEN] = "";
  getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NUMERICHOST);
  freeaddrinfo(found);
  return text;
}

// Addresses of the interfaces other than loopback.
std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    // An interface without an address is listed with a null pointer here.
    if (item->ifa_addr == nullptr) continue;
    const int family = item->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    // An ifaddrs item carries no length, so it follows from the family.
    const socklen_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    // The extra room is for the zone of a link-local IPv6 address, such as "%eth0".
    char text[INET6_ADDRSTRLEN + 32] = "";
    if (getnameinfo(item->ifa_addr, size, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) == 0) {
      addresses.push_back(text);
    }
  }
  freeifaddrs(list);
  return addresses;
}

TEST(ClientAddress, IsLocalHostAddress) {
  const struct {
    const char* address;
    bool local;
  } cases[] = {
      {"127.0.0.1", true},       {"::1", true},         {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true}, {"192.0.2.77", false}, {"2001:db8::77", false},
      {"not-an-address", false}, {"", false},           {"10.0.0.256", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsLocalHostAddress(c.address), c.local);
  }
  // Every address of an interface (IPv6 ones with their zone) and of the host name.
  for (const std::string& address : InterfaceAddresses()) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(IsLocalHostAddress(address));
  }
  const std::string hostAddress = HostNameAddress();
  // An empty text means the name did not resolve, and "" is expected not to be local.
  if (!hostAddress.empty()) {
    EXPECT_TRUE(IsLocalHostAddress(hostAddress)) << hostAddress;
  }
}

}  // namespace
