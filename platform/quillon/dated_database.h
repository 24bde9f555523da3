// Stores kept as one SQLite database per day in a folder of their own
// (<folder>/YYYYMMDD.DB): the message-identifier store and the MMS notification store.
// Writes go to today's database; lookups try today's, then older ones newest first, as far
// back as "SMPPDataRetainDays" reaches, so retention can age whole days out by deleting files.
//
// Subtle: connections are cached per file and shared by all threads, each used under its own
// lock; a connection idle for 5 minutes (clock seam) is closed by the next call of any store,
// and the least recently used idle one when too many are open.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One open database of a dated store. Only the caller that holds it uses it.
class DatedDatabase {
 public:
  DatedDatabase(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~DatedDatabase();
  DatedDatabase(const DatedDatabase&) = delete;
  DatedDatabase& operator=(const DatedDatabase&) = delete;

  // A statement prepared once per connection, handed out reset and with its bindings cleared.
  // Null when it cannot be prepared (logged).
  sqlite3_stmt* Statement(const char* sql);
  const std::string& Path() const { return path_; }
  // Writes the connection's last error to the debug log.
  void LogError(const char* tag, const char* what) const;
  // Ends every statement's run, so no read transaction outlives a call.
  void ResetStatements();

 private:
  sqlite3* db_;
  std::string path_;
  std::vector<std::pair<std::string, sqlite3_stmt*>> statements_;
};

// Connections kept open at most (each holds three descriptors); the least recently used
// idle one is closed beyond this, so lookups across many days and connections stay bounded.
constexpr size_t kMaxOpenDatedDatabases = 64;

using DatedDatabaseWork = std::function<bool(DatedDatabase&)>;

// The store's folder for a connection: tracking folder + prefix + the connection name with
// ":" "/" "\" turned into "-". Empty when the name is not a safe path component.
std::string DatedStoreFolder(const std::string& trackingFolder, std::string_view prefix,
                             const char* connection);

// Runs work on today's database of the folder, creating folder and database (with the
// schema) when missing. Returns work's result, false when the database cannot be opened.
bool WithTodaysDatabase(const std::string& folder, const char* schema,
                        const DatedDatabaseWork& work);

// Runs lookup on today's database, then on older ones newest first within the retention,
// until one returns true. Creates nothing. True when a lookup returned true.
bool SearchDatedDatabases(const std::string& folder, const char* schema,
                          const DatedDatabaseWork& lookup);

// Closes every cached connection (those in use close when their user is done).
void CloseDatedDatabases();

// Days a dated database is searched: [TOLLAN] "SMPPDataRetainDays", 0 or empty = 15.
unsigned DatedStoreRetainDays();
