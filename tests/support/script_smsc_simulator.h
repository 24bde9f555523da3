// The SMS centre simulators of tests/peers (ucp-smsc.py, cimd-smsc.py) run for a test:
// started on a free loopback port in a folder of its own, what they recorded read back as
// JSON, and commands that make them push messages and notifications.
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

class ScriptSmscSimulator {
 public:
  // script: the simulator's file name in tests/peers.
  explicit ScriptSmscSimulator(std::string script) : script_(std::move(script)) {}
  ~ScriptSmscSimulator() = default;  // the child is killed with it
  ScriptSmscSimulator(const ScriptSmscSimulator&) = delete;
  ScriptSmscSimulator& operator=(const ScriptSmscSimulator&) = delete;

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
  std::string script_;
  TempDir dir_;
  ChildProcess child_;
  unsigned short port_ = 0;
};

class UcpSimulator : public ScriptSmscSimulator {
 public:
  UcpSimulator() : ScriptSmscSimulator("ucp-smsc.py") {}
};

class CimdSimulator : public ScriptSmscSimulator {
 public:
  CimdSimulator() : ScriptSmscSimulator("cimd-smsc.py") {}
};

// Matchers of recorded events (UCP: operations and answers; CIMD: operations and responses).
std::function<bool(const JsonValue&)> OperationIs(int op);
std::function<bool(const JsonValue&)> AnswerTo(int op);
std::function<bool(const JsonValue&)> ResponseTo(int op);
