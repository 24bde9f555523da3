// For loaded modules: one call of the program that loaded them, found by name in the
// program's exports (dlsym(RTLD_DEFAULT)) at its first use and kept.
//
// Subtle: the name may be missing (a bare test program exports little), so get() may give
// null and every caller has a fallback.
#pragma once

#include <dlfcn.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <mutex>

#include "platform/events/events.h"

template <typename Function>
class ProgramFunction {
 public:
  explicit ProgramFunction(const char* name) : name_(name) {}
  ProgramFunction(const ProgramFunction&) = delete;
  ProgramFunction& operator=(const ProgramFunction&) = delete;

  Function get() {
    std::call_once(once_, [this] {
      address_ = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name_));
    });
    return address_;
  }

 private:
  const char* name_;
  std::once_flag once_;
  Function address_ = nullptr;
};

// The program's monotonic milliseconds (QuillonMonotonicMs, which tests move); the steady
// clock without it.
inline int64_t ProgramMonotonicMs() {
  static ProgramFunction<int64_t (*)()> monotonicMs("QuillonMonotonicMs");
  if (auto now = monotonicMs.get()) return now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A poll of a socket for input: 1 readable or hung up, 0 time-out, -1 failure.
inline int PollSocketReadable(int socket, unsigned timeoutMs) {
  if (socket < 0) return 0;
  pollfd waiting{socket, POLLIN, 0};
  const int ready = poll(&waiting, 1, static_cast<int>(timeoutMs));
  if (ready > 0) return 1;
  return ready == 0 || errno == EINTR ? 0 : -1;
}

// Waits at most timeoutMs on the program's clock for the socket to be readable (or hung up)
// or the event: 1 socket, 2 event, 0 time-out. Without the program's call the socket alone
// is polled in real time.
inline int ProgramWaitSocketOrEvent(int socket, EventHandle event, unsigned timeoutMs) {
  static ProgramFunction<int (*)(int, EventHandle, unsigned)> waitSocketOrEvent("WaitForSocketOrInterfaceEvent");
  auto wait = waitSocketOrEvent.get();
  if (wait == nullptr) return PollSocketReadable(socket, timeoutMs);
  const int result = wait(socket, event, timeoutMs);
  return result < 0 ? PollSocketReadable(socket, 0) : result;
}
