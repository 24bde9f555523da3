// Start-up upkeep of the relay's own files: the user database's integrity check and rebuild,
// and the move of per-account quota files of the older flat layout into the account folders.
#pragma once

#include <string>

// With the SQL bridge and its sqlTestDatabaseOK, and the file present: a damaged database
// is put aside under a time-stamped name and rebuilt at its path by the sqlite3 shell.
void RelayCheckDatabaseIntegrity(const std::string& path);

// "ORLIXUsers/<number>-<anything>.QTA" and ".ERR" of the program data folder into the
// account's folder: moved when the target is missing; else a quota file is merged into the
// target day by day (the larger count wins) and a marker is dropped. A target held for 30 s
// leaves the old file for the next start. Stops early on the stop request.
void MoveOldLayoutUserFiles();
