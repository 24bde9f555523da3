// The program's account of request bodies held in memory (see body_memory.h).
#include "foundation/http/wire/body_memory.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "foundation/base/memory.h"
#include "foundation/base/settings_record.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/http_settings.h"

namespace {

// Keeps one table, under one lock, of the body bytes charged in all and per client key, and lets a
// charge grow only while both sums stay within their limits. ChargeBodyMemory enters the growth in
// the table and the new size in the charge; Release takes that size out again. A charge with
// non-zero bytes_ is counted once in the table's charges and has its key in peers. The lock covers
// the table, not the charge object, so one charge must not be used by two threads at once.
struct BodyMemoryLimits {
  uint64_t total = 0;    // 0: no limit
  uint64_t perPeer = 0;  // 0: no limit
};

void LoadBodyMemoryLimits(BodyMemoryLimits* limits) {
  limits->total = static_cast<uint64_t>(ReadGatewaySetting(kHttpMaxBodyMemorySetting).number);
  limits->perPeer = static_cast<uint64_t>(ReadGatewaySetting(kHttpMaxBodyMemoryPerPeerSetting).number);
}

struct BodyMemoryTable {
  std::mutex lock;
  uint64_t total = 0;
  std::unordered_map<std::string, uint64_t> peers;
  unsigned charges = 0;  // charges holding bytes
};

BodyMemoryTable& Table() {
  static auto* table = new BodyMemoryTable();  // outlives threads still ending at exit
  return *table;
}

bool Above(uint64_t bytes, uint64_t limit) { return limit != 0 && bytes > limit; }

}  // namespace

// The source is left at 0 bytes, so its destructor gives nothing back and the table needs no
// change.
BodyMemoryCharge::BodyMemoryCharge(BodyMemoryCharge&& other) noexcept
    : peerKey_(std::move(other.peerKey_)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyMemoryCharge& BodyMemoryCharge::operator=(BodyMemoryCharge&& other) noexcept {
  if (this != &other) {
    // The bytes held so far must leave the table before bytes_ is overwritten, or they would stay
    // counted for good.
    Release();
    peerKey_ = std::move(other.peerKey_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void BodyMemoryCharge::Release() {
  // Zeroed first, so a second call, such as the destructor after an explicit Release, stops at the
  // next line.
  const uint64_t bytes = std::exchange(bytes_, 0);
  if (bytes == 0) return;
  bool lastOne = false;
  {
    BodyMemoryTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    // The min keeps the unsigned sum from wrapping below zero.
    table.total -= std::min(table.total, bytes);
    const auto found = table.peers.find(peerKey_);
    if (found != table.peers.end()) {
      found->second -= std::min(found->second, bytes);
      if (found->second == 0) table.peers.erase(found);
    }
    if (table.charges > 0) --table.charges;
    // Decided under the lock, but acted on after it is dropped, so other requests do not wait for
    // the heap's work.
    lastOne = table.charges == 0;
  }
  peerKey_.clear();
  // A large body's blocks (and the smaller ones it grew through) go back to the system as it
  // ends, not only when no body is held: otherwise overlapping bursts of large posts keep the
  // freed blocks of every earlier one resident.
  if (lastOne || bytes >= kReturnedBodyBytes) ReturnFreeMemoryToSystem();
}

BodyMemoryGrant ChargeBodyMemory(std::string_view peerKey, uint64_t bytes, BodyMemoryCharge* charge) {
  if (bytes <= charge->bytes_ || bytes <= kUncountedBodyBytes) return BodyMemoryGrant::kGranted;
  const BodyMemoryLimits& limits = LoadedSettingsRecord<BodyMemoryLimits, LoadBodyMemoryLimits>();
  // Tested against the request alone, before the lock: no release by others could make it fit.
  if (Above(bytes, limits.total) || Above(bytes, limits.perPeer)) return BodyMemoryGrant::kNeverFits;
  // A charge that holds bytes keeps its first key, so Release finds the entry that was raised.
  const std::string key = charge->bytes_ != 0 ? charge->peerKey_ : std::string(peerKey);
  // Only the growth is added: from 100000 to 150000 adds 50000, while a first charge of 70000 adds
  // all 70000, the uncounted size included.
  const uint64_t more = bytes - charge->bytes_;
  BodyMemoryTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  uint64_t& peer = table.peers[key];
  if (Above(table.total + more, limits.total) || Above(peer + more, limits.perPeer)) {
    // The look-up above created the entry if it was new; without this, refused clients would pile
    // up in the map.
    if (peer == 0) table.peers.erase(key);
    return BodyMemoryGrant::kNotNow;
  }
  table.total += more;
  peer += more;
  if (charge->bytes_ == 0) {
    ++table.charges;
    charge->peerKey_ = key;
  }
  charge->bytes_ = bytes;
  return BodyMemoryGrant::kGranted;
}

bool BodyMemoryCouldHold(uint64_t bytes) {
  if (bytes <= kUncountedBodyBytes) return true;
  const BodyMemoryLimits& limits = LoadedSettingsRecord<BodyMemoryLimits, LoadBodyMemoryLimits>();
  return !Above(bytes, limits.total) && !Above(bytes, limits.perPeer);
}

BodyMemoryGrant DecodedMemory::Add(uint64_t bytes) {
  // Saturates: with 10 held, adding UINT64_MAX would wrap to 9 and pass as a small amount.
  const uint64_t total = total_ + bytes < total_ ? UINT64_MAX : total_ + bytes;
  const BodyMemoryGrant grant = ChargeBodyMemory(peerKey_, total, &charge_);
  // The sum also grows while uncharged: two adds of 40000 give 40000, granted without a charge,
  // then 80000, charged in full.
  if (grant == BodyMemoryGrant::kGranted) total_ = total;
  return grant;
}

uint64_t BodyMemoryInUse() {
  BodyMemoryTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  return table.total;
}

uint64_t BodyMemoryInUseBy(std::string_view peerKey) {
  const std::string key(peerKey);
  BodyMemoryTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  const auto found = table.peers.find(key);
  return found != table.peers.end() ? found->second : 0;
}
