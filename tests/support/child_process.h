// Child processes for end-to-end tests: the real program started with posix_spawn, its
// standard output kept in a file, waited for with a time limit and killed at the end.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <vector>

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

// A TCP port that was free on every address a moment ago, outside the ephemeral range.
unsigned short FindFreePort();
// A free port (FindFreePort) that is none of the ports a caller already took for its peer.
unsigned short FindFreePortOtherThan(std::initializer_list<unsigned short> taken);

// A TCP port on 127.0.0.1 held bound but not listening: connections to it are refused, and
// neither another test's listener nor an outgoing connection's local port can take it until
// Release(), which a test calls just before its own peer starts listening there.
class PortReservation {
 public:
  PortReservation();
  ~PortReservation() { Release(); }
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;
  unsigned short port() const { return port_; }
  void Release();

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// Polls condition every 50 ms for up to timeoutMs (real time); true once it holds.
template <typename Condition>
bool WaitUntil(int timeoutMs, Condition condition);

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
