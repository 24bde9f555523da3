// The gateway's thread table (4096 numbered slots with a description each), the
// running-worker count that main waits on at shutdown, and the frame every worker runs in.
//
// Subtle: a thread's own slot number is cached thread-locally, so GetThreadNumber (called
// for every debug line, and from the crash handler) never scans the table; the cache is
// checked against the slot so a cleared table is never reported as still owned.
#pragma once

#include <signal.h>

constexpr unsigned kThreadTableSize = 4096;
constexpr unsigned kThreadDescriptionMax = 99;

// Takes the first free slot for the calling thread; its number (1..4096), 0 when full.
unsigned AssignThreadNumber(const char* description);
// The calling thread's slot number, 0 when it has none. Async-signal-safe.
unsigned GetThreadNumber();
// Frees the calling thread's slot; its number, 0 when it had none.
unsigned ReleaseThreadNumber();
// The description in slot number ("" for 0, a free or unknown slot). Async-signal-safe.
const char* GetThreadDescription(unsigned number);
// Empties every slot and the running-worker count (main, before the first thread).
void ClearThreadTable();

void IncrementThreadCount();
void DecrementThreadCount();  // never below zero
int GetRunningWorkerCount();

// Run by every worker for its whole life: counts it, gives it a slot with its name and
// crash handling with its own alternate signal stack; the destructor gives all back.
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
