// The worker thread frame: thread count, table slot, crash handlers and alternate stack.
//
// Subtle: the alternate stack the thread had before (none, or a sanitizer's) is put back
// before ours is freed, so no signal can ever land on freed memory.
#include "foundation/state/thread_frame.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/base/crash_filter.h"
#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/base/thread_table.h"
#include "platform/thread/thread.h"

namespace {

constexpr size_t kMinAltStackSize = 64 * 1024;

bool Debug2() { return GatewayOptionsSnapshot()->debug2; }

// Set while a thread started by BeginWorkerThread holds the count its spawner took for it
// and no frame has taken that count over yet.
thread_local bool t_countedBySpawner = false;

struct WorkerStart {
  void (*function)(void*);
  void* argument;
};

void RunWorker(void* argument) {
  const WorkerStart start = *static_cast<WorkerStart*>(argument);
  delete static_cast<WorkerStart*>(argument);
  t_countedBySpawner = true;
  start.function(start.argument);
  // A body that never opened a frame still gives its count back.
  if (t_countedBySpawner) {
    t_countedBySpawner = false;
    DecrementThreadCount();
  }
}

// Gives the system's view of the thread (top -H, ps -L, perf) the worker's name, without its
// "Thread" prefix and cut to the system's 15 characters. Never the main thread: its name is
// the program's name, which service managers and scripts look for.
void NameSystemThread(const char* name) {
  if (name == nullptr || gettid() == getpid()) return;
  if (strncmp(name, "Thread", 6) == 0 && name[6] != '\0') name += 6;
  char shortName[16] = {};
  strncpy(shortName, name, sizeof(shortName) - 1);
  pthread_setname_np(pthread_self(), shortName);
}

}  // namespace

ThreadFrame::ThreadFrame(const char* name) {
  if (t_countedBySpawner) {
    t_countedBySpawner = false;
  } else {
    IncrementThreadCount();
  }
  number_ = AssignThreadNumber(name);
  NameSystemThread(name);
  if (Debug2()) WriteDebugLog("AssignThreadNumber", name != nullptr ? name : "");
  InstallCrashHandlers();

  // An own alternate stack, so that even a stack overflow reaches the crash handler.
  const long systemMinimum = sysconf(_SC_SIGSTKSZ);
  const size_t size = std::max(kMinAltStackSize, systemMinimum > 0 ? static_cast<size_t>(systemMinimum) : 0);
  altStack_ = static_cast<char*>(malloc(size));
  if (altStack_ != nullptr) {
    stack_t stack{};
    stack.ss_sp = altStack_;
    stack.ss_size = size;
    stack.ss_flags = 0;
    if (sigaltstack(&stack, &previousAltStack_) != 0) {
      free(altStack_);
      altStack_ = nullptr;
    }
  }
}

ThreadFrame::~ThreadFrame() {
  if (altStack_ != nullptr) {
    // Give the thread back whatever alternate stack it had before (none, or a sanitizer's).
    stack_t restore = previousAltStack_;
    if (restore.ss_sp == nullptr || (restore.ss_flags & SS_DISABLE) != 0) {
      restore = stack_t{};
      restore.ss_flags = SS_DISABLE;
    } else {
      restore.ss_flags = 0;
    }
    if (sigaltstack(&restore, nullptr) == 0) free(altStack_);
    altStack_ = nullptr;
  }
  const unsigned number = GetThreadNumber();
  if (number != 0 && Debug2()) WriteDebugLog("ReleaseThreadNumber", GetThreadDescription(number));
  ReleaseThreadNumber();
  DecrementThreadCount();
}

bool BeginWorkerThread(void (*function)(void*), void* argument) {
  auto* start = new WorkerStart{function, argument};
  IncrementThreadCount();
  if (BeginThread(RunWorker, start)) return true;
  DecrementThreadCount();
  delete start;
  return false;
}
