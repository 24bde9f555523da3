// Trying store steps again while SQLite refuses them as busy without waiting.
//
// Subtle: the budget runs on the real steady clock, not the program's clock seam: it bounds a
// wait for another process's lock, which SQLite's own busy timeout measures in real time too,
// and a test's manual clock would never let it end.
#include "platform/quillon/busy_retry.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int kFirstPauseMs = 1;
constexpr int kLongestPauseMs = 50;

}  // namespace

bool IsBusyResult(int result) {
  const int primary = result & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

int RetryWhileBusy(const std::function<int()>& attempt) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStoreBusyTimeoutMs);
  int pauseMs = kFirstPauseMs;
  for (;;) {
    const int result = attempt();
    if (!IsBusyResult(result) || std::chrono::steady_clock::now() >= deadline) return result;
    sqlite3_sleep(pauseMs);
    pauseMs = std::min(pauseMs * 2, kLongestPauseMs);
  }
}

int ExecWhileBusy(sqlite3* db, const char* sql, std::string* error) {
  std::string reason;
  const int result = RetryWhileBusy([&] {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    reason = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return rc;
  });
  if (result != SQLITE_OK && error != nullptr) *error = reason;
  return result;
}

bool SetUpSharedStore(sqlite3* db, const char* schema, std::string* error) {
  sqlite3_busy_timeout(db, kStoreBusyTimeoutMs);
  return ExecWhileBusy(db, "PRAGMA journal_mode=WAL", error) == SQLITE_OK &&
         ExecWhileBusy(db, schema, error) == SQLITE_OK;
}
