// The per-port, per-peer connection counts (see peer_connections.h).
#include "foundation/http/access/peer_connections.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "foundation/http/access/failed_login_delay.h"

namespace {

// Descriptors kept free of connections: a quarter of the open-file limit, at least this many.
constexpr uint64_t kMinimumDescriptorReserve = 256;

}  // namespace

unsigned KeepBelowOpenFileLimit(unsigned limit) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return limit;
  const uint64_t reserve = std::max<uint64_t>(kMinimumDescriptorReserve, files.rlim_cur / 4);
  const uint64_t cap = files.rlim_cur > reserve + 1 ? files.rlim_cur - reserve : 1;
  return static_cast<unsigned>(std::min<uint64_t>(limit, cap));
}

PeerAdmission PeerConnectionCounts::Admit(std::string_view peerAddress, const PeerConnectionLimits& limits,
                                          PeerConnectionSlot* slot) {
  slot->Release();
  std::string key = FailedLoginPeerKey(peerAddress);
  std::lock_guard<std::mutex> hold(lock_);
  if (limits.total != 0 && total_ >= limits.total) return PeerAdmission::kPortFull;
  unsigned& held = peers_[key];
  if (limits.perPeer != 0 && held >= limits.perPeer) {
    if (held == 0) peers_.erase(key);
    return PeerAdmission::kPeerFull;
  }
  ++held;
  ++total_;
  slot->counts_ = this;
  slot->key_ = std::move(key);
  return PeerAdmission::kAdmitted;
}

unsigned PeerConnectionCounts::InUse() const {
  std::lock_guard<std::mutex> hold(lock_);
  return total_;
}

unsigned PeerConnectionCounts::InUseBy(std::string_view peerAddress) const {
  const std::string key = FailedLoginPeerKey(peerAddress);
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = peers_.find(key);
  return found != peers_.end() ? found->second : 0;
}

void PeerConnectionCounts::Release(const std::string& key) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = peers_.find(key);
  if (found == peers_.end()) return;
  if (--found->second == 0) peers_.erase(found);
  if (total_ > 0) --total_;
}

PeerConnectionSlot::PeerConnectionSlot(PeerConnectionSlot&& other) noexcept
    : counts_(std::exchange(other.counts_, nullptr)), key_(std::move(other.key_)) {}

PeerConnectionSlot& PeerConnectionSlot::operator=(PeerConnectionSlot&& other) noexcept {
  if (this != &other) {
    Release();
    counts_ = std::exchange(other.counts_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

void PeerConnectionSlot::Release() {
  PeerConnectionCounts* counts = std::exchange(counts_, nullptr);
  if (counts != nullptr) counts->Release(key_);
  key_.clear();
}

std::string PeerAdmissionText(PeerAdmission refusal, const PeerConnectionLimits& limits, std::string_view peer) {
  if (refusal == PeerAdmission::kPeerFull) {
    return std::to_string(limits.perPeer) + " connections of " + std::string(peer) + " in use";
  }
  return std::to_string(limits.total) + " connections in use";
}
