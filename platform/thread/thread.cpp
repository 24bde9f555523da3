/*
 * Starts detached worker threads and sets the scheduling and signal mask of the calling thread.
 * BeginThread passes function and argument to RunThread in a heap block that changes owner once
 * pthread_create succeeds. A new thread inherits its creator's signal mask, so BlockStopSignals
 * has to run before the first BeginThread for the workers to have the stop signals blocked.
 */
#include "platform/thread/thread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr size_t kWorkerStackSize = 4 * 1024 * 1024;

struct ThreadStart {
  void (*function)(void*);
  void* argument;
};

void* RunThread(void* raw) {
  // Copied and freed before the call, so nothing leaks if the function ends the thread itself and
  // never returns here.
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.function(start.argument);
  return nullptr;
}

}  // namespace

bool BeginThread(void (*function)(void*), void* argument) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kWorkerStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto* start = new ThreadStart{function, argument};
  pthread_t thread;
  const int result = pthread_create(&thread, &attributes, RunThread, start);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    // RunThread never ran, so the block still belongs to this function.
    delete start;
    return false;
  }
  return true;
}

unsigned ProcessorsOfThisProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

bool LowerThreadPriority(int steps) {
  // A nice value belongs to each thread on Linux: the process id names the main thread, the
  // thread id this one alone.
  errno = 0;
  const int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  // -1 is also a valid nice value, so only a set errno marks a failure.
  if (processNice == -1 && errno != 0) return false;
  // Counted from the main thread's value, so repeated calls do not add up: 5 with 10 steps gives
  // 15 each time, and 12 with 10 steps is capped at 19.
  const int target = std::min(processNice + std::max(steps, 0), 19);
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), target) == 0;
}

void StopSignalSet(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGINT);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGHUP);
  sigaddset(set, SIGQUIT);
}

void BlockStopSignals() {
  sigset_t set;
  StopSignalSet(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
