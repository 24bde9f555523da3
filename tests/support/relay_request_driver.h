// Drives requests of the relay's web port without a listener: one request through the request
// steps, or a whole connection (several requests, keep-alive) through the connection worker,
// each on one end of a socket pair; the test reads everything answered from the other end.
#pragma once

#include <string>

struct RelayRequest;

// The answer to request (a whole HTTP message) from a client at peer. state (may be null)
// receives the request record as the steps left it (its buffer no longer valid).
std::string DriveRelayRequest(const std::string& request, const std::string& peer = "127.0.0.1",
                              RelayRequest* state = nullptr);

// Everything the connection worker answers to the bytes sent in one write, the connection
// then closed by the client's side for writing. Over a socket pair the peer address is empty.
std::string DriveRelayConnection(const std::string& bytes);

// The body of an HTTP answer (after the first empty line).
std::string AnswerBody(const std::string& answer);

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/test_support.h"

// A data folder for the relay's tests: TOLLAN.INI and ORLIX.INI in a fresh folder, the relay's
// options loaded from the [ORLIX] lines given (the defaults before the first Orlix call). Every
// peer starts without failed logins, and their waits are recorded (FailedLoginWaits) instead of
// waited.
class RelayTestFolder {
 public:
  RelayTestFolder();
  ~RelayTestFolder();
  // Replaces ORLIX.INI's [ORLIX] section with these lines and loads the options.
  void Orlix(const std::string& lines);
  const TempDir& dir() const { return dir_; }
  // The data folder with a trailing "/".
  std::string Data() const { return dir_.path() + "/"; }
  // The relay's store of messages and pages (GetORLIXDataDirectory), with a trailing "/".
  std::string Store() const;
  // The failed-login waits (milliseconds) since the folder was made, in order.
  static std::vector<uint32_t>& FailedLoginWaits();

 private:
  TempDir dir_;
};
