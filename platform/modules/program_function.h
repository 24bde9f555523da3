// For loaded modules: one call of the program that loaded them, found by name in the
// program's exports (dlsym(RTLD_DEFAULT)) at its first use and kept.
//
// Subtle: the name may be missing (a bare test program exports little), so get() may give
// null and every caller has a fallback.
#pragma once

#include <dlfcn.h>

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
