// SQLite stores and the cache of their connections. Dated stores keep one database per day in
// a folder of their own (<folder>/YYYYMMDD.DB): the message-identifier store and the MMS
// notification store. Writes go to today's database; lookups try today's, then older ones
// newest first, as far back as the retention reaches, so retention can age whole days out by
// deleting files. Single-file stores (the SQL bridge's tables) use the same cache.
//
// Subtle: connections are cached per file and shared by all threads, each used under its own
// lock; a connection idle for 5 minutes (clock seam) is closed by the next call of any store,
// and the least recently used idle one when too many are open. This code is linked both into
// the programs (through QUILLON) and into the SQL bridge module, so it reads no settings: the
// caller passes folders and retention in.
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
  // Rows changed by the connection's last statement.
  int ChangedRows() const { return sqlite3_changes(db_); }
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

// Runs lookup on today's database, then on older ones newest first within retainDays, until
// one returns true. Creates nothing. True when a lookup returned true.
bool SearchDatedDatabases(const std::string& folder, const char* schema, unsigned retainDays,
                          const DatedDatabaseWork& lookup);
// Runs lookup on today's database only (when it exists).
bool SearchTodaysDatabase(const std::string& folder, const char* schema,
                          const DatedDatabaseWork& lookup);

// Runs work on the single-file store at path; with create, the folder and the database (with
// the schema) are made when missing, else a missing file gives false without running work.
bool WithStoreDatabase(const std::string& path, const char* schema, bool create,
                       const DatedDatabaseWork& work);

// A text bound as a parameter (an empty view as "", never NULL), and a column read back.
void BindText(sqlite3_stmt* statement, int index, std::string_view text);
std::string ColumnText(sqlite3_stmt* statement, int column);

// Runs work inside one write transaction (BEGIN IMMEDIATE): committed when work returns
// true, rolled back otherwise. For use inside a DatedDatabaseWork.
bool InWriteTransaction(DatedDatabase& db, const char* tag, const std::function<bool()>& work);

// Closes every cached connection (those in use close when their user is done).
void CloseDatedDatabases();
// Closes the cached connections of the files in folder (which ends with "/").
void CloseDatedDatabasesIn(const std::string& folder);

// Days a dated database is searched, from the text of a retention setting: its leading
// decimal digits, 0 or none = 15.
unsigned RetainDaysFromText(const char* text);
// A store folder from a folder setting ("\" read as "/", relative to programData when not
// absolute, ending with "/"), else programData + defaultName + "/".
std::string FolderFromSetting(std::string_view setting, const std::string& programData,
                              std::string_view defaultName);
