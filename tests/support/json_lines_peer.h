// A test peer run as a node script of tests/peers that speaks JSON lines: started with pipes
// on its standard input and output, its JSON event lines collected by a reader thread,
// commands written as JSON lines, and waits for an event that matches a predicate. The SMS
// centre simulator (SmscSimulator) and the SMPP client (SmppClientPeer) are such peers.
//
// Subtle: events are kept from the start, never consumed, so a wait also finds an event that
// arrived before it began; a test that needs "the next one" passes the count it has seen
// (`from`). Stop sends "quit" and ends the process by its own id after 2 s, so a hung
// peer never outlives its test.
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

class JsonLinesPeer {
 public:
  using Predicate = std::function<bool(const JsonValue&)>;

  JsonLinesPeer() = default;
  virtual ~JsonLinesPeer();  // Stop()
  JsonLinesPeer(const JsonLinesPeer&) = delete;
  JsonLinesPeer& operator=(const JsonLinesPeer&) = delete;

  // Sends {"cmd":"quit"}, waits up to 2 s for the end, then kills it by its process id.
  void Stop();

  pid_t Pid() const { return pid_; }
  const std::string& Error() const { return error_; }

  // Writes one command line (a JSON object). False when the peer is gone.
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

  // Sends {"cmd":"stats"} and returns the stats event it prints, or nothing after timeoutMs.
  std::optional<JsonValue> Stats(int timeoutMs = 5000);

  // The peer's output so far (stdout lines and stderr) for failure messages.
  std::string Transcript() const;

 protected:
  // Starts `node tests/peers/<script> <arguments>` and waits at most 10 s for its first event
  // named readyEvent, which is returned. Nothing with Error() saying why (a missing node or
  // tests/peers/node_modules names scripts/setup).
  std::optional<JsonValue> StartScript(const std::string& script,
                                       const std::vector<std::string>& arguments,
                                       std::string_view readyEvent);
  void SetError(std::string error) { error_ = std::move(error); }

 private:
  void ReadEvents(int fd);

  TempDir scratch_;  // holds the peer's stderr
  pid_t pid_ = -1;
  int input_ = -1;   // the peer's stdin
  int output_ = -1;  // the peer's stdout, read by reader_
  std::string error_;
  std::thread reader_;

  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<JsonValue> events_;
  std::vector<std::string> badLines_;
  bool ended_ = false;
};

// Predicates for the usual event fields.
JsonLinesPeer::Predicate FieldIs(std::string key, std::string value);
JsonLinesPeer::Predicate FieldIs(std::string key, int64_t value);
