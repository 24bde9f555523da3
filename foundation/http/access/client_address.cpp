// Address masks, the web interface's allowed and blocked lists, and this machine's own
// addresses.
//
// Subtle: this machine's addresses are compared in binary form (inet_pton), so "::1",
// "0:0:0:0:0:0:0:1" and an address with a zone ("fe80::1%eth0") all compare as the machine
// itself sees them.
#include "foundation/http/access/client_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"

namespace {

// The most host-name addresses looked at.
constexpr unsigned kMaxHostNameAddresses = 100;

// Returns a view into the caller's text, so nothing is copied and the result lives only as long as
// that text. Only spaces and tabs go; a line end stays and makes ParseIPMask refuse the text.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// An IPv4 client accepted on an IPv6 socket reports itself as "::ffff:a.b.c.d".
std::string_view WithoutMappedPrefix(std::string_view address) {
  address = TrimBlanks(address);
  constexpr std::string_view kMapped = "::ffff:";
  if (StartsWithNoCase(address, kMapped)) {
    const std::string_view rest = address.substr(kMapped.size());
    int parts[4];
    if (ParseIPMask(rest, parts)) return rest;
  }
  return address;
}

bool IsLoopbackText(std::string_view address) {
  return address == "127.0.0.1" || address == "::1";
}

// Calls visit(mask) for every non-empty mask of a "," or ";" separated list; stops and
// returns true as soon as visit does.
template <typename Visit>
bool AnyMask(std::string_view list, Visit visit) {
  while (!list.empty()) {
    const size_t end = list.find_first_of(",;");
    const std::string_view mask = TrimBlanks(list.substr(0, end));
    if (!mask.empty() && visit(mask)) return true;
    // Must come before the removal below: npos + 1 wraps to 0, nothing would be removed and the
    // last mask would be visited forever.
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

bool MatchesAnyMask(std::string_view address, std::string_view list) {
  // The mask goes first here, the reverse of this function's own order. Both are string views, so
  // a swap would still compile.
  return AnyMask(list, [address](std::string_view mask) { return IPMatchesMask(mask, address); });
}

bool MatchesAnyEntry(std::string_view address, const AddressList& list) {
  // A null list has no entries: as the blocked list it refuses nobody, and ListIsEmpty reports it
  // as empty.
  if (!list) return false;
  for (const std::string& entry : *list) {
    if (MatchesAnyMask(address, entry)) return true;
  }
  return false;
}

// Looks for a mask, not for an entry: " ; " still counts as empty. A malformed mask counts as
// content, so an allowed list holding only typos is not empty and accepts loopback alone.
bool ListIsEmpty(const AddressList& list) {
  if (!list) return true;
  for (const std::string& entry : *list) {
    if (AnyMask(entry, [](std::string_view) { return true; })) return false;
  }
  return true;
}

// A binary IPv4 or IPv6 address for comparisons.
struct BinaryAddress {
  int family = AF_UNSPEC;
  unsigned char bytes[16] = {};

  bool operator==(const BinaryAddress& other) const {
    if (family != other.family) return false;
    // An IPv4 address fills only the first four bytes, so the rest stay out of the comparison.
    const size_t size = family == AF_INET ? 4 : 16;
    return std::memcmp(bytes, other.bytes, size) == 0;
  }
};

bool ParseBinaryAddress(std::string_view text, BinaryAddress* out) {
  text = TrimBlanks(text);
  const size_t zone = text.find('%');
  // inet_pton takes no zone, and FromSocketAddress leaves out the scope of the socket address, so
  // neither side of a comparison carries one.
  if (zone != std::string_view::npos) text = text.substr(0, zone);
  // INET6_ADDRSTRLEN counts the terminating zero, so a text that long cannot be an address. The
  // copy below is needed because inet_pton wants a terminated string and a view has no terminator.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  const std::string copy(text);
  // Stricter than ParseIPMask: all four parts are required, so "10.1" is no address here although
  // it parses there as 10.1.0.0.
  if (inet_pton(AF_INET, copy.c_str(), out->bytes) == 1) {
    out->family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, copy.c_str(), out->bytes) == 1) {
    out->family = AF_INET6;
    return true;
  }
  return false;
}

bool FromSocketAddress(const sockaddr* address, BinaryAddress* out) {
  // getifaddrs reports interfaces without an address with a null pointer; they are passed over
  // like families other than IPv4 and IPv6.
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET) {
    out->family = AF_INET;
    std::memcpy(out->bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return true;
  }
  if (address->sa_family == AF_INET6) {
    out->family = AF_INET6;
    std::memcpy(out->bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    return true;
  }
  return false;
}

// Owners of the lists the system hands out.
struct AddrInfoList {
  addrinfo* head = nullptr;
  // Frees the list on every way out, including the return from the middle of a search when a match
  // is found.
  ~AddrInfoList() {
    if (head != nullptr) freeaddrinfo(head);
  }
};
struct InterfaceList {
  ifaddrs* head = nullptr;
  ~InterfaceList() {
    if (head != nullptr) freeifaddrs(head);
  }
};

bool IsHostNameAddress(const BinaryAddress& wanted) {
  char hostName[256] = "";
  // The buffer starts zeroed and its last byte is never offered to gethostname, so even a cut name
  // is terminated.
  if (gethostname(hostName, sizeof(hostName) - 1) != 0 || hostName[0] == '\0') return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo lists an address once per type, and the repeats would use up
  // kMaxHostNameAddresses.
  hints.ai_socktype = SOCK_STREAM;
  AddrInfoList found;
  if (getaddrinfo(hostName, nullptr, &hints, &found.head) != 0) return false;
  unsigned checked = 0;
  for (const addrinfo* item = found.head; item != nullptr && checked < kMaxHostNameAddresses;
       item = item->ai_next, ++checked) {
    BinaryAddress candidate;
    if (FromSocketAddress(item->ai_addr, &candidate) && candidate == wanted) return true;
  }
  return false;
}

bool IsInterfaceAddress(const BinaryAddress& wanted) {
  InterfaceList interfaces;
  if (getifaddrs(&interfaces.head) != 0) return false;
  for (const ifaddrs* item = interfaces.head; item != nullptr; item = item->ifa_next) {
    BinaryAddress candidate;
    if (FromSocketAddress(item->ifa_addr, &candidate) && candidate == wanted) return true;
  }
  return false;
}

}  // namespace

// Reads the text in one pass, building each part digit by digit: "10.*" gives {10, kMaskAny, 0,
// 0}.
bool ParseIPMask(std::string_view text, int parts[4]) {
  text = TrimBlanks(text);
  if (text.empty()) return false;
  int parsed[4] = {0, 0, 0, 0};
  unsigned part = 0;
  bool partHasDigits = false;
  for (char c : text) {
    if (c == '.') {
      // Counted before the part is used, so a fourth dot ends the parse before parsed[4] could be
      // touched.
      if (++part > 3) return false;
      partHasDigits = false;
    } else if (c == '*') {
      // "*" stands alone in its part.
      if (partHasDigits || parsed[part] == kMaskAny) return false;
      parsed[part] = kMaskAny;
    } else if (c >= '0' && c <= '9') {
      if (parsed[part] == kMaskAny) return false;
      parsed[part] = parsed[part] * 10 + (c - '0');
      // Checked after each digit, so the value never exceeds 2559 (255 * 10 + 9) and a long run of
      // digits cannot overflow. Leading zeros are decimal: "010" is 10.
      if (parsed[part] > 255) return false;
      partHasDigits = true;
    } else {
      return false;
    }
  }
  for (int i = 0; i < 4; ++i) parts[i] = parsed[i];
  return true;
}

bool ParseIPMaskOrNone(std::string_view text, int parts[4]) {
  if (ParseIPMask(text, parts)) return true;
  for (int i = 0; i < 4; ++i) parts[i] = kMaskNone;
  return false;
}

bool IPMatchesMask(std::string_view mask, std::string_view address) {
  int maskParts[4];
  int addressParts[4];
  // An IPv6 address fails to parse at its first colon, so no mask matches it, not even "*.*.*.*".
  if (!ParseIPMask(mask, maskParts) || !ParseIPMask(address, addressParts)) return false;
  for (int i = 0; i < 4; ++i) {
    if (maskParts[i] != kMaskAny && maskParts[i] != addressParts[i]) return false;
  }
  return true;
}

bool IsIPInMaskList(std::string_view address, std::string_view list) {
  // Only a blank list accepts everyone; ";" is not blank, holds no mask and so matches nobody.
  if (TrimBlanks(list).empty()) return true;
  return MatchesAnyMask(address, list);
}

bool IsClientIPAllowed(std::string_view address) {
  const std::string_view client = WithoutMappedPrefix(address);
  if (IsLoopbackText(client)) return true;
  // Tested before the allowed list, so an address in both lists is refused. Loopback has already
  // passed, so no blocked entry can shut out this machine.
  if (MatchesAnyEntry(client, GetBlockedList())) return false;
  // Fetched once, so that the emptiness test and the match look at the same list.
  const AddressList allowed = GetAllowedList();
  if (ListIsEmpty(allowed)) return true;
  return MatchesAnyEntry(client, allowed);
}

bool IsLocalHostAddress(std::string_view address) {
  const std::string_view text = WithoutMappedPrefix(address);
  if (IsLoopbackText(text)) return true;
  BinaryAddress wanted;
  if (!ParseBinaryAddress(text, &wanted)) return false;
  BinaryAddress loopback6;
  ParseBinaryAddress("::1", &loopback6);
  if (wanted == loopback6) return true;  // "::1" however it is written
  // Reached only when the cheap comparisons have failed, since resolving the host name may wait
  // for a name server. A failed lookup counts as no match and the interfaces are still searched.
  return IsHostNameAddress(wanted) || IsInterfaceAddress(wanted);
}

bool IsPeerInAllowedList(std::string_view address, std::string_view list) {
  // Needed because IsIPInMaskList accepts everyone on an empty list. With a list set, this
  // machine's own addresses need a matching mask too. The address goes on unchanged, so an IPv4
  // peer must come dotted, as PeerAddressText gives it.
  if (TrimBlanks(list).empty()) return IsLocalHostAddress(address);
  return IsIPInMaskList(address, list);
}

namespace {

// The address of one end of a connected socket as IPV6inet_ntoa writes it.
std::string EndAddressText(int socket, bool local, unsigned* port) {
  // Set first, so that each failing return below leaves the port at 0.
  if (port != nullptr) *port = 0;
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  const int got = local ? getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length)
                        : getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length);
  if (got != 0) return "";
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return "";
  if (port != nullptr) {
    *port = address.ss_family == AF_INET
                ? ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port)
                : ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  char text[INET6_ADDRSTRLEN + 1] = "";
  IPV6inet_ntoa(&address, text);
  return text;
}

}  // namespace

std::string PeerAddressText(int socket, unsigned* port) { return EndAddressText(socket, false, port); }

std::string LocalAddressText(int socket) { return EndAddressText(socket, true, nullptr); }
