// The data folders of both programs. The program data folder is SARVO_DATA_DIR (else
// ./data under the working directory), made absolute at the first call and created when
// missing; private data and logs live under it unless overridden.
//
// Subtle: the first answer is remembered for the process's life, except that a test may
// call ResetDataDirectoriesForTest after changing the environment.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

std::mutex g_directoriesLock;
std::string g_programData;
std::string g_privateData;
// Advanced under the lock by every reset: each thread keeps the folders it last read and
// takes the lock again only after one. A message's handling asks for them about ten times,
// from every web thread and link at once.
std::atomic<uint64_t> g_directoriesGeneration{1};

struct SeenDirectories {
  uint64_t generation = 0;
  std::string programData;
  std::string privateData;
};
thread_local SeenDirectories t_seen;

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string MakeAbsolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

void CopyOut(const std::string& path, char* buffer) {
  const size_t n = std::min<size_t>(path.size(), kQuillonPathSize - 1);
  std::memcpy(buffer, path.data(), n);
  buffer[n] = '\0';
}

void EnsureResolved() {
  if (!g_programData.empty()) return;
  const char* env = getenv("SARVO_DATA_DIR");
  std::string data = (env != nullptr && *env != '\0') ? env : "data";
  g_programData = WithSlash(MakeAbsolute(data));
  MakeFoldersAbove(g_programData);
  const char* privateEnv = getenv("SARVO_PRIVATE_DIR");
  g_privateData = (privateEnv != nullptr && *privateEnv != '\0')
                      ? WithSlash(MakeAbsolute(privateEnv))
                      : g_programData + "PRIVATE/";
  MakeFoldersAbove(g_privateData);
}

// The folders as this thread last read them, read again after a reset.
const SeenDirectories& Seen() {
  if (t_seen.generation != g_directoriesGeneration.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(g_directoriesLock);
    EnsureResolved();
    t_seen.programData = g_programData;
    t_seen.privateData = g_privateData;
    t_seen.generation = g_directoriesGeneration.load(std::memory_order_relaxed);
  }
  return t_seen;
}

}  // namespace

std::string ProgramDataDirectory() { return Seen().programData; }

std::string PrivateDataDirectory() { return Seen().privateData; }

std::string LogDirectory() {
  const std::string folder = ProgramDataDirectory() + "LOGS/";
  MakeFoldersAbove(folder);
  return folder;
}

void ResetDataDirectoriesForTest() {
  std::lock_guard<std::mutex> hold(g_directoriesLock);
  g_programData.clear();
  g_privateData.clear();
  g_directoriesGeneration.fetch_add(1, std::memory_order_release);
}

std::string RealProgramDirectory() {
  const char* env = getenv("SARVO_PROGRAM_DIR");
  if (env != nullptr && *env != '\0') return WithSlash(MakeAbsolute(env));
  // The program's own file never moves while it runs: read its link once.
  static const std::string folder = [] {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return std::string("./");
    path[n] = '\0';
    const std::string exe(path);
    return exe.substr(0, exe.rfind('/') + 1);
  }();
  return folder;
}

extern "C" {

void GetProgramDataDirectory(char* buffer) { CopyOut(ProgramDataDirectory(), buffer); }
void GetPrivateDataDirectory(char* buffer) { CopyOut(PrivateDataDirectory(), buffer); }
void GetRealProgramDirectory(char* buffer) { CopyOut(RealProgramDirectory(), buffer); }
void GetLogDirectory(char* buffer) { CopyOut(LogDirectory(), buffer); }
void GetDebugLogDirectory(char* buffer) { CopyOut(LogDirectory(), buffer); }
void GetORLIXLogDirectory(char* buffer) { CopyOut(LogDirectory(), buffer); }
void GetORLIXDebugLogDirectory(char* buffer) { CopyOut(LogDirectory(), buffer); }

}  // extern "C"
