// Starting programs with posix_spawn, the bounded wait and the reaper of children that
// outlive it.
//
// Subtle: the wait polls waitpid with short real sleeps while reading the time through the
// clock seam, so a test's manual clock decides when the limit passes, and a real child still
// gets noticed within milliseconds of its end.
#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/clock/clock.h"

extern char** environ;

namespace {

constexpr int64_t kLongestPollNs = 5'000'000;

// Waits for the child in a thread of its own; the thread ends when the child does.
void HandToReaper(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The spawn's file actions: stdin from the input (or /dev/null), stdout and stderr to the
// output (or /dev/null), everything above them closed.
bool PrepareFileActions(const ProgramStart& start, const ProgramPlace& place, posix_spawn_file_actions_t* actions) {
  if (posix_spawn_file_actions_init(actions) != 0) return false;
  if (start.inputFd >= 0) {
    posix_spawn_file_actions_adddup2(actions, start.inputFd, 0);
  } else {
    posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (start.outputFd >= 0) {
    posix_spawn_file_actions_adddup2(actions, start.outputFd, 1);
    posix_spawn_file_actions_adddup2(actions, start.outputFd, 2);
  } else {
    posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(actions, 1, 2);
  }
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  if (!place.workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(actions, place.workingDirectory.c_str());
  return true;
}

// The child starts with no signal blocked and the usual dispositions of the signals the
// program handles or ignores itself.
void PrepareAttributes(posix_spawnattr_t* attributes) {
  posix_spawnattr_init(attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signalNumber : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, signalNumber);
  }
  posix_spawnattr_setsigdefault(attributes, &defaults);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

ProgramResult RunProgram(const ProgramStart& start, uint32_t waitMs) { return RunProgram(start, waitMs, ProgramPlace{}); }

ProgramResult RunProgram(const ProgramStart& start, uint32_t waitMs, const ProgramPlace& place) {
  ProgramResult result;
  if (start.argv.empty() || start.argv[0].empty()) {
    result.error = ENOENT;
    return result;
  }
  std::vector<char*> argv;
  argv.reserve(start.argv.size() + 1);
  for (const std::string& argument : start.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (!PrepareFileActions(start, place, &actions)) {
    result.error = ENOMEM;
    return result;
  }
  std::vector<char*> environment;
  for (const std::string& variable : place.environment) environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  char** childEnvironment = place.environment.empty() ? environ : environment.data();
  posix_spawnattr_t attributes;
  PrepareAttributes(&attributes);
  pid_t pid = -1;
  const bool bare = start.argv[0].find('/') == std::string::npos;
  const int spawned = bare ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), childEnvironment)
                           : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), childEnvironment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    result.error = spawned;
    return result;
  }
  result.pid = pid;

  Clock& clock = CurrentClock();
  const int64_t deadline = clock.MonotonicNs() + static_cast<int64_t>(waitMs) * 1'000'000;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      result.end = ProgramEnd::kExited;
      result.exitStatus = ExitCodeOf(status);
      return result;
    }
    if (ended < 0 && errno != EINTR) {  // reaped elsewhere: it has ended
      result.end = ProgramEnd::kExited;
      return result;
    }
    const int64_t now = clock.MonotonicNs();
    if (now >= deadline || (waitMs >= 1000 && SleepStopRequested())) {
      result.end = ProgramEnd::kStillRunning;
      HandToReaper(pid);
      return result;
    }
    const int64_t slice = std::min({clock.PollSliceNs(), kLongestPollNs, deadline - now});
    std::this_thread::sleep_for(std::chrono::nanoseconds(slice));
  }
}

std::vector<CommandWord> SplitCommandLine(std::string_view line) {
  std::vector<CommandWord> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size()) break;
    CommandWord word;
    bool inQuotes = false;
    while (at < line.size() && (inQuotes || (line[at] != ' ' && line[at] != '\t'))) {
      const char c = line[at];
      if (c == '"') {
        inQuotes = !inQuotes;
        word.quoted = true;
        ++at;
      } else if (inQuotes && c == '\\' && at + 1 < line.size() &&
                 (line[at + 1] == '"' || line[at + 1] == '\\')) {
        word.text.push_back(line[at + 1]);
        at += 2;
      } else {
        word.text.push_back(c);
        ++at;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}
