// Counted heap blocks: a 16-byte header (tag and size) before each block, the live blocks
// remembered in a sharded set so that a pointer is checked before its header is read.
//
// Subtle: the header is only read after the set confirmed the pointer, because reading in
// front of a foreign pointer may itself fault (or be someone else's memory).
#include "foundation/base/memory.h"

#include <dlfcn.h>
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "foundation/base/debug_log.h"

namespace {

constexpr size_t kSpareBytes = 64;
constexpr uint64_t kLiveTag = 0x474D454D4C495645ULL;  // "GMEMLIVE"
constexpr uint64_t kFreedTag = 0x474D454D46524545ULL;  // "GMEMFREE"

// 16 bytes, so the block after it keeps malloc's alignment.
struct BlockHeader {
  uint64_t tag;
  uint64_t size;  // the caller's size, without the spare bytes
};
static_assert(sizeof(BlockHeader) == 16);

struct LiveShard {
  std::mutex lock;
  std::unordered_set<uintptr_t> blocks;
};
constexpr size_t kShardCount = 64;

// Never destroyed: a detached thread may still free a block while the process exits.
std::array<LiveShard, kShardCount>& Shards() {
  static auto* shards = new std::array<LiveShard, kShardCount>();
  return *shards;
}

std::atomic<unsigned> g_liveBlocks{0};

LiveShard& ShardOf(const void* block) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(block);
  return Shards()[(value >> 4) % kShardCount];
}

using LiveNode = std::unordered_set<uintptr_t>::node_type;

bool Remember(void* block) {
  LiveShard& shard = ShardOf(block);
  std::lock_guard<std::mutex> hold(shard.lock);
  try {
    shard.blocks.insert(reinterpret_cast<uintptr_t>(block));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Takes the block's entry out of the live set; an empty node when it was not there.
LiveNode Forget(void* block) {
  LiveShard& shard = ShardOf(block);
  std::lock_guard<std::mutex> hold(shard.lock);
  return shard.blocks.extract(reinterpret_cast<uintptr_t>(block));
}

// Puts a taken entry back under the block's (possibly new) address. Reusing the node needs
// no new element; only a bucket growth of another shard could fail, and then the block
// stays usable but GWfree will not know it (a leak, never a corruption).
void RememberNode(void* block, LiveNode node) {
  node.value() = reinterpret_cast<uintptr_t>(block);
  LiveShard& shard = ShardOf(block);
  std::lock_guard<std::mutex> hold(shard.lock);
  try {
    shard.blocks.insert(std::move(node));
  } catch (const std::bad_alloc&) {
  }
}

BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

bool TotalSize(size_t size, size_t* total) {
  if (size > SIZE_MAX - kSpareBytes - sizeof(BlockHeader)) return false;
  *total = sizeof(BlockHeader) + size + kSpareBytes;
  return true;
}

bool Debug2() { return DebugLog2On(); }

void LogBlockCount(const char* tag) {
  if (Debug2()) WriteDebugLogF(tag, "Memory blocks = %u", g_liveBlocks.load());
}

void CountDown() {
  unsigned current = g_liveBlocks.load();
  while (current > 0 && !g_liveBlocks.compare_exchange_weak(current, current - 1)) {
  }
}

}  // namespace

void* GWmalloc(size_t size) {
  size_t total = 0;
  if (!TotalSize(size, &total)) return nullptr;
  void* raw = std::calloc(1, total);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->tag = kLiveTag;
  header->size = size;
  void* block = header + 1;
  if (!Remember(block)) {
    std::free(raw);
    return nullptr;
  }
  g_liveBlocks.fetch_add(1);
  LogBlockCount("GWmalloc");
  return block;
}

void* GWrealloc(void* block, size_t size) {
  if (block == nullptr) return GWmalloc(size);
  size_t total = 0;
  if (!TotalSize(size, &total)) return nullptr;
  LiveNode entry = Forget(block);
  if (entry.empty()) {
    WriteDebugLog("GWrealloc", "Error");
    return nullptr;
  }
  BlockHeader* header = HeaderOf(block);
  if (header->tag != kLiveTag) {
    // The caller wrote over the header: leave memory of unknown size alone.
    RememberNode(block, std::move(entry));
    WriteDebugLog("GWrealloc", "Error");
    return nullptr;
  }
  const size_t oldUsable = header->size + kSpareBytes;
  void* raw = std::realloc(header, total);
  if (raw == nullptr) {
    RememberNode(block, std::move(entry));
    return nullptr;
  }
  header = static_cast<BlockHeader*>(raw);
  header->size = size;
  void* resized = header + 1;
  const size_t newUsable = size + kSpareBytes;
  if (newUsable > oldUsable) {
    std::memset(static_cast<char*>(resized) + oldUsable, 0, newUsable - oldUsable);
  }
  RememberNode(resized, std::move(entry));
  return resized;
}

int GWfree(void* block) {
  if (block == nullptr) return 1;
  LiveNode entry = Forget(block);
  if (entry.empty()) {
    WriteDebugLog("GWfree", "Error");
    return 0;
  }
  BlockHeader* header = HeaderOf(block);
  if (header->tag != kLiveTag) {
    RememberNode(block, std::move(entry));
    WriteDebugLog("GWfree", "Error");
    return 0;
  }
  header->tag = kFreedTag;
  std::free(header);
  CountDown();
  LogBlockCount("GWfree");
  return 1;
}

unsigned GWLiveBlockCount() { return g_liveBlocks.load(); }

void ReturnFreeMemoryToSystem() {
  // Looked up by name: the programs link tcmalloc only where it is installed, and the test
  // programs never do.
  using ReleaseFunction = void (*)();
  static const auto release =
      reinterpret_cast<ReleaseFunction>(dlsym(RTLD_DEFAULT, "MallocExtension_ReleaseFreeMemory"));
  if (release != nullptr) {
    release();
  } else {
    malloc_trim(0);
  }
}
