// The UCP SMS centre simulator (tests/peers/ucp-smsc.py) run for a test: started on a free
// loopback port in a folder of its own, its recorded frames and answers read back as JSON,
// and commands that make it push messages and notifications.
//
// Subtle: the simulator reads commands from a file it polls, so a command is appended as
// one whole line; it may act on it a few milliseconds later.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/json_value.h"
#include "tests/support/test_support.h"

class UcpSimulator {
 public:
  UcpSimulator() = default;
  ~UcpSimulator() = default;  // the child is killed with it
  UcpSimulator(const UcpSimulator&) = delete;
  UcpSimulator& operator=(const UcpSimulator&) = delete;

  // Starts it with extra options ("--nack", "447700900009:24"); false when it did not listen.
  bool Start(const std::vector<std::string>& options = {});
  unsigned short port() const { return port_; }

  // Every recorded event so far, in order.
  std::vector<JsonValue> Events() const;
  // Waits (real time) until an event matches; returns it.
  std::optional<JsonValue> WaitFor(const std::function<bool(const JsonValue&)>& match, int timeoutMs = 15000,
                                   size_t count = 1) const;
  // Appends one command (a JSON object's text).
  void Command(const std::string& json);
  // What it printed and recorded, for failure messages.
  std::string Diagnostics() const;

 private:
  TempDir dir_;
  ChildProcess child_;
  unsigned short port_ = 0;
};

// Matchers of recorded events.
std::function<bool(const JsonValue&)> OperationIs(int op);
std::function<bool(const JsonValue&)> AnswerTo(int op);
