// The HTTP SMS centre fake (tests/peers/http-smsc-fake.py) run for a test: started on a free
// loopback port in a folder of its own (plain, TLS or as a companion phone), its scenario
// written as JSON, and the requests it recorded read back.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/json_value.h"
#include "tests/support/test_support.h"

class HttpSmscFake {
 public:
  HttpSmscFake() = default;
  HttpSmscFake(const HttpSmscFake&) = delete;
  HttpSmscFake& operator=(const HttpSmscFake&) = delete;

  // Writes the scenario (a JSON object's text), read afresh at every request.
  void Scenario(const std::string& json);
  // Extra options: "--tls", cert, key; "--device". False when it did not listen.
  bool Start(const std::vector<std::string>& options = {});
  unsigned short port() const { return port_; }

  std::vector<JsonValue> Requests() const;
  // Waits (real time) until at least count requests are recorded.
  bool WaitForRequests(size_t count, int timeoutMs = 15000) const;
  // The value of a header line of a recorded request ("" when absent).
  static std::string Header(const JsonValue& request, const std::string& name);
  std::string Diagnostics() const;

 private:
  TempDir dir_;
  ChildProcess child_;
  unsigned short port_ = 0;
};
