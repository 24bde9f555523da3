// Child processes for end-to-end tests: the real program started with posix_spawn, its
// standard output kept in a file, waited for with a time limit and killed at the end.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_ports.h"  // the ports a test hands to the programs it starts

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills the child (SIGKILL) when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with arguments and extra environment entries ("NAME=value"); standard
  // output and error go to outputPath. False when it cannot start.
  bool Start(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, const std::string& outputPath);
  // Waits up to timeoutMs for the child to end; true with its exit status (or 128 + signal).
  bool Wait(int timeoutMs, int* status);
  bool Running();
  void Signal(int signalNumber);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The absolute path of an executable found on PATH, empty when there is none.
std::string FindOnPath(const std::string& name);

// Polls condition every 50 ms for up to timeoutMs (real time); true once it holds.
template <typename Condition>
bool WaitUntil(int timeoutMs, Condition condition);

// A field of /proc/<pid>/status in kB ("VmRSS" resident now, "VmHWM" its peak), or -1.
int64_t ProcessStatusKb(pid_t pid, const std::string& field);

// Runs a program to completion and returns its standard output (tests only).
std::string RunAndCapture(const std::vector<std::string>& command, int* status = nullptr);

#include <chrono>
#include <thread>
template <typename Condition>
bool WaitUntil(int timeoutMs, Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}
