// What ProcessInboundSMS needs besides its data folder, opened for a test and closed again:
// the statistics counters, the SMS logs and the two inbound events.
//
// Subtle: the counters live under the data folder, so open only after the test has pointed
// the program at its own; the close also clears the events in g_Gateway, so no later test
// sets a closed handle.
#pragma once

#include <string>

class TempDir;

void OpenInboundEntryState();
void CloseInboundEntryState();

// Points the program at dir as its data folder (no separate private folder), starts a fresh
// debug log in its LOGS folder and opens the inbound entry's state.
void UseInboundDataFolder(const TempDir& dir);

// For the benchmarks: a fresh data folder under /tmp with TOLLAN.INI holding tollanIni, the
// local account bob who may receive, the default options published, the routing cache
// forgotten and the inbound entry's state opened. Returns the folder.
std::string OpenInboundBenchFolder(const std::string& tollanIni);
