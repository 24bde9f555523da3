// The frame every worker thread runs in for its whole life: it counts the worker, gives it a
// slot of the thread table with its name, and crash handling with its own alternate signal
// stack; the destructor gives all of it back.
//
// Subtle: a thread started with BeginWorkerThread is counted before it exists, so a stop that
// waits for the running workers cannot miss a thread its spawner has just started; its frame
// then takes over that count instead of adding its own.
//
// Subtle: the frame sits above the thread table, the crash filter and the debug log, which
// all read the table; so the "Debug2" lines about slots are written here, not by the table.
#pragma once

#include <signal.h>

class ThreadFrame {
 public:
  explicit ThreadFrame(const char* name);
  ~ThreadFrame();
  ThreadFrame(const ThreadFrame&) = delete;
  ThreadFrame& operator=(const ThreadFrame&) = delete;

  unsigned Number() const { return number_; }

 private:
  unsigned number_ = 0;
  char* altStack_ = nullptr;
  stack_t previousAltStack_{};
};

// Starts a detached worker that counts as running from this call on (see above); false when
// the thread could not be started, and then it was never counted.
bool BeginWorkerThread(void (*function)(void*), void* argument);
