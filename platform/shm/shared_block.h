// The programs' named 512-byte status blocks (SARVO_TOLLAN_ShMem, SARVO_ORLIX_ShMem) in
// POSIX shared memory, named per data folder, with a liveness lock.
//
// The owner claims the block for its whole life: it holds flock(LOCK_EX) on the block's
// descriptor, so a second instance learns "already active" and a block left by a killed
// instance (whose lock the kernel dropped) is simply reclaimed. Another program maps the
// block with SharedBlockView to read or set status bytes without claiming it.
//
// Usage (owner):
//   SharedBlock block;
//   switch (block.Claim("SARVO_TOLLAN_ShMem", ProgramDataDirectory())) { ... }
//   block.Store(1, 1);            // status byte 1
//   if (block.Load(0) != 0) ...   // stop requested by another process
//   block.Release();              // orderly shutdown: unmap, unlink, close
//
// Usage (another program or a test):
//   SharedBlockView view;
//   if (view.Open("SARVO_TOLLAN_ShMem", dataPath) && view.OwnerAlive()) view.Store(0, 1);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kSharedBlockSize = 512;

// The shm_open name: "/<baseName>-<h>", h the 32-bit FNV-1a hash of the data folder's
// identity as 8 lower-case hex digits: "@<device>:<inode>" of an existing folder (so a bind
// mount or a link to it names the same block), else its canonical path (realpath, no
// trailing "/").
std::string SharedBlockName(const std::string& baseName, const std::string& dataPath);
// Removes the named object (test teardown, and the owner's orderly release). True when it
// existed.
bool RemoveSharedBlock(const std::string& baseName, const std::string& dataPath);

enum class SharedBlockClaim {
  kClaimed,        // this process owns the block; it is zeroed
  kAlreadyActive,  // another live process holds the liveness lock
  kCreateFailed,   // shm_open, ftruncate or the lock failed: "Error %lu creating ..."
  kMapFailed,      // mmap failed: "Error %lu opening ..."
};

// Byte access shared with other processes: every load and store is atomic.
class SharedBlockBytes {
 public:
  uint8_t Load(size_t index) const;
  void Store(size_t index, uint8_t value);
  // The raw bytes (kSharedBlockSize of them), null when not mapped.
  uint8_t* Data() const { return bytes_; }
  bool Mapped() const { return bytes_ != nullptr; }

 protected:
  uint8_t* bytes_ = nullptr;
};

// The owner's block. Destruction of a claimed block is an orderly release.
class SharedBlock : public SharedBlockBytes {
 public:
  SharedBlock() = default;
  ~SharedBlock();
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  // Creates or opens the block, takes the liveness lock, sizes, maps and zeroes it.
  // On kCreateFailed / kMapFailed, LastError() gives the errno for the message.
  SharedBlockClaim Claim(const std::string& baseName, const std::string& dataPath);
  int LastError() const { return lastError_; }
  bool Claimed() const { return fd_ >= 0; }
  // Unmaps, removes the name while still holding the lock (unless removeName is false),
  // then closes, which drops the lock.
  void Release(bool removeName = true);

 private:
  int fd_ = -1;
  int lastError_ = 0;
  std::string name_;
};

// SharedBlock::Claim as a free call: the result, and the errno in *error (may be null) for
// kCreateFailed and kMapFailed.
SharedBlockClaim ClaimSharedBlock(const std::string& baseName, const std::string& dataPath,
                                  SharedBlock* block, int* error);

// Another program's block, mapped read-write without claiming it.
class SharedBlockView : public SharedBlockBytes {
 public:
  SharedBlockView() = default;
  ~SharedBlockView();
  SharedBlockView(const SharedBlockView&) = delete;
  SharedBlockView& operator=(const SharedBlockView&) = delete;

  // Maps the block when it exists and has its full size; false otherwise (not running).
  // A restarted owner makes a new block, so open again for each look rather than keeping
  // a view for long.
  bool Open(const std::string& baseName, const std::string& dataPath);
  void Close();
  // True while a process holds the block's liveness lock. A block without a live owner
  // (left by a crash, or not yet claimed) reads as "not running".
  bool OwnerAlive() const;

 private:
  int fd_ = -1;
};
