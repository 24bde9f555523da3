// A PostgreSQL server of the test program's own (Debian's initdb and pg_ctl), in a temporary
// folder, listening on a free loopback port and a socket in that folder; started at the
// first use in a process and stopped when the process ends. Started as "nobody" when the
// tests run as root, since the server refuses to run as root.
//
// Subtle: every test gets a database of its own (NewDatabase), so tests that share the server
// never see each other's stores, in any order.
#pragma once

#include <string>

class PostgresServer {
 public:
  // The process's server, started at the first call; null when it cannot start (Why tells).
  static PostgresServer* Shared();
  // Why the server could not start.
  static const std::string& Why();

  // A new empty database; its libpq connection string ("" when it could not be made).
  std::string NewDatabase();
  // Stops the server at once, cutting every connection; Start brings it back on the same
  // port with the same data.
  bool Stop();
  bool Start();
  // Stops (SIGSTOP) every process of the server, so it accepts connections and never
  // answers, as a hung server does; Thaw (SIGCONT) lets it go on. The destructor thaws it.
  bool Freeze();
  bool Thaw();
  // Ends whatever outage a test made (also one a failed test left): thawed and running.
  void Restore();

  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

 private:
  PostgresServer() = default;
  bool Initialize(std::string* why);
  bool RunAsServerUser(const std::string& command) const;
  std::string ConnectionString(const std::string& database) const;

  std::string folder_;
  unsigned port_ = 0;
  int owner_ = 0;  // the process that started it (a forked child never stops it)
  bool running_ = false;
  bool frozen_ = false;
  unsigned databases_ = 0;
};

// Rows of a store's table on the server, -1 when they cannot be counted.
int ServerTableRows(const std::string& server, const std::string& store, const std::string& table);

// For test programs that run the store tests on the server too: the connection string of a
// new database when the environment asks for the store server (SARVO_TEST_STORE_SERVER=1),
// else "". The tests of such a program are skipped, with the reason, when the server cannot
// start.
std::string StoreServerForTest();
