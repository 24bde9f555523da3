// A data folder and a program folder for driving the administration pages in-process: the
// shipped WEBADMIN and HTML files copied into the program folder, TOLLAN.INI with the administrator
// "admin" / "secret" (stored scrambled), and helpers to send a request through the web
// request steps. The failed-login waits are recorded (FailedLoginWaits) instead of waited,
// and every peer starts with no failures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

class AdminPagesFolder {
 public:
  // extraTollan: more [TOLLAN] lines (each ended by CR LF).
  explicit AdminPagesFolder(const std::string& extraTollan = "");
  ~AdminPagesFolder();
  AdminPagesFolder(const AdminPagesFolder&) = delete;
  AdminPagesFolder& operator=(const AdminPagesFolder&) = delete;

  bool ok() const { return ok_; }
  // The failed-login waits (milliseconds) since the folder was made, in order.
  static std::vector<uint32_t>& FailedLoginWaits();
  const TempDir& dir() const { return dir_; }
  std::string ProgramFile(const std::string& name) const { return dir_.File("program/" + name); }
  void SetTollan(const char* key, const char* value) const { SetIni("TOLLAN", key, value); }
  void SetIni(const char* section, const char* key, const char* value) const;

  // The answer to a GET (query in path) or, with a body, a POST form; credentials go as
  // Basic (empty user: none); extraHeaders end each with CR LF.
  std::string Get(const std::string& path, const std::string& user = "admin",
                  const std::string& password = "secret", const std::string& extraHeaders = "",
                  const std::string& peer = "127.0.0.1") const;
  std::string Post(const std::string& path, const std::string& body, const std::string& user = "admin",
                   const std::string& password = "secret", const std::string& peer = "127.0.0.1") const;

 private:
  TempDir dir_;
  bool ok_ = false;
};

std::string BasicAuthHeader(const std::string& user, const std::string& password);
// The answer's body (after the empty line).
std::string AnswerBody(const std::string& answer);
