// The one gateway state record, the published options snapshot and the stop flag.
//
// Subtle: the shared block is mapped by other processes too, so its bytes are read and
// written with atomic operations, never through plain loads the compiler may cache.
#include "foundation/state/gateway_state.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_record.h"
#include "platform/clock/clock.h"

GatewayState g_Gateway;

namespace {
// A mutex rather than std::atomic<shared_ptr>: the library's lock-bit form of the latter is
// invisible to the thread sanitizer, and an uncontended lock costs as little here.
std::mutex g_optionsLock;
GatewayOptionsPtr g_options = std::make_shared<const GatewayOptions>();
}  // namespace

GatewayOptionsPtr GatewayOptionsSnapshot() {
  std::lock_guard<std::mutex> hold(g_optionsLock);
  return g_options;
}

void PublishGatewayOptions(GatewayOptionsPtr options) {
  if (options == nullptr) options = std::make_shared<const GatewayOptions>();
  GatewayOptionsPtr previous;  // released after the lock is left
  std::lock_guard<std::mutex> hold(g_optionsLock);
  // Under the lock, so two publishers leave the log with the switches of the later one.
  SetDebugLogSwitches(
      DebugLogSwitches{options->debug, options->debugMaxSize, options->debugConsole, options->debug2});
  previous = std::exchange(g_options, std::move(options));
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
