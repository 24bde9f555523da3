// The process-wide registry of FIFO states, keyed by the FIFO's device and inode. States
// are never freed: a handle closed while the program exits still finds its own.
#include "platform/events/fifo_signal_state.h"

#include <pthread.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>

namespace {

// A forked child inherits the counts but none of the threads they speak of.
std::atomic<bool> g_forkedChild{false};

struct Registry {
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, FifoSignalState*> states;
};

Registry& TheRegistry() {
  static Registry* const registry = [] {
    pthread_atfork(nullptr, nullptr, [] { g_forkedChild.store(true); });
    return new Registry();  // lives to the end
  }();
  return *registry;
}

}  // namespace

FifoSignalState* AcquireFifoSignalState(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return nullptr;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  FifoSignalState*& state = registry.states[{info.st_dev, info.st_ino}];
  if (state == nullptr) state = new FifoSignalState();
  // Without a user nothing of this process can wait for what the state still owes, and
  // the identity may now be another file's: start from nothing owed.
  if (state->users == 0) state->covered.store(state->signals.load());
  ++state->users;
  return state;
}

void ReleaseFifoSignalState(FifoSignalState* state) {
  if (state == nullptr) return;
  std::lock_guard<std::mutex> hold(TheRegistry().lock);
  --state->users;
}

bool CountFifoSet(FifoSignalState& state) {
  state.signals.fetch_add(1);
  if (g_forkedChild.load(std::memory_order_relaxed)) return true;
  return state.handles.load() <= 0 || state.waiting.load() != 0;
}
