// The per-peer failed-login delay (see failed_login_delay.h).
#include "foundation/http/access/failed_login_delay.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/clock/clock.h"

namespace {

struct PeerFailures {
  unsigned count = 0;
  uint64_t lastFailure = 0;  // order of the failures, for dropping the oldest peer
  int64_t lastReportMs = INT64_MIN;
};

struct FailedLoginTable {
  std::mutex lock;
  std::unordered_map<std::string, PeerFailures> peers;
  uint64_t failures = 0;
};

FailedLoginTable& Table() {
  static FailedLoginTable table;
  return table;
}

// Makes room for one more peer: drops the one whose last failure is oldest.
void DropOldestPeer(FailedLoginTable& table) {
  auto oldest = table.peers.begin();
  for (auto it = table.peers.begin(); it != table.peers.end(); ++it) {
    if (it->second.lastFailure < oldest->second.lastFailure) oldest = it;
  }
  if (oldest != table.peers.end()) table.peers.erase(oldest);
}

PeerFailures& PeerEntry(FailedLoginTable& table, const std::string& key) {
  auto found = table.peers.find(key);
  if (found != table.peers.end()) return found->second;
  while (table.peers.size() >= kFailedLoginPeerLimit) DropOldestPeer(table);
  return table.peers[key];
}

void SleepThroughClock(uint32_t ms) { Sleep(ms); }
std::atomic<FailedLoginSleepFunction> g_failedLoginSleep{SleepThroughClock};

}  // namespace

std::string FailedLoginPeerKey(std::string_view peerAddress) {
  std::string text(peerAddress.substr(0, 100));
  if (text.size() >= 2 && text.front() == '[') {
    const size_t close = text.find(']');
    if (close != std::string::npos) text = text.substr(1, close - 1);
  }
  text = text.substr(0, text.find('%'));  // a zone index names no other peer
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return text;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::string(peerAddress);
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &v6.s6_addr[12], dotted, sizeof(dotted));
    return dotted;
  }
  memset(&v6.s6_addr[8], 0, 8);
  char prefix[INET6_ADDRSTRLEN] = "";
  inet_ntop(AF_INET6, &v6, prefix, sizeof(prefix));
  return std::string(prefix) + "/64";
}

unsigned CountFailedLogin(std::string_view peerAddress) {
  const std::string key = FailedLoginPeerKey(peerAddress);
  FailedLoginTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  PeerFailures& peer = PeerEntry(table, key);
  if (peer.count < UINT_MAX) ++peer.count;
  peer.lastFailure = ++table.failures;
  return peer.count;
}

void WaitFailedLogin(unsigned seconds) { g_failedLoginSleep.load()(seconds * 1000U); }

void DelayFailedLogin(std::string_view peerAddress) {
  WaitFailedLogin(std::min(CountFailedLogin(peerAddress), kMaxFailedLoginDelaySeconds));
}

void ResetFailedLogins(std::string_view peerAddress) {
  const std::string key = FailedLoginPeerKey(peerAddress);
  FailedLoginTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  table.peers.erase(key);
}

unsigned FailedLoginCount(std::string_view peerAddress) {
  const std::string key = FailedLoginPeerKey(peerAddress);
  FailedLoginTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  const auto found = table.peers.find(key);
  return found != table.peers.end() ? found->second.count : 0;
}

bool MayReportFailedLogin(std::string_view peerAddress) {
  const std::string key = FailedLoginPeerKey(peerAddress);
  const int64_t now = MonotonicMs();
  FailedLoginTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  PeerFailures& peer = PeerEntry(table, key);
  if (peer.lastReportMs != INT64_MIN && now - peer.lastReportMs < kFailedLoginReportIntervalMs) return false;
  peer.lastReportMs = now;
  return true;
}

size_t FailedLoginPeerCount() {
  FailedLoginTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  return table.peers.size();
}

void ResetFailedLoginTable() {
  FailedLoginTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  table.peers.clear();
  table.failures = 0;
}

void SetFailedLoginSleepForTest(FailedLoginSleepFunction sleep) {
  g_failedLoginSleep.store(sleep != nullptr ? sleep : SleepThroughClock);
}
