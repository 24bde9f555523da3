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
// The stores and the cache of their connections. Dated stores keep one database per day in
// a folder of their own (<folder>/YYYYMMDD.DB): the message-identifier store and the MMS
// notification store. Writes go to today's database; lookups try today's, then older ones
// newest first, as far back as the retention reaches, so retention can age whole days out by
// deleting files. Single-file stores (the SQL bridge's tables) use the same cache.
//
// A store is written once against the statement seam below; the cache runs it on an SQLite
// file, or, when a store server is named (a libpq connection string) and the store has a
// PostgreSQL schema, on that server (platform/quillon/postgres_database.h).
//
// Subtle: connections are cached per file and shared by all threads, each used under its own
// lock; a connection idle for 5 minutes (clock seam) is closed by the next call of any store,
// and the least recently used idle one when too many are open. This code is linked both into
// the programs (through QUILLON) and into the SQL bridge module, so it reads no settings: the
// caller passes folders and retention in, and installs where the store server is read from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What a step of a statement gave.
enum class StepResult {
  kRow,         // a row is there to read
  kDone,        // the statement ran to its end
  kConstraint,  // refused by a key or constraint of the table
  kError,       // anything else (logged by the caller through LogError)
};

// One statement of a store, the same SQL on both kinds of store: parameters written ?1, ?2,
// bound before the first Step; columns read after a Step that gave kRow.
class StoreStatement {
 public:
  virtual ~StoreStatement() = default;
  // A text (an empty view as "", never NULL), a whole number, or bytes.
  virtual void BindText(int index, std::string_view text) = 0;
  virtual void BindInt(int index, int64_t value) = 0;
  virtual void BindBlob(int index, const void* data, size_t size) = 0;
  virtual StepResult Step() = 0;
  virtual std::string ColumnText(int column) const = 0;
  virtual int64_t ColumnInt(int column) const = 0;
  // The bytes of a column, valid until the next Step.
  virtual std::string_view ColumnBlob(int column) const = 0;
};

// The tables of a store, as each kind of store spells them: statements that create only what
// is missing. A null postgres keeps the store in SQLite files whatever the store server.
struct StoreSchema {
  const char* sqlite = nullptr;
  const char* postgres = nullptr;
};

// One open database of a store. Only the caller that holds it uses it.
class DatedDatabase {
 public:
  virtual ~DatedDatabase() = default;
  // A statement prepared once per connection, handed out reset and with its bindings
  // cleared. Null when it cannot be prepared (logged).
  virtual StoreStatement* Statement(const char* sql) = 0;
  // The file of the store (its name on a store server).
  virtual const std::string& Path() const = 0;
  // Rows changed by the connection's last statement.
  virtual int64_t ChangedRows() const = 0;
  // Writes the connection's last error to the debug log.
  virtual void LogError(const char* tag, const char* what) const = 0;
  // Ends every statement's run, so no read transaction outlives a call.
  virtual void ResetStatements() = 0;
  // See InWriteTransaction below.
  virtual bool WriteTransaction(const char* tag, const std::function<bool()>& work) = 0;
};

// Where the store server's connection string comes from, asked at each use of a store; ""
// (and no source at all) keeps every store in its SQLite files. Process-wide.
using StoreServerSource = std::string (*)();
void SetStoreServerSource(StoreServerSource source);
// The connection string the source gives now.
std::string StoreServer();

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
bool WithTodaysDatabase(const std::string& folder, const StoreSchema& schema,
                        const DatedDatabaseWork& work);

// Runs lookup on today's database, then on older ones newest first within retainDays, until
// one returns true. Creates nothing. True when a lookup returned true.
bool SearchDatedDatabases(const std::string& folder, const StoreSchema& schema, unsigned retainDays,
                          const DatedDatabaseWork& lookup);
// Runs lookup on today's database only (when it exists).
bool SearchTodaysDatabase(const std::string& folder, const StoreSchema& schema,
                          const DatedDatabaseWork& lookup);
// Runs lookup on yesterday's database only (when it exists); ages nothing out.
bool SearchYesterdaysDatabase(const std::string& folder, const StoreSchema& schema,
                              const DatedDatabaseWork& lookup);

// Runs work on the single-file store at path; with create, the folder and the database (with
// the schema) are made when missing, else a missing file gives false without running work.
bool WithStoreDatabase(const std::string& path, const StoreSchema& schema, bool create,
                       const DatedDatabaseWork& work);

// Runs work inside one write transaction: committed when work returns true, rolled back
// otherwise. For use inside a DatedDatabaseWork. On a store server the transaction is
// serializable and run again (up to a few times) when the server refuses it for a
// conflicting one, so work must only set what it also reads.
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
