#include "tests/support/test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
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
