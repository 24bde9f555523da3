// The relay's logs as a test reads them back: the activity log of the test clock's day and
// every debug log under a data folder's LOGS.
#pragma once

#include <filesystem>
#include <string>

#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"

// The activity log of 2026-12-16, the day the relay tests set their clock to.
inline std::string RelayActivityLogPath() {
  char folder[kQuillonPathSize];
  GetORLIXLogDirectory(folder);
  return std::string(folder) + "ORLIX-20261216.LOG";
}
inline std::string RelayActivityLog() { return ReadTextFile(RelayActivityLogPath()); }

// Every ORLIXDEBUG.LOG below logsFolder, one after another; empty when there is none.
inline std::string RelayDebugLogs(const std::string& logsFolder) {
  std::string all;
  if (!std::filesystem::exists(logsFolder)) return all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(logsFolder)) {
    if (entry.path().filename() == "ORLIXDEBUG.LOG") all += ReadTextFile(entry.path().string());
  }
  return all;
}
