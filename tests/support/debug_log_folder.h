// A test's data folder with the debug log on, the way the client, TLS and alert tests start:
// the folder as UseDataFolder makes it, its LOGS folder, and published options with debug set.
//
// Subtle: the options are published for the whole process, so a test that starts with
// UseDataFolderWithDebugLog ends with StopDebugLogForTest in its TearDown.
#pragma once

#include <string>

#include "tests/support/test_support.h"

// False when UseDataFolder fails.
bool UseDataFolderWithDebugLog(const TempDir& dir, const std::string& tollanIni = "[TOLLAN]\r\n");
// Closes the debug log and withdraws the published options.
void StopDebugLogForTest();
// The debug log's text (LOGS/SMSDEBUG.LOG under dir), empty when there is none yet.
std::string ReadDebugLog(const TempDir& dir);
