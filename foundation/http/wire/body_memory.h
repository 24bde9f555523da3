// The memory of request bodies a program holds at once: every body above kUncountedBodyBytes
// is charged, before it is read, against the program's limit ([TOLLAN] "HttpMaxBodyMemory")
// and its peer's share of it ("HttpMaxBodyMemoryPerPeer"), and given back when its request
// has ended. A body that cannot fit is never read, so a burst of large requests costs at most
// the limit, and one address can take no more than its share of it.
//
// Subtle: the allocator keeps the pages of a freed large block for its next allocation, so
// the program would stay at the size of its largest moment. When the last charged body has
// been given back, the heap's free pages are handed back to the system; that is why a
// request's buffer must be freed before its charge is released.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// Bodies up to this size are not charged: every connection may hold one.
constexpr uint64_t kUncountedBodyBytes = 65536;
// A charge this large gives the heap's free memory back to the system when it ends.
constexpr uint64_t kReturnedBodyBytes = 8ull * 1024 * 1024;

enum class BodyMemoryGrant {
  kGranted,
  kNeverFits,  // larger than the program's limit or a peer's share: answer 413
  kNotNow,     // the other bodies held now leave no room: answer 503
};

// The bytes charged for one request's body, given back when destroyed or released.
class BodyMemoryCharge {
 public:
  BodyMemoryCharge() = default;
  ~BodyMemoryCharge() { Release(); }
  BodyMemoryCharge(BodyMemoryCharge&& other) noexcept;
  BodyMemoryCharge& operator=(BodyMemoryCharge&& other) noexcept;
  BodyMemoryCharge(const BodyMemoryCharge&) = delete;
  BodyMemoryCharge& operator=(const BodyMemoryCharge&) = delete;

  uint64_t Bytes() const { return bytes_; }
  void Release();

 private:
  friend BodyMemoryGrant ChargeBodyMemory(std::string_view, uint64_t, BodyMemoryCharge*);
  std::string peerKey_;
  uint64_t bytes_ = 0;
};

// Grows the charge of a request to bytes (a smaller or equal amount changes nothing). peerKey
// is the key its client is counted under: the failed-login delay's (FailedLoginPeerKey of
// its address, which counts an IPv6 client by its /64). Bytes up to kUncountedBodyBytes are
// always granted uncharged.
BodyMemoryGrant ChargeBodyMemory(std::string_view peerKey, uint64_t bytes, BodyMemoryCharge* charge);

// False when a body of bytes could never be held, whatever is given back: larger than the
// program's limit or a peer's share (a request announcing it is refused at once, 413).
bool BodyMemoryCouldHold(uint64_t bytes);

// What decoders build from one request's body (field records, lists, copies), charged beside
// the body to the same limits under the client's key, so that a request never holds more
// than its body's share of memory whatever its body makes a decoder build. Add the bytes
// before building them; they are given back when this is destroyed, so declare it before
// the records it pays for (members are destroyed in reverse order).
class DecodedMemory {
 public:
  explicit DecodedMemory(std::string peerKey) : peerKey_(std::move(peerKey)) {}

  // Grows the charge by bytes; nothing is charged when the answer is not kGranted.
  BodyMemoryGrant Add(uint64_t bytes);
  uint64_t Bytes() const { return total_; }

 private:
  std::string peerKey_;
  uint64_t total_ = 0;
  BodyMemoryCharge charge_;
};

// Bytes charged now, in all and for one client's key.
uint64_t BodyMemoryInUse();
uint64_t BodyMemoryInUseBy(std::string_view peerKey);
