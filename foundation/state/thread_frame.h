// The frame every worker thread runs in for its whole life: it counts the worker, gives it a
// slot of the thread table with its name, and crash handling with its own alternate signal
// stack; the destructor gives all of it back.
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
