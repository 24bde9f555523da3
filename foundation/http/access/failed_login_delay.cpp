// The per-peer failed-login delay (see failed_login_delay.h).
#include "foundation/http/access/failed_login_delay.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "foundation/log/repeat_limit.h"
#include "platform/clock/clock.h"

namespace {

constexpr int64_t kNever = INT64_MIN;

struct NameFailures {
  size_t nameHash = 0;
  unsigned count = 0;
};

struct PeerFailures {
  std::vector<NameFailures> names;  // at most kFailedLoginNamesPerPeer
  unsigned otherNames = 0;          // failures at names beyond those
  unsigned total = 0;
  uint64_t lastFailure = 0;  // order of the failures, for dropping the oldest peer
  int64_t lastFailureMs = kNever;
  bool gateHeld = false;  // a failure of the peer is waiting out its delay
  unsigned waiting = 0;   // failures of the peer waiting for the gate

  bool Busy() const { return gateHeld || waiting != 0; }

  void Forget() {
    names.clear();
    otherNames = total = 0;
  }

  void Count(size_t nameHash) {
    if (total < UINT_MAX) ++total;
    for (NameFailures& each : names) {
      if (each.nameHash != nameHash) continue;
      if (each.count < UINT_MAX) ++each.count;
      return;
    }
    if (names.size() < kFailedLoginNamesPerPeer) {
      names.push_back({nameHash, 1});
    } else if (otherNames < UINT_MAX) {
      ++otherNames;
    }
  }

  void ForgetName(size_t nameHash) {
    for (auto it = names.begin(); it != names.end(); ++it) {
      if (it->nameHash != nameHash) continue;
      total -= std::min(total, it->count);
      names.erase(it);
      return;
    }
  }
};

struct FailedLoginTable {
  std::mutex lock;
  std::condition_variable gateFree;
  std::unordered_map<std::string, PeerFailures> peers;
  uint64_t failures = 0;
};

FailedLoginTable& Table() {
  static FailedLoginTable table;
  return table;
}

RepeatLimitTable& Reports() {
  static RepeatLimitTable reports(kFailedLoginReportIntervalMs, kFailedLoginPeerLimit);
  return reports;
}

// A name's failures are one count whatever the letter case it was typed in: account names
// are looked up without regard to case.
size_t NameHash(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::hash<std::string>()(lower);
}

// A peer whose last failure is older than kFailedLoginForgetMs starts again from nothing.
void ForgetIfQuiet(PeerFailures& peer, int64_t now) {
  if (peer.lastFailureMs != kNever && now - peer.lastFailureMs >= kFailedLoginForgetMs && !peer.Busy()) {
    peer.Forget();
    peer.lastFailureMs = kNever;
  }
}

// Makes room for one more peer: drops the one whose last failure is oldest among those no
// thread is waiting for (with every peer busy, the table grows by the waiting threads alone).
void DropOldestPeer(FailedLoginTable& table) {
  auto oldest = table.peers.end();
  for (auto it = table.peers.begin(); it != table.peers.end(); ++it) {
    if (it->second.Busy()) continue;
    if (oldest == table.peers.end() || it->second.lastFailure < oldest->second.lastFailure) oldest = it;
  }
  if (oldest != table.peers.end()) table.peers.erase(oldest);
}

PeerFailures& PeerEntry(FailedLoginTable& table, const std::string& key, int64_t now) {
  auto found = table.peers.find(key);
  if (found != table.peers.end()) {
    ForgetIfQuiet(found->second, now);
    return found->second;
  }
  if (table.peers.size() >= kFailedLoginPeerLimit) DropOldestPeer(table);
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

void DelayFailedLogin(std::string_view peerAddress, std::string_view name, FailedLoginPace pace) {
  const std::string key = FailedLoginPeerKey(peerAddress);
  const size_t nameHash = NameHash(name);
  FailedLoginTable& table = Table();
  std::unique_lock<std::mutex> hold(table.lock);
  // Entries with a thread at their gate are never dropped, so the reference stays good.
  PeerFailures& peer = PeerEntry(table, key, MonotonicMs());
  peer.Count(nameHash);
  peer.lastFailure = ++table.failures;
  peer.lastFailureMs = MonotonicMs();
  const unsigned seconds =
      pace.baseSeconds + pace.secondsPerFailure * std::min(peer.total, kMaxFailedLoginDelaySeconds);

  ++peer.waiting;
  table.gateFree.wait(hold, [&peer] { return !peer.gateHeld; });
  --peer.waiting;
  peer.gateHeld = true;
  hold.unlock();
  g_failedLoginSleep.load()(seconds * 1000U);
  hold.lock();
  peer.gateHeld = false;
  hold.unlock();
  table.gateFree.notify_all();
}

void ResetFailedLogins(std::string_view peerAddress, std::string_view name) {
  const std::string key = FailedLoginPeerKey(peerAddress);
  FailedLoginTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  const auto found = table.peers.find(key);
  if (found == table.peers.end()) return;
  found->second.ForgetName(NameHash(name));
  if (found->second.total == 0 && !found->second.Busy()) table.peers.erase(found);
}

unsigned FailedLoginCount(std::string_view peerAddress) {
  const std::string key = FailedLoginPeerKey(peerAddress);
  FailedLoginTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  const auto found = table.peers.find(key);
  if (found == table.peers.end()) return 0;
  ForgetIfQuiet(found->second, MonotonicMs());
  return found->second.total;
}

bool MayReportFailedLogin(std::string_view peerAddress, unsigned* heldBack) {
  return Reports().Allow(FailedLoginPeerKey(peerAddress), heldBack);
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
  Reports().Reset();
}

void SetFailedLoginSleepForTest(FailedLoginSleepFunction sleep) {
  g_failedLoginSleep.store(sleep != nullptr ? sleep : SleepThroughClock);
}
