// Stores on a PostgreSQL server (see postgres_database.h): a small pool of connections, the
// statement seam over libpq, and the making of each store's schema at its first use.
//
// Subtle: a connection serves one store at a time through its search_path, set only when the
// next call is for another store. A store's statements are prepared once per connection
// (parsed once, not at every call); they name tables by the search_path, and the server plans
// them again when that path or a table changes, so one prepared statement serves every store
// and a store that retention removed answers as a missing table does. A forked child never
// touches its parent's connections (they share the socket): it drops them unused.
#include "platform/quillon/postgres_database.h"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/clock/clock.h"
#include "platform/clock/log_hook.h"

namespace {

constexpr size_t kMaxIdleConnections = 8;
constexpr int64_t kPostgresDatabaseIdleCloseMs = 5 * 60 * 1000;
// Bounds of every call unless the connection string's options set them: the server ends a
// statement or a transaction left open past these, and this side stops waiting for an answer
// kAnswerMarginMs after the statement's bound (a server that accepts and never answers).
constexpr int64_t kDefaultStatementTimeoutMs = 10 * 1000;
constexpr int64_t kDefaultIdleInTransactionTimeoutMs = 30 * 1000;
constexpr int64_t kAnswerMarginMs = 1000;
// After a call that waited out a bound, calls fail at once (as for an unreadable file) and
// one call at a time tries the server again this often.
constexpr int64_t kProbeIntervalMs = 2000;
// PostgreSQL keeps 63 bytes of a name; longer store names are cut and given a hash.
constexpr size_t kMaxNameBytes = 63;
constexpr int kTransactionTries = 5;
// The stores' statements are a fixed few; beyond this many a connection sends the rest
// unprepared rather than keep an unbounded set on the server.
constexpr size_t kMaxPreparedStatements = 64;
constexpr int kEventError = 1;
constexpr int kEventInformation = 0;
constexpr unsigned kTextOid = 0;  // left for the server to infer from the column
constexpr unsigned kInt8Oid = 20;
constexpr unsigned kByteaOid = 17;

// The server's name of a store: PostgreSQL cuts names beyond 63 bytes, so a longer one keeps
// its start and ends with a hash of the whole, the same on every machine.
std::string SchemaName(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return name;
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ULL;
  char tail[24];
  std::snprintf(tail, sizeof(tail), "~%016llx", static_cast<unsigned long long>(hash));
  return name.substr(0, kMaxNameBytes - std::strlen(tail)) + tail;
}

std::string Quoted(const std::string& identifier) {
  std::string quoted = "\"";
  for (char c : identifier) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// libpq's messages end with a line feed and may span lines.
std::string OneLine(const char* message) {
  std::string line = message != nullptr ? message : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return line;
}

// The stores' SQL writes parameters ?1, ?2 (SQLite's form); libpq wants $1, $2.
std::string ServerSql(const char* sql) {
  std::string text = sql;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '?' && text[i + 1] >= '0' && text[i + 1] <= '9') text[i] = '$';
  }
  return text;
}

bool IsCreationRace(const char* state) {
  // Two machines making the same store at once: one of them sees the other's object.
  return state != nullptr && (std::strcmp(state, "23505") == 0 || std::strcmp(state, "42P06") == 0 ||
                              std::strcmp(state, "42P07") == 0 || std::strcmp(state, "42710") == 0);
}

bool IsSerializationFailure(const std::string& state) {
  return state == "40001" || state == "40P01";
}

struct ServerConnection {
  PGconn* conn = nullptr;
  std::string server;
  std::string store;  // the store the search_path names, "" for none
  int64_t lastUseMs = 0;
  int64_t answerWaitMs = kDefaultStatementTimeoutMs + kAnswerMarginMs;
  bool broken = false;  // a wait for an answer ran out: never used again
  // Statements prepared on this connection: their parameter types and text -> name.
  std::map<std::string, std::string> prepared;

  ~ServerConnection() { PQfinish(conn); }
};

struct Pool {
  std::mutex lock;
  pid_t owner = 0;
  std::vector<std::unique_ptr<ServerConnection>> idle;
  std::set<std::pair<std::string, std::string>> made;  // (server, store) known to exist
  bool unreachable = false;                            // the last try failed (reported)
  // The server was lost by waiting out a bound: calls fail at once until nextProbeMs (real
  // clock), when one of them (probing) tries the server again.
  bool hung = false;
  bool probing = false;
  int64_t nextProbeMs = 0;
};

// Never destroyed: detached workers may still call a store while the process exits.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

// Caller holds the pool lock. A child of fork drops its parent's connections unused.
void AdoptPool(Pool& pool) {
  const pid_t self = getpid();
  if (pool.owner == self) return;
  if (pool.owner != 0) {
    for (auto& connection : pool.idle) connection->conn = nullptr;  // the parent's sockets
  }
  pool.idle.clear();
  pool.made.clear();
  pool.owner = self;
}

// Waits on the server's socket are real waits, whatever clock the program runs on.
int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One event-log line when the server is lost, one when it is reached again. hung: lost by
// waiting out a bound, so the calls that follow fail at once until the next probe.
void NoteReachable(bool reachable, const std::string& reason, bool hung = false) {
  Pool& pool = ThePool();
  bool report = false;
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    report = pool.unreachable == reachable;
    pool.unreachable = !reachable;
    pool.hung = !reachable && hung;
    if (pool.hung) pool.nextProbeMs = RealMs() + kProbeIntervalMs;
  }
  if (!reachable) PlatformLog("StoreServer", ("Store server not reached: " + reason).c_str());
  if (!report) return;
  if (reachable) {
    PlatformEvent(kEventInformation, "The store server is reached again");
  } else {
    PlatformEvent(kEventError, ("The store server cannot be reached: " + reason).c_str());
  }
}

void IgnoreNotice(void*, const char*) {}

// The milliseconds a server setting is given in the connection string's options ("-c
// statement_timeout=500", "--statement_timeout=2s"; no unit is milliseconds); -1 when the
// options do not set it or its value cannot be read.
int64_t OptionMs(const std::string& options, const std::string& name) {
  size_t at = 0;
  for (;; at += name.size()) {
    at = options.find(name + "=", at);
    if (at == std::string::npos) return -1;
    const char before = at == 0 ? ' ' : options[at - 1];
    if (before == ' ' || before == '-' || before == 'c' || before == '\t') break;
  }
  size_t end = at + name.size() + 1;
  if (end >= options.size() || options[end] < '0' || options[end] > '9') return -1;
  int64_t value = 0;
  for (; end < options.size() && options[end] >= '0' && options[end] <= '9'; ++end) {
    value = std::min<int64_t>(value * 10 + (options[end] - '0'), INT32_MAX);
  }
  const std::string unit = options.substr(end, options.find(' ', end) - end);
  if (unit.empty() || unit == "ms") return value;
  if (unit == "s") return value * 1000;
  if (unit == "min") return value * 60 * 1000;
  if (unit == "h") return value * 60 * 60 * 1000;
  return -1;
}

// The options of the connection string (its own "options" value) with the bounds this side
// adds when they are not set there; *statementMs gets the statement bound in force.
std::string BoundedOptions(const std::string& server, int64_t* statementMs) {
  std::string options;
  if (PQconninfoOption* parsed = PQconninfoParse(server.c_str(), nullptr)) {
    for (const PQconninfoOption* option = parsed; option->keyword != nullptr; ++option) {
      if (std::strcmp(option->keyword, "options") == 0 && option->val != nullptr) options = option->val;
    }
    PQconninfoFree(parsed);
  }
  *statementMs = OptionMs(options, "statement_timeout");
  if (*statementMs < 0) {
    *statementMs = kDefaultStatementTimeoutMs;
    options += " -c statement_timeout=" + std::to_string(kDefaultStatementTimeoutMs);
  }
  if (OptionMs(options, "idle_in_transaction_session_timeout") < 0) {
    options += " -c idle_in_transaction_session_timeout=" +
               std::to_string(kDefaultIdleInTransactionTimeoutMs);
  }
  return options;
}

std::unique_ptr<ServerConnection> Connect(const std::string& server) {
  // A time-out of its own unless the connection string names one; the options come after
  // the string, so they are the string's own with the bounds added.
  int64_t statementMs = 0;
  const std::string options = BoundedOptions(server, &statementMs);
  const char* keys[] = {"connect_timeout", "dbname", "options", nullptr};
  const char* values[] = {"5", server.c_str(), options.c_str(), nullptr};
  const int64_t start = RealMs();
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    // A refusal comes at once; a wait that ran into the time-out is a server that hangs.
    const bool waited = RealMs() - start >= kAnswerMarginMs;
    NoteReachable(false, OneLine(conn != nullptr ? PQerrorMessage(conn) : "out of memory"), waited);
    PQfinish(conn);
    return nullptr;
  }
  PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
  NoteReachable(true, "");
  auto connection = std::make_unique<ServerConnection>();
  connection->conn = conn;
  connection->server = server;
  connection->answerWaitMs = (statementMs > 0 ? statementMs : kDefaultStatementTimeoutMs) + kAnswerMarginMs;
  return connection;
}

// Waits for the whole answer to what was just sent (sent: the PQsend call's result) within
// the connection's bound. The answer's result (its first failure, else its last); null when
// nothing could be sent or read. Past the bound the connection is marked broken (it still
// has a statement under way) and *timedOut is set.
PGresult* Await(ServerConnection& connection, int sent, bool* timedOut) {
  *timedOut = false;
  if (sent == 0) return nullptr;
  PGconn* conn = connection.conn;
  const int64_t deadline = RealMs() + connection.answerWaitMs;
  PGresult* kept = nullptr;
  for (;;) {
    while (PQisBusy(conn) && PQstatus(conn) == CONNECTION_OK) {
      const int64_t left = deadline - RealMs();
      if (left <= 0) {
        PQclear(kept);
        connection.broken = true;
        *timedOut = true;
        return nullptr;
      }
      pollfd ready{PQsocket(conn), POLLIN, 0};
      const int events = poll(&ready, 1, static_cast<int>(std::min<int64_t>(left, 60 * 1000)));
      if (events < 0 && errno != EINTR) break;
      if (events > 0 && PQconsumeInput(conn) == 0) break;
    }
    PGresult* result = PQgetResult(conn);
    if (result == nullptr) break;
    if (kept != nullptr && PQresultStatus(kept) == PGRES_FATAL_ERROR) {
      PQclear(result);
    } else {
      PQclear(kept);
      kept = result;
    }
    if (PQstatus(conn) != CONNECTION_OK) break;
  }
  return kept;
}

// A connection that can serve another call.
bool Usable(const ServerConnection& connection) {
  return !connection.broken && PQstatus(connection.conn) == CONNECTION_OK;
}

// An idle connection to the server, else a new one; *reused tells which. Null at once, without
// trying, while the server hangs and another call probes it or its next probe is not due.
std::unique_ptr<ServerConnection> Borrow(const std::string& server, bool* reused) {
  Pool& pool = ThePool();
  std::vector<std::unique_ptr<ServerConnection>> closing;  // closed after the lock is left
  *reused = false;
  bool probe = false;
  {
    std::lock_guard<std::mutex> hold(pool.lock);
    AdoptPool(pool);
    if (pool.hung) {
      if (pool.probing || RealMs() < pool.nextProbeMs) return nullptr;
      pool.probing = true;
      probe = true;
      closing.swap(pool.idle);  // they date from before the hang
    } else {
      const int64_t now = MonotonicMs();
      std::unique_ptr<ServerConnection> found;
      for (auto it = pool.idle.begin(); it != pool.idle.end();) {
        if (now - (*it)->lastUseMs >= kPostgresDatabaseIdleCloseMs || !Usable(**it)) {
          closing.push_back(std::move(*it));
          it = pool.idle.erase(it);
        } else if (found == nullptr && (*it)->server == server) {
          found = std::move(*it);
          it = pool.idle.erase(it);
        } else {
          ++it;
        }
      }
      if (found != nullptr) {
        *reused = true;
        return found;
      }
    }
  }
  closing.clear();
  std::unique_ptr<ServerConnection> connection = Connect(server);
  if (probe) {
    std::lock_guard<std::mutex> hold(pool.lock);
    pool.probing = false;
  }
  return connection;
}

void GiveBack(std::unique_ptr<ServerConnection> connection) {
  Pool& pool = ThePool();
  std::unique_ptr<ServerConnection> closing;
  std::lock_guard<std::mutex> hold(pool.lock);
  AdoptPool(pool);
  connection->lastUseMs = MonotonicMs();
  if (pool.idle.size() >= kMaxIdleConnections || !Usable(*connection)) {
    closing = std::move(connection);
    return;
  }
  pool.idle.push_back(std::move(connection));
}

bool Made(const std::string& server, const std::string& store) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  return pool.made.count({server, store}) != 0;
}

void NoteMade(const std::string& server, const std::string& store, bool made) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  if (made) {
    pool.made.insert({server, store});
  } else {
    pool.made.erase({server, store});
  }
}

class ServerDatabase;

class ServerStatement final : public StoreStatement {
 public:
  ServerStatement(ServerDatabase& db, const char* sql) : db_(db), sql_(ServerSql(sql)) {}
  ~ServerStatement() override { PQclear(result_); }
  ServerStatement(const ServerStatement&) = delete;
  ServerStatement& operator=(const ServerStatement&) = delete;

  void BindText(int index, std::string_view text) override {
    Bind(index, std::string(text), 0, kTextOid);
  }
  void BindInt(int index, int64_t value) override {
    Bind(index, std::to_string(value), 0, kInt8Oid);
  }
  void BindBlob(int index, const void* data, size_t size) override {
    Bind(index, std::string(static_cast<const char*>(data), size), 1, kByteaOid);
  }
  StepResult Step() override;
  std::string ColumnText(int column) const override { return std::string(ColumnBlob(column)); }
  int64_t ColumnInt(int column) const override {
    const std::string_view bytes = ColumnBlob(column);
    if (bytes.size() != 2 && bytes.size() != 4 && bytes.size() != 8) return 0;
    uint64_t value = 0;
    for (unsigned char c : bytes) value = (value << 8) | c;
    const unsigned bits = static_cast<unsigned>(bytes.size()) * 8;
    if (bits < 64 && (value >> (bits - 1)) != 0) value |= ~uint64_t{0} << bits;  // sign
    return static_cast<int64_t>(value);
  }
  std::string_view ColumnBlob(int column) const override {
    if (result_ == nullptr || row_ < 0 || row_ >= PQntuples(result_) ||
        column >= PQnfields(result_) || PQgetisnull(result_, row_, column)) {
      return {};
    }
    return std::string_view(PQgetvalue(result_, row_, column),
                            static_cast<size_t>(PQgetlength(result_, row_, column)));
  }

  void Reset(bool clearBindings) {
    PQclear(result_);
    result_ = nullptr;
    row_ = -1;
    if (clearBindings) {
      values_.clear();
      formats_.clear();
      types_.clear();
    }
  }

 private:
  void Bind(int index, std::string value, int format, unsigned type) {
    if (index < 1) return;
    const size_t slot = static_cast<size_t>(index - 1);
    if (values_.size() <= slot) {
      values_.resize(slot + 1);
      formats_.resize(slot + 1, 0);
      types_.resize(slot + 1, kTextOid);
    }
    values_[slot] = std::move(value);
    formats_[slot] = format;
    types_[slot] = type;
  }

  ServerDatabase& db_;
  std::string sql_;
  std::vector<std::string> values_;
  std::vector<int> formats_;
  std::vector<unsigned> types_;
  PGresult* result_ = nullptr;
  int row_ = -1;
};

// One call's use of a store on a borrowed connection.
class ServerDatabase final : public DatedDatabase {
 public:
  // schema: the store's tables (statements are prepared per kind of store), null for none.
  ServerDatabase(ServerConnection& connection, std::string name, const char* schema = nullptr)
      : connection_(connection), name_(std::move(name)), schema_(schema) {}

  StoreStatement* Statement(const char* sql) override {
    for (auto& [text, statement] : statements_) {
      if (text == sql) {
        statement->Reset(true);
        return statement.get();
      }
    }
    statements_.emplace_back(sql, std::make_unique<ServerStatement>(*this, sql));
    return statements_.back().second.get();
  }
  const std::string& Path() const override { return name_; }
  int64_t ChangedRows() const override { return changed_; }
  void LogError(const char* tag, const char* what) const override {
    PlatformLog(tag, (std::string(what) + " " + name_ + " on the store server: " + error_).c_str());
  }
  void ResetStatements() override {
    for (auto& [sql, statement] : statements_) statement->Reset(false);
  }
  bool WriteTransaction(const char* tag, const std::function<bool()>& work) override {
    for (int attempt = 1;; ++attempt) {
      if (!Command("BEGIN ISOLATION LEVEL SERIALIZABLE")) {
        LogError(tag, "Error beginning a write on");
        return false;
      }
      state_.clear();
      const bool done = work();
      ResetStatements();
      const bool conflict = IsSerializationFailure(state_);
      if (done && Commit()) return true;
      const bool retry = (conflict || IsSerializationFailure(state_)) && attempt < kTransactionTries;
      if (!done) Command("ROLLBACK");  // a failed COMMIT has ended the transaction
      if (lost_) return false;
      if (!retry) {
        if (done) LogError(tag, "Error committing to");
        return false;
      }
    }
  }

  // Runs a statement, prepared on the connection at its first run when prepare is on; null
  // on failure (noted). The caller owns the result.
  PGresult* Execute(const std::string& sql, const std::vector<std::string>& values,
                    const std::vector<int>& formats, const std::vector<unsigned>& types,
                    bool prepare = false) {
    std::vector<const char*> pointers;
    std::vector<int> lengths;
    for (const std::string& value : values) {
      pointers.push_back(value.data());
      lengths.push_back(static_cast<int>(value.size()));
    }
    std::vector<Oid> oids(types.begin(), types.end());
    const int count = static_cast<int>(values.size());
    PGresult* result = nullptr;  // a failed preparing leaves the server's answer here
    const std::string* name = nullptr;
    if (!prepare || schema_ == nullptr || Prepare(sql, oids, &name, &result)) {
      const int sent = name != nullptr
                           ? PQsendQueryPrepared(connection_.conn, name->c_str(), count,
                                                 pointers.data(), lengths.data(), formats.data(), 1)
                           : PQsendQueryParams(connection_.conn, sql.c_str(), count, oids.data(),
                                               pointers.data(), lengths.data(), formats.data(), 1);
      result = Await(connection_, sent, &timedOut_);
    }
    if (timedOut_) {
      error_ = "no answer within " + std::to_string(connection_.answerWaitMs) + " ms";
      state_.clear();
      lost_ = true;
      NoteReachable(false, error_, true);
      return nullptr;
    }
    const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
      if (status == PGRES_COMMAND_OK) changed_ = std::atoll(PQcmdTuples(result));
      command_ = PQcmdStatus(result);
      answered_ = true;
      return result;
    }
    error_ = OneLine(result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(connection_.conn));
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    state_ = state != nullptr ? state : "";
    PQclear(result);
    if (PQstatus(connection_.conn) != CONNECTION_OK) {
      lost_ = true;
      NoteReachable(false, error_);
    }
    return nullptr;
  }

  // Sets *name to the statement prepared for sql with these parameter types, preparing it
  // now when new; *name stays null when the connection holds too many to add one. False
  // when preparing failed: *failure then holds the server's answer (null when none came).
  // Kept per kind of store (its schema): the same text on other tables may answer columns of
  // other types, which the server refuses for a statement prepared before.
  bool Prepare(const std::string& sql, const std::vector<Oid>& oids, const std::string** name,
               PGresult** failure) {
    std::string key = schema_;
    key += '\0';
    key.append(reinterpret_cast<const char*>(oids.data()), oids.size() * sizeof(Oid));
    key += '\0';
    key += sql;
    auto found = connection_.prepared.find(key);
    if (found != connection_.prepared.end()) {
      *name = &found->second;
      return true;
    }
    if (connection_.prepared.size() >= kMaxPreparedStatements) return true;
    std::string fresh = "s" + std::to_string(connection_.prepared.size() + 1);
    PGresult* result = Await(connection_,
                             PQsendPrepare(connection_.conn, fresh.c_str(), sql.c_str(),
                                           static_cast<int>(oids.size()), oids.data()),
                             &timedOut_);
    if (result == nullptr || PQresultStatus(result) != PGRES_COMMAND_OK) {
      *failure = result;
      return false;
    }
    PQclear(result);
    answered_ = true;  // the server is there: a loss from now on is not a stale idle socket
    *name = &connection_.prepared.emplace(std::move(key), std::move(fresh)).first->second;
    return true;
  }

  bool Command(const char* sql) {
    PGresult* result = Execute(sql, {}, {}, {});
    PQclear(result);
    return result != nullptr;
  }
  // COMMIT of a transaction in which a statement failed answers ROLLBACK.
  bool Commit() { return Command("COMMIT") && command_ == "COMMIT"; }

  const std::string& State() const { return state_; }
  // The connection went bad during the call (or an answer did not come in time); answered:
  // some statement was answered.
  bool Lost() const { return lost_; }
  bool TimedOut() const { return timedOut_; }
  bool Answered() const { return answered_; }

 private:
  ServerConnection& connection_;
  std::string name_;
  const char* schema_;
  std::vector<std::pair<std::string, std::unique_ptr<ServerStatement>>> statements_;
  std::string error_;
  std::string state_;
  std::string command_;
  int64_t changed_ = 0;
  bool lost_ = false;
  bool answered_ = false;
  bool timedOut_ = false;  // an answer did not come within the connection's bound
};

StepResult ServerStatement::Step() {
  if (result_ == nullptr) {
    result_ = db_.Execute(sql_, values_, formats_, types_, true);
    if (result_ == nullptr) return db_.State() == "23505" ? StepResult::kConstraint : StepResult::kError;
    row_ = 0;
  } else {
    ++row_;
  }
  return row_ < PQntuples(result_) ? StepResult::kRow : StepResult::kDone;
}

enum class Readiness { kReady, kMissing, kFailed };

// Points the connection at the store, making the store when it is missing and create is on.
Readiness UseStore(ServerConnection& connection, const std::string& name, const char* schema,
                   bool create) {
  const std::string schemaName = SchemaName(name);
  if (connection.store == schemaName && Made(connection.server, schemaName)) {
    return Readiness::kReady;
  }
  ServerDatabase db(connection, schemaName);
  if (!Made(connection.server, schemaName) && !create) {
    PGresult* found = db.Execute("SELECT 1 FROM pg_namespace WHERE nspname = $1", {schemaName},
                                 {0}, {kTextOid});
    if (found == nullptr) return Readiness::kFailed;
    const bool exists = PQntuples(found) > 0;
    PQclear(found);
    if (!exists) return Readiness::kMissing;
  }
  const std::string path = "SET search_path TO " + Quoted(schemaName) + ", public";
  if (!Made(connection.server, schemaName)) {
    // Case-insensitive keys use citext, kept in public so every store's tables find it.
    const std::string make = "CREATE EXTENSION IF NOT EXISTS citext SCHEMA public;"
                             "CREATE SCHEMA IF NOT EXISTS " + Quoted(schemaName) + ";" + path +
                             ";" + schema;
    for (int attempt = 1;; ++attempt) {
      bool timedOut = false;
      PGresult* result = Await(connection, PQsendQuery(connection.conn, make.c_str()), &timedOut);
      if (timedOut) {
        NoteReachable(false, "no answer within " + std::to_string(connection.answerWaitMs) + " ms", true);
        return Readiness::kFailed;
      }
      const bool ok = result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK;
      const bool race = !ok && result != nullptr &&
                        IsCreationRace(PQresultErrorField(result, PG_DIAG_SQLSTATE));
      const std::string error = OneLine(result != nullptr ? PQresultErrorMessage(result)
                                                          : PQerrorMessage(connection.conn));
      PQclear(result);
      if (ok) break;
      if (PQstatus(connection.conn) != CONNECTION_OK) {
        NoteReachable(false, error);
        return Readiness::kFailed;
      }
      if (!race || attempt >= 3) {
        PlatformLog("StoreServer", ("Error making the store " + name + ": " + error).c_str());
        return Readiness::kFailed;
      }
    }
    NoteMade(connection.server, schemaName, true);
  } else if (!db.Command(path.c_str())) {
    return Readiness::kFailed;
  }
  connection.store = schemaName;
  return Readiness::kReady;
}

}  // namespace

bool WithServerStore(const std::string& server, const std::string& name, const char* schema,
                     bool create, const DatedDatabaseWork& work) {
  if (server.empty() || name.empty() || schema == nullptr) return false;
  for (int attempt = 1;; ++attempt) {
    bool reused = false;
    std::unique_ptr<ServerConnection> connection = Borrow(server, &reused);
    if (connection == nullptr) return false;
    const Readiness readiness = UseStore(*connection, name, schema, create);
    if (readiness != Readiness::kReady) {
      if (Usable(*connection)) {
        GiveBack(std::move(connection));
      } else if (reused && attempt == 1 && !connection->broken) {
        continue;  // an idle connection the server had closed: once more on a new one
      }
      return false;
    }
    ServerDatabase db(*connection, SchemaName(name), schema);
    const bool result = work(db);
    db.ResetStatements();
    if (db.Lost()) {
      // A connection lost before anything was answered on it was an idle one the server
      // had closed (a restart): the call is made once more on a new connection.
      if (reused && attempt == 1 && !db.Answered() && !db.TimedOut()) continue;
      return false;
    }
    GiveBack(std::move(connection));
    return result;
  }
}

std::vector<std::string> ServerStoreNames(const std::string& server, const std::string& prefix) {
  std::vector<std::string> names;
  bool reused = false;
  std::unique_ptr<ServerConnection> connection = Borrow(server, &reused);
  if (connection == nullptr) return names;
  {
    ServerDatabase db(*connection, "");
    PGresult* result = db.Execute("SELECT nspname FROM pg_namespace WHERE left(nspname, length($1)) = $1",
                                  {prefix}, {0}, {kTextOid});
    if (result == nullptr) {
      db.LogError("StoreServer", "Error listing the stores");
    } else {
      for (int row = 0; row < PQntuples(result); ++row) {
        names.emplace_back(PQgetvalue(result, row, 0), static_cast<size_t>(PQgetlength(result, row, 0)));
      }
      PQclear(result);
    }
    if (db.Lost()) return names;
  }
  GiveBack(std::move(connection));
  return names;
}

void DropServerStore(const std::string& server, const std::string& name) {
  bool reused = false;
  std::unique_ptr<ServerConnection> connection = Borrow(server, &reused);
  if (connection == nullptr) return;
  const std::string schemaName = SchemaName(name);
  NoteMade(server, schemaName, false);
  {
    ServerDatabase db(*connection, schemaName);
    if (!db.Command(("DROP SCHEMA IF EXISTS " + Quoted(schemaName) + " CASCADE").c_str())) {
      db.LogError("StoreServer", "Error removing");
    }
    if (db.Lost()) return;
  }
  GiveBack(std::move(connection));
}

bool StoreServerUnreachable() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  return pool.unreachable;
}

void CloseServerConnections() {
  std::vector<std::unique_ptr<ServerConnection>> closing;  // closed after the lock is left
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  AdoptPool(pool);
  closing.swap(pool.idle);
  pool.made.clear();
  // The next call tries the server again (a hung one is then met once more, bounded).
  pool.hung = false;
}
