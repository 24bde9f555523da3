// The MX resolver's exchange: the name-server list, one query over UDP with its resends, and
// the referrals and alias follow-ups of one lookup.
#include "relay/email/mx_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/unique_files.h"
#include "foundation/settings/relay/mail/relay_mx_settings.h"
#include "foundation/state/gateway_state.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/net/tcp_socket.h"

namespace {

constexpr size_t kMaxServersAsked = 1000;
constexpr int64_t kResendNs = 2'000'000'000;
constexpr int kMaxEmptyReadyEvents = 100;
constexpr uint16_t kDnsPort = 53;

// Root name servers A to E.
const char* const kRootServers[] = {"198.41.0.4", "170.247.170.2", "192.33.4.12", "199.7.91.13", "192.203.230.10"};

bool StopRequested() { return GetShutdownFlag() != 0 || SleepStopRequested(); }

bool SameServer(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Splits a value at commas, or at blanks when it holds no comma; trims blanks.
void AddServers(std::string_view value, std::vector<std::string>* list) {
  while (!value.empty()) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    size_t cut = value.find(',');
    if (cut == std::string_view::npos) cut = value.find_first_of(" \t");
    std::string_view piece = value.substr(0, cut);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\r')) {
      piece.remove_suffix(1);
    }
    if (!piece.empty()) list->emplace_back(piece);
    value = cut == std::string_view::npos ? std::string_view() : value.substr(cut + 1);
  }
}

// The IPv4 address and port of a name server ("host" or "host:port"), false when the name
// does not resolve.
bool ResolveServer(const std::string& server, sockaddr_in* address) {
  std::string host;
  uint16_t port = kDnsPort;
  if (!SplitHostAndPort(server, &host, &port)) return false;
  *address = sockaddr_in{};
  address->sin_family = AF_INET;
  address->sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  address->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

// Sends the query every 2 s until an answer with its identifier comes; false without one.
bool Exchange(const sockaddr_in& server, const std::vector<uint8_t>& query, unsigned timeoutSeconds,
              std::vector<uint8_t>* answer) {
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.Get() < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (bind(socket.Get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return false;
  Clock& clock = CurrentClock();
  const int64_t idleNs = static_cast<int64_t>(timeoutSeconds) * 1'000'000'000;
  int64_t lastData = clock.MonotonicNs();
  int emptyEvents = 0;
  while (!StopRequested()) {
    if (clock.MonotonicNs() - lastData > idleNs) return false;
    if (sendto(socket.Get(), query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&server),
               sizeof(server)) < 0) {
      return false;
    }
    // Wait up to 2 s (on the installed clock) for the socket to become readable.
    const int64_t until = clock.MonotonicNs() + kResendNs;
    int ready = 0;
    while (ready == 0 && !StopRequested() && clock.MonotonicNs() < until) {
      pollfd watch{socket.Get(), POLLIN, 0};
      const int64_t slice = std::min(clock.PollSliceNs(), until - clock.MonotonicNs());
      ready = poll(&watch, 1, static_cast<int>(std::max<int64_t>(slice / 1'000'000, 1)));
      if (ready < 0 && errno == EINTR) ready = 0;
    }
    if (ready < 0) return false;
    if (ready == 0) continue;
    int waiting = 0;
    if (ioctl(socket.Get(), FIONREAD, &waiting) != 0) return false;
    if (waiting <= 0) {
      if (++emptyEvents > kMaxEmptyReadyEvents) return false;
      Sleep(1);
      continue;
    }
    answer->assign(kMaxDnsAnswerBytes, 0);
    const ssize_t n = recvfrom(socket.Get(), answer->data(), answer->size(), 0, nullptr, nullptr);
    if (n < 0) return false;
    answer->resize(static_cast<size_t>(n));
    if (n > 0) lastData = clock.MonotonicNs();
    if (n >= 2 && (*answer)[0] == query[0] && (*answer)[1] == query[1]) return true;
  }
  return false;
}

int QueryMXRecord(std::vector<std::string>* asked, const std::string& domain, const std::string& nameServer,
                  std::vector<MxRecord>* result, int depth, unsigned timeoutSeconds, bool aliasFollowUp) {
  static const char* kTag = "QueryMXRecord";
  if (!aliasFollowUp) {
    for (const std::string& server : *asked) {
      if (SameServer(server, nameServer)) return 1;
    }
    if (asked->size() < kMaxServersAsked) asked->push_back(nameServer);
  }
  WriteDebugLogF(kTag, "Querying host %s for MX record of %s", EscapeLineValue(nameServer).c_str(),
                 EscapeLineValue(domain).c_str());
  std::vector<uint8_t> query;
  if (!BuildMxQuery(static_cast<uint16_t>(GetNextRandomId()), domain, &query)) {
    WriteDebugLogF(kTag, "Domain %s cannot be looked up: a label is empty or longer than 63 characters",
                   EscapeLineValue(domain).c_str());
    return 1;
  }
  sockaddr_in server{};
  if (!ResolveServer(nameServer, &server)) {
    WriteDebugLogF(kTag, "Could not resolve name server IP address for %s", EscapeLineValue(nameServer).c_str());
    return 1;
  }
  std::vector<uint8_t> datagram;
  if (!Exchange(server, query, timeoutSeconds, &datagram)) return 1;
  MxAnswer answer;
  if (!ParseMxAnswer(datagram.data(), datagram.size(), &answer)) {
    WriteDebugLogF(kTag, "Malformed answer from %s for %s", EscapeLineValue(nameServer).c_str(),
                   EscapeLineValue(domain).c_str());
    return 1;
  }
  if (answer.authoritativeNameError) {
    WriteDebugLogF(kTag, "DNS lookup for %s MX record failed!", EscapeLineValue(domain).c_str());
    return -1;
  }
  if (answer.answerCount != 0) {
    if (!answer.records.empty()) {
      *result = answer.records;
      SortMxRecords(result);
      for (const MxRecord& record : *result) {
        WriteDebugLogF(kTag, "MX Result for %s:  %s %u", EscapeLineValue(domain).c_str(),
                       EscapeLineValue(record.host).c_str(), static_cast<unsigned>(record.preference));
      }
      return 0;
    }
    if (!answer.alias.empty() && depth > 0) {
      return QueryMXRecord(asked, answer.alias, nameServer, result, depth - 1, timeoutSeconds, true);
    }
    return 1;
  }
  int outcome = 1;
  for (const std::string& referral : answer.authorityNames) {
    if (outcome != 1) break;
    if (SameServer(referral, nameServer) || depth <= 0) continue;
    WriteDebugLogF(kTag, "Referral to name server %s", EscapeLineValue(referral).c_str());
    outcome = QueryMXRecord(asked, domain, referral, result, depth - 1, timeoutSeconds, false);
  }
  return outcome;
}

}  // namespace

int DNSServerListFromText(std::string_view resolvConf, std::vector<std::string>* list) {
  list->clear();
  std::istringstream lines{std::string(resolvConf)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    static constexpr std::string_view kKey = "nameserver";
    if (rest.substr(0, kKey.size()) != kKey || rest.size() == kKey.size() ||
        (rest[kKey.size()] != ' ' && rest[kKey.size()] != '\t')) {
      continue;
    }
    AddServers(rest.substr(kKey.size()), list);
  }
  if (list->empty()) list->assign(std::begin(kRootServers), std::end(kRootServers));
  return static_cast<int>(list->size());
}

int GetDNSServerList(std::vector<std::string>* list) {
  list->clear();
  AddServers(ReadGatewaySetting(kDnsServersSetting).text, list);
  if (!list->empty()) return static_cast<int>(list->size());
  std::ifstream file("/etc/resolv.conf");
  std::stringstream text;
  if (file) text << file.rdbuf();
  return DNSServerListFromText(text.str(), list);
}

int LookupMXRecords(const std::string& domain, const std::string& nameServer, std::vector<MxRecord>* result,
                    int depth, unsigned timeoutSeconds) {
  result->clear();
  std::vector<std::string> asked;
  asked.reserve(16);
  return QueryMXRecord(&asked, domain, nameServer, result, depth, timeoutSeconds, false);
}
