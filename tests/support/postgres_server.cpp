/*
 * Gives a test process its own throwaway PostgreSQL server and cuts it off, hangs it or brings it
 * back on request. Shared makes the one server through Initialize, which builds a data folder,
 * picks a port and calls Start; NewDatabase then hands out connection strings to it. The running
 * and frozen flags record the outage a test made, and Restore and the destructor act on them. A
 * test environment registered before main starts the server early when the environment variable
 * asks for it.
 */
#include "tests/support/postgres_server.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "tests/support/test_ports.h"

namespace {

constexpr const char* kBinFolder = "/usr/lib/postgresql/15/bin/";
constexpr const char* kServerUser = "nobody";

// Shared fills this text through Initialize and Why reads it. As a function's static it exists
// from its first use, whatever the order of static initialization.
std::string& WhyText() {
  static std::string why;
  return why;
}

// For statements that return no rows: a SELECT ends with another status and would count as failed.
// PQclear accepts null.
bool Execute(PGconn* conn, const std::string& sql) {
  PGresult* result = PQexec(conn, sql.c_str());
  const bool ok = result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  return ok;
}

// The server's processes: the postmaster (first line of postmaster.pid) and its children.
std::vector<pid_t> ServerProcesses(const std::string& data) {
  std::vector<pid_t> pids;
  std::ifstream pidFile(data + "/postmaster.pid");
  long postmaster = 0;
  // No pid file, or no positive number in it, means no server to signal, so the list stays empty.
  if (!(pidFile >> postmaster) || postmaster <= 0) return pids;
  pids.push_back(static_cast<pid_t>(postmaster));
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the command may hold blanks and parentheses.
    const size_t close = line.rfind(')');
    // A process that ended since the listing leaves an empty line, which is skipped here.
    // Otherwise the scan starts after the last parenthesis: "812 (postgres) S 700 ..." gives state
    // S and parent 700, so 812 is listed when the postmaster is 700.
    if (close == std::string::npos) continue;
    long parent = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == postmaster) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return pids;
}

// True when every process listed got the signal or has ended meanwhile (a backend whose
// client went may end between the look at /proc and the signal; it needs no signal).
bool SignalAll(const std::vector<pid_t>& pids, int signal) {
  // An empty list counts as failure: nothing was signalled.
  bool all = !pids.empty();
  // kill stands before "&& all" so that one failure does not keep the remaining processes from
  // getting the signal.
  for (pid_t pid : pids) all = (kill(pid, signal) == 0 || errno == ESRCH) && all;
  return all;
}

}  // namespace

// One attempt per process: after a failure each later call returns null at once and does not
// repeat the slow setup.
PostgresServer* PostgresServer::Shared() {
  static std::unique_ptr<PostgresServer> server;
  static bool tried = false;
  if (!tried) {
    tried = true;
    std::unique_ptr<PostgresServer> fresh(new PostgresServer);
    if (fresh->Initialize(&WhyText())) server = std::move(fresh);
  }
  return server.get();
}

const std::string& PostgresServer::Why() { return WhyText(); }

// The command goes through the shell, so arguments holding blanks need their own quotes. As root,
// setpriv drops the rights for the command alone; the shell has opened the log before that.
bool PostgresServer::RunAsServerUser(const std::string& command) const {
  std::string line = command + " >>" + folder_ + "/commands.log 2>&1";
  if (geteuid() == 0) {
    line = std::string("setpriv --reuid=") + kServerUser + " --regid=nogroup --clear-groups " + line;
  }
  return std::system(line.c_str()) == 0;
}

bool PostgresServer::Initialize(std::string* why) {
  if (access((std::string(kBinFolder) + "initdb").c_str(), X_OK) != 0) {
    *why = std::string("PostgreSQL is not installed (no ") + kBinFolder + "initdb)";
    return false;
  }
  char pattern[] = "/tmp/sarvo-postgres.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *why = "cannot make a temporary folder";
    return false;
  }
  folder_ = pattern;
  // Until this point owner_ is 0, which getpid never returns, so the destructor leaves an object
  // without a folder alone.
  owner_ = getpid();
  // mkdtemp makes the folder accessible to its owner alone, so initdb, run as the server user,
  // could not write there without this.
  if (geteuid() == 0 && std::system(("chown nobody:nogroup " + folder_).c_str()) != 0) {
    *why = "cannot hand the folder to " + std::string(kServerUser);
    return false;
  }
  if (!RunAsServerUser(std::string(kBinFolder) + "initdb -D " + folder_ +
                       "/data -U postgres -A trust -E SQL_ASCII --locale=C --no-sync")) {
    *why = "initdb failed (see " + folder_ + "/commands.log)";
    return false;
  }
  port_ = FindFreePort();
  if (port_ == 0 || !Start()) {
    *why = "the server did not start (see " + folder_ + "/commands.log and " + folder_ + "/server.log)";
    return false;
  }
  return true;
}

bool PostgresServer::Start() {
  // With -w, pg_ctl returns once the server is ready or the 60 s are over, so true means that
  // clients can connect. The port comes from port_ at every start, which keeps connection strings
  // handed out earlier valid.
  running_ = RunAsServerUser(std::string(kBinFolder) + "pg_ctl -D " + folder_ + "/data -l " +
                             folder_ + "/server.log -w -t 60 -o \"-p " + std::to_string(port_) +
                             " -k " + folder_ +
                             " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200\" start");
  return running_;
}

bool PostgresServer::Stop() {
  const bool stopped = RunAsServerUser(std::string(kBinFolder) + "pg_ctl -D " + folder_ +
                                       "/data -m fast -w -t 60 stop");
  // After a failed stop the flag stays true, so the destructor still tries to end the server.
  if (stopped) running_ = false;
  return stopped;
}

bool PostgresServer::Freeze() {
  // The postmaster first, so it starts no process that would escape; its children are looked
  // for once it is stopped.
  const std::vector<pid_t> postmaster = ServerProcesses(folder_ + "/data");
  // The kernel still completes connections to the stopped postmaster's listening socket, which is
  // why clients connect and then wait.
  frozen_ = !postmaster.empty() && kill(postmaster.front(), SIGSTOP) == 0 &&
            SignalAll(ServerProcesses(folder_ + "/data"), SIGSTOP);
  return frozen_;
}

bool PostgresServer::Thaw() {
  const bool thawed = SignalAll(ServerProcesses(folder_ + "/data"), SIGCONT);
  if (thawed) frozen_ = false;
  return thawed;
}

void PostgresServer::Restore() {
  // Freeze leaves running_ true, so a frozen server is thawed and not started a second time.
  if (frozen_) Thaw();
  if (!running_) Start();
}

PostgresServer::~PostgresServer() {
  // A forked child inherits this object and may run the destructor at its exit; the parent still
  // needs the server and the folder.
  if (getpid() != owner_) return;
  // Stopped processes would not act on the shutdown request until they are continued, so thawing
  // comes first.
  if (frozen_) Thaw();
  if (running_) {
    RunAsServerUser(std::string(kBinFolder) + "pg_ctl -D " + folder_ + "/data -m immediate -w stop");
  }
  // The error_code form does not throw on a file system error, which would end the program if it
  // left a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string PostgresServer::ConnectionString(const std::string& database) const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=" + database;
}

std::string PostgresServer::NewDatabase() {
  // The counter moves on even when creation fails, so a name is not tried twice: stores1, then
  // stores2.
  const std::string name = "stores" + std::to_string(++databases_);
  PGconn* conn = PQconnectdb(ConnectionString("postgres").c_str());
  const bool made = PQstatus(conn) == CONNECTION_OK && Execute(conn, "CREATE DATABASE " + name);
  // libpq needs PQfinish for a failed connection too, or its memory leaks.
  PQfinish(conn);
  return made ? ConnectionString(name) : "";
}

namespace {

bool StoreServerWanted() {
  const char* wanted = getenv("SARVO_TEST_STORE_SERVER");
  return wanted != nullptr && std::string(wanted) == "1";
}

// Skips every test of the program, with the reason, when the server is wanted and cannot
// start; starts it once for the whole program otherwise.
class StoreServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!StoreServerWanted()) return;
    if (PostgresServer::Shared() == nullptr) {
      GTEST_SKIP() << "PostgreSQL could not start for the store server tests: "
                   << PostgresServer::Why();
    }
  }
};

// Runs during static initialization, before main can start the tests. GoogleTest takes ownership
// of the environment and deletes it.
const bool registered = [] {
  ::testing::AddGlobalTestEnvironment(new StoreServerEnvironment);
  return true;
}();

}  // namespace

int ServerTableRows(const std::string& server, const std::string& store, const std::string& table) {
  PGconn* conn = PQconnectdb(server.c_str());
  int rows = -1;
  if (PQstatus(conn) == CONNECTION_OK) {
    // The quoted store name keeps its case, while the server folds the unquoted table name to
    // lower case. A missing table leaves -1, an empty one gives 0.
    const std::string sql = "SELECT count(*) FROM \"" + store + "\"." + table;
    PGresult* result = PQexec(conn, sql.c_str());
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1) {
      rows = std::atoi(PQgetvalue(result, 0, 0));
    }
    PQclear(result);
  }
  PQfinish(conn);
  return rows;
}

std::string StoreServerForTest() {
  (void)registered;
  if (!StoreServerWanted()) return "";
  PostgresServer* server = PostgresServer::Shared();
  return server != nullptr ? server->NewDatabase() : "";
}
