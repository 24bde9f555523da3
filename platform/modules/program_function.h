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

// The fallbacks the modules share when the program lacks a call: the steady clock in
// milliseconds, and a poll of a socket for input (1 readable or hung up, 0 time-out, -1 failure).
inline int64_t SteadyClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline int PollSocketReadable(int socket, unsigned timeoutMs) {
  if (socket < 0) return 0;
  pollfd waiting{socket, POLLIN, 0};
  const int ready = poll(&waiting, 1, static_cast<int>(timeoutMs));
  if (ready > 0) return 1;
  return ready == 0 || errno == EINTR ? 0 : -1;
}
