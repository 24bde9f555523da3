#include "tests/support/test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/base/thread_table.h"
#include "foundation/http/door/door.h"
#include "foundation/records/sms_account_record.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

TempDir::TempDir() {
  char pattern[] = "/tmp/sarvo-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  path_ = made != nullptr ? made : "/tmp/sarvo-test-failed";
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  // Written beside the file under the name the gateway's own writers use and renamed into
  // place, so a running thread never reads a half-written (or empty) settings file.
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A name of its own (scanners skip ".*.~tmp"): a publication the test holds open keeps
  // its temporary.
  static std::atomic<unsigned> counter{0};
  const std::string temporary = folder + "." + name + "." + std::to_string(getpid()) + "-" +
                                std::to_string(++counter) + ".~tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return ::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ReadMatchingFiles(const std::string& folder, const std::string& pattern) {
  std::vector<FolderEntry> entries;
  FindFiles(folder + "/" + pattern, &entries);
  std::vector<std::string> texts;
  for (const FolderEntry& entry : entries) {
    if (!entry.isDirectory) texts.push_back(ReadTextFile(folder + "/" + entry.name));
  }
  return texts;
}

bool UseDataFolder(const TempDir& dir, const std::string& tollanIni) {
  setenv("SARVO_DATA_DIR", dir.path().c_str(), 1);
  unsetenv("SARVO_PRIVATE_DIR");
  ResetDataDirectoriesForTest();
  const std::string ini = dir.File("TOLLAN.INI");
  if (!WriteTextFile(ini, tollanIni)) return false;
  SMSIniSetFilename(ini.c_str());
  return true;
}

bool AddUserStoreAccount(const std::string& name, bool mayReceive) {
  SmsAccountRecord record;
  record.SetUserName(name);
  record.SetReceiveEnabled(mayReceive);
  return PutUserStoreRecord(record);
}

bool PutUserStoreRecord(const SmsAccountRecord& record) {
  SmsUserFile* users = nullptr;
  if (!SMSOpenUserFile(&users, 1)) return false;
  const bool stored = SMSAddUser(users, record.data()) != 0;
  SMSCloseUserFile(users);
  return stored;
}

std::string UpperHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

void StopDoorForTest() {
  StopDoor();
  for (int waited = 0; waited < 10000 && GetRunningWorkerCount() > 0; waited += 5) usleep(5000);
}
