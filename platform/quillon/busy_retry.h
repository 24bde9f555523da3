// Steps on a SQLite store that both programs, and many threads in each, use at once, tried
// again while SQLite refuses them as busy.
//
// Subtle: SQLite skips its busy wait and answers "busy" at once where waiting could deadlock:
// two connections that both read a fresh file and then try to switch it to WAL, a read that
// would have to become a write, a WAL being recovered. Such a refusal says nothing about the
// store, so the step is tried again, with short pauses, until the busy timeout has passed
// since the first try; only then does the caller see the failure.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>

// How long a store step waits for the other users of the file in all.
constexpr int kStoreBusyTimeoutMs = 5000;

// True for SQLITE_BUSY and SQLITE_LOCKED with any extended code.
bool IsBusyResult(int result);

// Runs attempt (which returns a SQLite result) again after a pause while it answers busy or
// locked and the busy timeout has not passed since the first try; its last result.
int RetryWhileBusy(const std::function<int()>& attempt);

// sqlite3_exec of sql (one or more statements, each safe to run twice) under RetryWhileBusy;
// on failure *error holds SQLite's reason.
int ExecWhileBusy(sqlite3* db, const char* sql, std::string* error);

// Sets the busy timeout, switches the file to WAL and makes the schema (statements that
// create only what is missing), each tried again while busy. False with SQLite's reason.
bool SetUpSharedStore(sqlite3* db, const char* schema, std::string* error);
