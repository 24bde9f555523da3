// The one gateway state record, the published options snapshot and the stop flag.
//
// Subtle: the shared block is mapped by other processes too, so its bytes are read and
// written with atomic operations, never through plain loads the compiler may cache.
#include "foundation/state/gateway_state.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_record.h"
#include "platform/clock/clock.h"

GatewayState g_Gateway;

namespace {
// A mutex rather than std::atomic<shared_ptr>: the library's lock-bit form of the latter is
// invisible to the thread sanitizer. Each thread keeps the snapshot it last took and takes
// the lock only when the generation says a newer one was published: a request asks for the
// snapshot a dozen times, and every web thread and link taking one lock for each was a
// measurable share of the main road.
std::mutex g_optionsLock;
GatewayOptionsPtr g_options = std::make_shared<const GatewayOptions>();
std::atomic<uint64_t> g_optionsGeneration{1};  // advanced under the lock by every publication
}  // namespace

GatewayOptionsPtr GatewayOptionsSnapshot() {
  thread_local uint64_t seenGeneration = 0;
  thread_local GatewayOptionsPtr seen;
  if (g_optionsGeneration.load(std::memory_order_acquire) != seenGeneration) {
    std::lock_guard<std::mutex> hold(g_optionsLock);
    seen = g_options;
    seenGeneration = g_optionsGeneration.load(std::memory_order_relaxed);
  }
  return seen;
}

void PublishGatewayOptions(GatewayOptionsPtr options) {
  if (options == nullptr) options = std::make_shared<const GatewayOptions>();
  GatewayOptionsPtr previous;  // released after the lock is left
  std::lock_guard<std::mutex> hold(g_optionsLock);
  // Under the lock, so two publishers leave the log with the switches of the later one.
  SetDebugLogSwitches(
      DebugLogSwitches{options->debug, options->debugMaxSize, options->debugConsole, options->debug2});
  previous = std::exchange(g_options, std::move(options));
  g_optionsGeneration.fetch_add(1, std::memory_order_release);
  // The records of per-message settings follow every publication (a load, a reload, a test).
  AdvanceSettingsLoad();
}

AddressList GetAllowedList() { return g_Gateway.allowedList.load(); }
AddressList GetBlockedList() { return g_Gateway.blockedList.load(); }

unsigned char GetSharedBlockByte(int index) {
  unsigned char* block = g_Gateway.sharedBlock.load();
  if (block == nullptr || index < 0 || index >= 512) return 0;
  return __atomic_load_n(block + index, __ATOMIC_SEQ_CST);
}

void SetSharedBlockByte(int index, unsigned char value) {
  unsigned char* block = g_Gateway.sharedBlock.load();
  if (block == nullptr || index < 0 || index >= 512) return;
  __atomic_store_n(block + index, value, __ATOMIC_SEQ_CST);
}

namespace {

bool StopRequested() {
  return g_Gateway.stopFlag.load() != 0 || GetSharedBlockByte(kShmStopRequest) != 0;
}

}  // namespace

extern "C" int GetShutdownFlag(void) { return g_Gateway.stopFlag.load(); }

void SetShutdownFlag() { g_Gateway.stopFlag.store(1); }

void InstallSleepStopCheck() { SetSleepStopCheck(StopRequested); }
