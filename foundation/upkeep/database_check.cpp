// The check of the tracking databases: each is tested through the SQL module, and a damaged
// one is renamed aside and rebuilt at its path from a dump made by the sqlite3 shell.
//
// Subtle: our stores run SQLite in WAL mode, so the damaged file's "-wal" and "-shm" go
// aside with it (the dump then sees the whole damaged database, and no stale log is applied
// to the rebuilt one), and the store's cached connections are closed before the rename.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/upkeep/housekeeping.h"
#include "foundation/settings/modules/library_binding.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr uint32_t kShellWaitMs = 300000;

// The program folder's sqlite3, else the first one on the PATH; "" when there is none.
std::string LocateSqliteShell() {
  const std::string local = RealProgramDirectory() + "sqlite3";
  if (access(local.c_str(), X_OK) == 0) return local;
  const char* path = getenv("PATH");
  if (path == nullptr) return "";
  const std::string folders(path);
  size_t start = 0;
  for (;;) {
    const size_t end = folders.find(':', start);
    const std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
    if (!folder.empty() && access((folder + "/sqlite3").c_str(), X_OK) == 0) {
      return folder + "/sqlite3";
    }
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

std::string QuotedCommandWord(const std::string& path) {
  return path.find(' ') != std::string::npos ? "\"" + path + "\"" : path;
}

// Runs the sqlite3 shell with its arguments as separate words (never through a command
// shell), standard input from inputPath and standard output and error to outputPath (an
// empty path: /dev/null). A shell still running after its wait is left to finish.
void RunShell(const std::string& shell, std::vector<std::string> arguments,
              const std::string& inputPath, const std::string& outputPath) {
  ProgramStart start;
  start.argv = {shell};
  start.argv.insert(start.argv.end(), arguments.begin(), arguments.end());
  UniqueFd input;
  UniqueFd output;
  if (!inputPath.empty()) {
    input.Reset(open(inputPath.c_str(), O_RDONLY | O_CLOEXEC));
    start.inputFd = input.Get();
  }
  if (!outputPath.empty()) {
    output.Reset(open(outputPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    start.outputFd = output.Get();
  }
  const ProgramResult result = RunProgram(start, kShellWaitMs);
  if (result.end == ProgramEnd::kNotStarted) {
    WriteDebugLogF("CheckDatabaseIntegrity", "Error %d starting %s", result.error, shell.c_str());
  }
}

void RenameAside(const std::string& from, const std::string& to) {
  rename(from.c_str(), to.c_str());
}

}  // namespace

bool RebuildDatabase(const std::string& path) {
  WriteDebugLog("DatabaseIsCorrupt", path.c_str());
  LocalTime now;
  GetLocalTime(&now);
  char stamp[40];
  snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d.damaged", now.year, now.month, now.day,
           now.hour, now.minute, now.second);
  const std::string damaged = path + stamp;
  CloseDatedDatabases();
  RenameAside(path, damaged);
  RenameAside(path + "-wal", damaged + "-wal");
  RenameAside(path + "-shm", damaged + "-shm");

  const std::string dump = path + ".tmp";
  {
    SharedFile file;
    if (CreateAlwaysFile(dump, &file) != FileStatus::kOk || file.Close() != FileStatus::kOk) {
      WriteDebugLogF("DatabaseIsCorrupt", "Cannot create %s", dump.c_str());
      return true;
    }
  }
  const std::string shell = LocateSqliteShell();
  if (shell.empty()) {
    unlink(dump.c_str());
    WriteDebugLog("DatabaseIsCorrupt", "sqlite3 not found");
    return false;
  }
  const std::string commandLine = QuotedCommandWord(shell) + " " + QuotedCommandWord(damaged) + " .dump";
  WriteDebugLog("DatabaseIsCorrupt", commandLine.c_str());
  RunShell(shell, {damaged, ".dump"}, "", dump);
  if (access(dump.c_str(), R_OK) == 0) {
    RunShell(shell, {path}, dump, "");
    unlink(dump.c_str());
  }
  return true;
}

void CheckDatabaseIntegrity(bool todayOnly) {
  if (BindSqlLibrary() == nullptr) return;
  using TestDatabase = int (*)(const char*);
  const auto test = ModuleEntryAs<TestDatabase>(BoundModule::kVeldra, "sqlTestDatabaseOK");
  if (test == nullptr) return;

  const std::string tracking = GetMessageIdTrackingDir();
  std::vector<std::string> folders{tracking};
  std::vector<FolderEntry> entries;
  if (FindFiles(tracking + "*", &entries)) {
    for (const FolderEntry& entry : entries) {
      if (entry.isDirectory && entry.name != "." && entry.name != "..") {
        folders.push_back(tracking + entry.name + "/");
      }
    }
  }
  LocalTime today;
  GetLocalTime(&today);
  char todayName[20];
  snprintf(todayName, sizeof(todayName), "%04u%02u%02u.DB", today.year, today.month, today.day);

  for (const std::string& folder : folders) {
    std::vector<std::string> databases;
    if (todayOnly) {
      if (PathExists(folder + todayName)) databases.push_back(folder + todayName);
    } else if (FindFiles(folder + "*.DB", &entries)) {
      for (const FolderEntry& entry : entries) {
        if (!entry.isDirectory) databases.push_back(folder + entry.name);
      }
    }
    for (const std::string& path : databases) {
      if (GetShutdownFlag() != 0) return;
      WriteDebugLog("CheckDatabaseIntegrity", path.c_str());
      if (test(path.c_str()) != 0) continue;
      if (!RebuildDatabase(path)) return;
    }
  }
}
