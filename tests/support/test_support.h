// Shared test fixtures: temporary folders and the program's data folder for a test.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct SmsAccountRecord;

// A fresh folder under /tmp, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // no trailing "/"
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a whole file (creating or replacing it in one rename); returns false on failure.
bool WriteTextFile(const std::string& path, const std::string& text);
// Reads a whole file; empty when missing.
std::string ReadTextFile(const std::string& path);
// Every file of folder whose name matches pattern ("*.RFC"), read whole, in the order the
// folder lists them.
std::vector<std::string> ReadMatchingFiles(const std::string& folder, const std::string& pattern);

// Points the program at dir as its data folder (private data under it) with TOLLAN.INI
// holding tollanIni, bound for reading. False when the file cannot be written.
bool UseDataFolder(const TempDir& dir, const std::string& tollanIni = "[TOLLAN]\r\n");
// Adds an account to the user store of the data folder in use; mayReceive sets its receive
// permission (start-up turns it into the account's RECV.FLG). False when it was not added.
bool AddUserStoreAccount(const std::string& name, bool mayReceive);
// Adds the account record to the user store of the data folder in use, or replaces the
// account's record of the same name. False when it was not stored.
bool PutUserStoreRecord(const SmsAccountRecord& record);

// Upper-case hex of the bytes, two digits each.
std::string UpperHex(std::string_view bytes);

// Stops the door (foundation/http/door/door.h) and waits (real time, at most 10 s) until no
// worker thread runs: what a test calls before it takes its clock away or its folder goes.
void StopDoorForTest();
