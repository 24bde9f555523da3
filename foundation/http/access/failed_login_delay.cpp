// The failed-login delay per peer and per name (see failed_login_delay.h).
#include "foundation/http/access/failed_login_delay.h"

#include <arpa/inet.h>
#include <sys/socket.h>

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

#include "foundation/base/settings_source.h"
#include "foundation/http/access/login_settings.h"
#include "foundation/log/repeat_limit.h"
#include "platform/clock/clock.h"

namespace {

constexpr int64_t kNever = INT64_MIN;
// Entries of both tables the reports of refused logins remember.
constexpr size_t kReportedPeerLimit = 4096;

// A gate whose holders take their turns in the order they came: a guesser's queue cannot
// starve a customer's one failure.
struct TurnGate {
  uint64_t nextTicket = 0;
  uint64_t serving = 0;
  int64_t doneMs = kNever;  // when the answers holding tickets are expected out
  bool Busy() const { return nextTicket != serving; }
  // One holder is done; an empty gate expects nothing any more.
  void Serve() {
    ++serving;
    if (!Busy()) doneMs = kNever;
  }
};

// What both tables keep of an entry: when it last failed, for forgetting and ordering.
struct FailureTimes {
  uint64_t order = 0;  // of the last failure among all, for dropping the oldest of equal waits
  int64_t lastMs = kNever;
};

struct NameCount {
  size_t nameHash = 0;
  unsigned count = 0;
};

struct PeerFailures {
  std::vector<NameCount> names;  // at most kFailedLoginNamesPerPeer
  unsigned otherNames = 0;       // failures at names beyond those
  unsigned total = 0;
  FailureTimes times;
  TurnGate gate;  // the peer's answers, one after another
  // When the answer of the peer's last failure that was shut unanswered would have been due:
  // its next verdicts wait for that as for an answer.
  int64_t unansweredDueMs = kNever;

  bool Busy() const { return gate.Busy(); }
  bool Quiet(int64_t now) const { return !Busy() && unansweredDueMs <= now; }
  unsigned HeldWaitSeconds() const { return std::min(total, kMaxFailedLoginDelaySeconds); }

  void Forget() {
    names.clear();
    otherNames = total = 0;
  }

  void Count(size_t nameHash) {
    if (total < UINT_MAX) ++total;
    for (NameCount& each : names) {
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

struct NameFailures {
  unsigned count = 0;
  FailureTimes times;
  TurnGate gate;  // the name's wrong answers, one after another
  // When the last of the name's failures shut unanswered would have had its answer: later
  // ones take their turns after it, so that guessers on many addresses gain nothing by it.
  int64_t unansweredDueMs = kNever;

  bool Busy() const { return gate.Busy(); }
  bool Quiet(int64_t now) const { return !Busy() && unansweredDueMs <= now; }
  unsigned HeldWaitSeconds() const { return std::min(count, kMaxFailedLoginDelaySeconds); }
  void Forget() { count = 0; }
};

struct FailedLoginTable {
  std::mutex lock;
  std::condition_variable changed;  // a gate turned or an open attempt settled
  std::unordered_map<std::string, PeerFailures> peers;
  std::unordered_map<size_t, NameFailures> names;
  // The attempts of each peer that the door is still judging, by the order they were opened.
  std::unordered_map<std::string, std::vector<uint64_t>> open;
  uint64_t failures = 0;
  uint64_t attempts = 0;
};

FailedLoginTable& Table() {
  static FailedLoginTable table;
  return table;
}

RepeatLimitTable& Reports() {
  static RepeatLimitTable reports(kFailedLoginReportIntervalMs, kReportedPeerLimit);
  return reports;
}

// A name's failures are one count whatever the letter case it was typed in: account names
// are looked up without regard to case.
size_t NameHash(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::hash<std::string>()(lower);
}

// An entry whose last failure is older than kFailedLoginForgetMs starts again from nothing
// (once no answer is due behind it any more).
template <typename Entry>
void ForgetIfQuiet(Entry& entry, int64_t now) {
  if (entry.times.lastMs != kNever && now - entry.times.lastMs >= kFailedLoginForgetMs && entry.Quiet(now)) {
    entry.Forget();
    entry.times.lastMs = kNever;
  }
}

// Makes room in a full table: a sixteenth of it goes at once, those that hold the least wait
// first and the oldest failure among equal waits, never an entry a thread waits at. With every
// entry busy the table grows by the waiting threads alone.
template <typename Map>
void DropLeastWaits(Map& map, size_t limit) {
  if (map.size() < limit) return;
  struct Candidate {
    unsigned wait;
    uint64_t order;
    typename Map::iterator at;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(map.size());
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!it->second.Busy()) candidates.push_back({it->second.HeldWaitSeconds(), it->second.times.order, it});
  }
  const size_t batch = std::min(candidates.size(), std::max<size_t>(1, limit / 16));
  auto first = [](const Candidate& a, const Candidate& b) {
    return a.wait != b.wait ? a.wait < b.wait : a.order < b.order;
  };
  std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(batch), candidates.end(),
                   first);
  for (size_t i = 0; i < batch; ++i) map.erase(candidates[i].at);
}

template <typename Map, typename Key>
typename Map::mapped_type& EntryFor(Map& map, const Key& key, int64_t now, size_t limit) {
  auto found = map.find(key);
  if (found != map.end()) {
    ForgetIfQuiet(found->second, now);
    return found->second;
  }
  DropLeastWaits(map, limit);
  return map[key];
}

// Waits, with the table's lock held on entry and exit, until the gate serves the ticket.
void AwaitTurn(std::unique_lock<std::mutex>& hold, TurnGate& gate, uint64_t ticket) {
  Table().changed.wait(hold, [&gate, ticket] { return gate.serving == ticket; });
}

// The attempt is no longer being judged; the caller holds the table's lock.
void LeaveOpen(FailedLoginTable& table, const std::string& peerKey, uint64_t id) {
  const auto found = table.open.find(peerKey);
  if (found == table.open.end()) return;
  std::erase(found->second, id);
  if (found->second.empty()) table.open.erase(found);
  table.changed.notify_all();
}

// A login that would wait too long goes unanswered: the door's answer then goes nowhere and
// its next read of the connection ends it.
void CloseUnanswered(int connection) { shutdown(connection, SHUT_RDWR); }

int64_t QueueLimitMs() { return ReadGatewaySetting(kFailedLoginQueueLimitSetting).number * 1000; }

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

LoginAttempt::LoginAttempt(std::string_view peerAddress, int connection)
    : peerKey_(FailedLoginPeerKey(peerAddress)), connection_(connection) {
  FailedLoginTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  id_ = ++table.attempts;
  table.open[peerKey_].push_back(id_);
}

LoginAttempt::~LoginAttempt() {
  if (!open_) return;
  FailedLoginTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  LeaveOpen(table, peerKey_, id_);
}

bool LoginAttempt::Passed(std::string_view name) {
  if (!open_) return true;
  open_ = false;
  const size_t nameHash = NameHash(name);
  FailedLoginTable& table = Table();
  std::unique_lock<std::mutex> hold(table.lock);
  // For a name that has failed, the attempts of the peer opened before this one first: a
  // failure among them is an answer due that this verdict must not overtake. A name without
  // failures has no answer due to overtake, and the connections of a busy client of it are
  // not held in a line behind each other's verdicts.
  const auto failedName = table.names.find(nameHash);
  if (failedName != table.names.end()) ForgetIfQuiet(failedName->second, MonotonicMs());
  if (failedName != table.names.end() && failedName->second.count != 0) {
    table.changed.wait(hold, [&] {
      const auto found = table.open.find(peerKey_);
      return found == table.open.end() || found->second.front() >= id_;
    });
  }
  LeaveOpen(table, peerKey_, id_);

  const auto found = table.peers.find(peerKey_);
  if (found == table.peers.end()) return true;
  // A reference, not the iterator: the map may rehash while this thread waits (an entry
  // with a ticket out is never dropped).
  PeerFailures& peer = found->second;
  const auto named = table.names.find(nameHash);
  const int64_t now = MonotonicMs();
  if (named != table.names.end()) ForgetIfQuiet(named->second, now);
  const bool nameFailed = named != table.names.end() && named->second.count != 0;
  // Shut like a wrong one would be, so that a guesser cannot tell the two apart, and the door
  // does nothing of what the login was for.
  if (nameFailed && connection_ >= 0 && peer.unansweredDueMs > now + QueueLimitMs()) {
    hold.unlock();
    CloseUnanswered(connection_);
    return false;
  }
  if (peer.Busy() && nameFailed) {
    AwaitTurn(hold, peer.gate, peer.gate.nextTicket++);
    peer.gate.Serve();
    table.changed.notify_all();
  }
  // The answer of a failure shut unanswered is due all the same.
  const int64_t left = peer.unansweredDueMs == kNever ? 0 : peer.unansweredDueMs - MonotonicMs();
  if (nameFailed && left > 0) {
    hold.unlock();
    g_failedLoginSleep.load()(static_cast<uint32_t>(left));
    hold.lock();
  }
  const auto again = table.peers.find(peerKey_);
  if (again == table.peers.end()) return true;
  again->second.ForgetName(nameHash);
  if (again->second.total == 0 && !again->second.Busy()) table.peers.erase(again);
  return true;
}

void LoginAttempt::Failed(std::string_view name, FailedLoginPace pace) {
  if (!open_) return;
  open_ = false;
  const size_t nameHash = NameHash(name);
  const size_t limit = ReadGatewaySetting(kFailedLoginTableSizeSetting).number;
  const unsigned nameDelayCap = static_cast<unsigned>(ReadGatewaySetting(kFailedLoginNameDelaySetting).number);
  FailedLoginTable& table = Table();
  std::unique_lock<std::mutex> hold(table.lock);
  LeaveOpen(table, peerKey_, id_);

  // Entries with a thread at their gate are never dropped, so the references stay good.
  const int64_t now = MonotonicMs();
  PeerFailures& peer = EntryFor(table.peers, peerKey_, now, limit);
  NameFailures& named = EntryFor(table.names, nameHash, now, limit);
  const uint64_t order = ++table.failures;
  peer.Count(nameHash);
  peer.times = {order, now};
  if (named.count < UINT_MAX) ++named.count;
  named.times = {order, now};
  const unsigned peerSeconds = pace.baseSeconds + pace.secondsPerFailure * peer.HeldWaitSeconds();
  const unsigned nameSeconds = std::min(named.count, nameDelayCap);
  const unsigned seconds = std::max(peerSeconds, nameSeconds);

  // Its turn: after the answers due to the peer and to the name. One too far off is not waited
  // for, but keeps its place: the peer's verdicts and the name's later answers come no sooner
  // than they would have behind its answer.
  const int64_t turnMs =
      std::max({now, peer.gate.doneMs, named.gate.doneMs, peer.unansweredDueMs, named.unansweredDueMs});
  const int64_t dueMs = turnMs + static_cast<int64_t>(seconds) * 1000;
  if (connection_ >= 0 && turnMs - now > QueueLimitMs()) {
    peer.unansweredDueMs = named.unansweredDueMs = dueMs;
    hold.unlock();
    CloseUnanswered(connection_);
    return;
  }
  peer.gate.doneMs = named.gate.doneMs = dueMs;

  // The peer's earlier answers first, then the name's: holding the peer's gate meanwhile
  // keeps the peer's next verdict behind this answer. Both tickets are taken at once, so a
  // waiter's entries count as busy (never dropped), and every thread waits only for threads
  // that came before it.
  const uint64_t peerTicket = peer.gate.nextTicket++;
  const uint64_t nameTicket = named.gate.nextTicket++;
  AwaitTurn(hold, peer.gate, peerTicket);
  AwaitTurn(hold, named.gate, nameTicket);
  // Its own wait, or longer when a failure of the peer shut unanswered put its turn later.
  const int64_t left = dueMs - MonotonicMs();
  hold.unlock();
  g_failedLoginSleep.load()(static_cast<uint32_t>(std::max<int64_t>(left, seconds * 1000)));
  hold.lock();
  named.gate.Serve();
  peer.gate.Serve();
  hold.unlock();
  table.changed.notify_all();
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

unsigned FailedLoginNameCount(std::string_view name) {
  FailedLoginTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  const auto found = table.names.find(NameHash(name));
  if (found == table.names.end()) return 0;
  ForgetIfQuiet(found->second, MonotonicMs());
  return found->second.count;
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
  table.names.clear();
  table.open.clear();
  table.failures = 0;
  Reports().Reset();
}

void SetFailedLoginSleepForTest(FailedLoginSleepFunction sleep) {
  g_failedLoginSleep.store(sleep != nullptr ? sleep : SleepThroughClock);
}
