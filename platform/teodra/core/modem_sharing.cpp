// The modem arbiter: a table of held modems keyed by the lower-case name, one mutex and one
// condition variable for all.
//
// Subtle: the waiter sets "requested" before it waits, so a holder that polls
// SharedModemRequested between its own steps sees the wish even when the waiter gives up.
#include "platform/teodra/core/modem_sharing.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "platform/modules/program_function.h"

namespace {

struct HeldModem {
  uintptr_t handle = 0;
  bool requested = false;
};

std::mutex g_mutex;
std::condition_variable g_released;
std::map<std::string, HeldModem> g_held;  // by lower-case modem name
uintptr_t g_lastHandle = 0;

constexpr auto kPollSlice = std::chrono::milliseconds(100);

std::string Key(const char* name) {
  std::string key = name != nullptr ? name : "";
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace

uintptr_t AllocateSharedModem(const char* modemName, unsigned waitSeconds, const volatile int* stopFlag) {
  const std::string key = Key(modemName);
  std::unique_lock<std::mutex> lock(g_mutex);
  // The limit runs on the program's clock (the steady clock without one).
  const int64_t deadline = ProgramMonotonicMs() + static_cast<int64_t>(waitSeconds) * 1000;
  while (g_held.count(key) != 0) {
    g_held[key].requested = true;
    if ((stopFlag != nullptr && *stopFlag != 0) || ProgramMonotonicMs() >= deadline) return 0;
    g_released.wait_for(lock, kPollSlice);
  }
  const uintptr_t handle = ++g_lastHandle;
  g_held[key] = HeldModem{handle, false};
  return handle;
}

bool SharedModemRequested(uintptr_t handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto& [name, held] : g_held) {
    if (held.handle == handle) return held.requested;
  }
  return false;
}

void ReleaseSharedModem(uintptr_t handle) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto it = g_held.begin(); it != g_held.end(); ++it) {
    if (it->second.handle == handle) {
      g_held.erase(it);
      g_released.notify_all();
      return;
    }
  }
}
