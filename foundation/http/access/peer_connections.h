// The connections of one listening port counted in total and per peer, so that a port can
// refuse a connection when it is full and when its peer already holds its share of it: one
// address can then never keep every other client out.
//
// Subtle: a peer is counted under the key the failed-login delay uses (an IPv6 peer by its
// /64, the block one subscriber gets), so stepping through the addresses of one's own network
// does not give a new share. A place is held by a PeerConnectionSlot, which travels with the
// accepted socket and gives the place back when it goes, on every path; the table keeps only
// peers that hold a place, so it is never larger than the connections it counts.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

class PeerConnectionSlot;

// The limits of a port at one moment; 0 means no limit.
struct PeerConnectionLimits {
  unsigned total = 0;
  unsigned perPeer = 0;
};

enum class PeerAdmission {
  kAdmitted,
  kPortFull,  // the port holds total connections
  kPeerFull,  // the peer holds perPeer connections of it
};

class PeerConnectionCounts {
 public:
  PeerConnectionCounts() = default;
  PeerConnectionCounts(const PeerConnectionCounts&) = delete;
  PeerConnectionCounts& operator=(const PeerConnectionCounts&) = delete;

  // A place for one more connection of the peer (its address text), unless a limit is
  // reached; *slot holds it when admitted and is left empty otherwise.
  PeerAdmission Admit(std::string_view peerAddress, const PeerConnectionLimits& limits, PeerConnectionSlot* slot);
  // Connections counted now, in total and of one peer.
  unsigned InUse() const;
  unsigned InUseBy(std::string_view peerAddress) const;

 private:
  friend class PeerConnectionSlot;
  void Release(const std::string& key);

  mutable std::mutex lock_;
  std::unordered_map<std::string, unsigned> peers_;
  unsigned total_ = 0;
};

// One connection's place in its port's counts; moved along with the socket and given back
// when destroyed or released. An empty slot holds nothing.
class PeerConnectionSlot {
 public:
  PeerConnectionSlot() = default;
  ~PeerConnectionSlot() { Release(); }
  PeerConnectionSlot(PeerConnectionSlot&& other) noexcept;
  PeerConnectionSlot& operator=(PeerConnectionSlot&& other) noexcept;
  PeerConnectionSlot(const PeerConnectionSlot&) = delete;
  PeerConnectionSlot& operator=(const PeerConnectionSlot&) = delete;

  bool Held() const { return counts_ != nullptr; }
  void Release();

 private:
  friend class PeerConnectionCounts;
  PeerConnectionCounts* counts_ = nullptr;
  std::string key_;
};

// A port's connection limit kept below the open-file limit, less a quarter of it (at least 256)
// kept for files, logs and links, so that a full port never leaves the program without
// descriptors.
unsigned KeepBelowOpenFileLimit(unsigned limit);

// An accepted socket with its place in its port's counts, handed to the thread that serves
// it: the thread owns both, and the place goes when the thread is done with the socket.
struct AcceptedSocket {
  int socket = -1;
  PeerConnectionSlot slot;
};

// "%u connections in use" or "%u connections of <peer> in use" for a refusal's log line.
std::string PeerAdmissionText(PeerAdmission refusal, const PeerConnectionLimits& limits, std::string_view peer);
