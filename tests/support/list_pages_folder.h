// The folders of the distribution-list, address-book and web-menu tests: a data folder (extra
// settings given), accounts in the user store, a program folder for the page templates and
// menu pages, and requests driven through the web request steps in-process.
#pragma once

#include <string>

#include "tests/support/test_support.h"

class ListPagesFolder {
 public:
  explicit ListPagesFolder(const std::string& extraTollan = "");
  ~ListPagesFolder();
  ListPagesFolder(const ListPagesFolder&) = delete;
  ListPagesFolder& operator=(const ListPagesFolder&) = delete;

  bool ok() const { return ok_; }
  const TempDir& dir() const { return dir_; }
  std::string DataFile(const std::string& name) const { return dir_.File(name); }
  std::string ProgramFile(const std::string& name) const { return dir_.File("program/" + name); }
  void SetTollan(const char* key, const char* value) const;

  // An account of the user store (password "pw").
  bool AddAccount(const std::string& name, bool admin, unsigned char webOptions = 0, bool receives = false) const;

  // The answer to a GET of path (query included); user empty: no credentials.
  std::string Get(const std::string& path, const std::string& user = "") const;
  // The answer to a POST of a form.
  std::string Post(const std::string& path, const std::string& body, const std::string& user = "") const;

 private:
  TempDir dir_;
  bool ok_ = false;
};

// The answer's body (after the empty line) and its status line.
std::string BodyOf(const std::string& answer);
std::string StatusOf(const std::string& answer);
