// The SMS centre simulator (tests/peers/smsc-sim.js under node) as a test fixture: started
// with pipes on its standard input and output, its JSON event lines collected by a reader
// thread, commands written as JSON lines, and waits for an event that matches a predicate.
//
// Subtle: events are kept from the start, never consumed, so a wait also finds an event that
// arrived before it began; a test that needs "the next one" passes the count it has seen
// (`from`). Stop sends "quit" and ends the process by its own id after 2 s, so a hung
// simulator never outlives its test.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/json_value.h"
#include "tests/support/test_support.h"

class SmscSimulator {
 public:
  using Predicate = std::function<bool(const JsonValue&)>;

  SmscSimulator() = default;
  ~SmscSimulator();  // Stop()
  SmscSimulator(const SmscSimulator&) = delete;
  SmscSimulator& operator=(const SmscSimulator&) = delete;

  // Starts `node tests/peers/smsc-sim.js --host 127.0.0.1 --port 0 --system-id gw --password
  // secret` plus the extra options and waits at most 10 s for {"ev":"listening","port":P}.
  // False with Error() saying why (a missing node or tests/peers/node_modules names
  // scripts/setup).
  bool Start(const std::vector<std::string>& extraOptions = {});
  // Sends {"cmd":"quit"}, waits up to 2 s for the end, then kills it by its process id.
  void Stop();

  unsigned short Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  const std::string& Error() const { return error_; }

  // Writes one command line (a JSON object). False when the simulator is gone.
  bool Send(std::string_view jsonCommand);

  // Every event so far, in order.
  std::vector<JsonValue> Events() const;
  // The events named ev (all when ev is empty) that satisfy the predicate (when given).
  std::vector<JsonValue> EventsNamed(std::string_view ev, const Predicate& predicate = {}) const;
  size_t EventCount() const;
  // Waits (real time) for an event at index `from` or later named ev and satisfying the
  // predicate (when given); the event, or nothing after timeoutMs.
  std::optional<JsonValue> WaitForEvent(std::string_view ev, int timeoutMs,
                                        const Predicate& predicate = {}, size_t from = 0);
  // Waits until at least count such events have arrived; false after timeoutMs.
  bool WaitForEvents(std::string_view ev, size_t count, int timeoutMs,
                     const Predicate& predicate = {});

  // Sends {"cmd":"stats"} and returns the stats event it prints (submits, outstanding,
  // max_outstanding, submits_dropped, ...), or nothing after timeoutMs.
  std::optional<JsonValue> Stats(int timeoutMs = 5000);

  // The simulator's output so far (stdout lines and stderr) for failure messages.
  std::string Transcript() const;

 private:
  void ReadEvents(int fd);

  TempDir scratch_;  // holds the simulator's stderr
  pid_t pid_ = -1;
  int input_ = -1;   // the simulator's stdin
  int output_ = -1;  // the simulator's stdout, read by reader_
  unsigned short port_ = 0;
  std::string error_;
  std::thread reader_;

  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<JsonValue> events_;
  std::vector<std::string> badLines_;
  bool ended_ = false;
};

// Predicates for the usual event fields.
SmscSimulator::Predicate FieldIs(std::string key, std::string value);
SmscSimulator::Predicate FieldIs(std::string key, int64_t value);
