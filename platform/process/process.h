// Programs the gateway starts (2-way command programs, the MMS encoder, helper tools):
// started with posix_spawn from an argument vector, never through a shell, waited for with a
// limit on the clock seam, and reaped in the background when they outlive that limit.
//
// Subtle: a child still running at its limit is left running, never killed (the caller
// judges by its output so far); the reaper waits for it, so it never stays a zombie. Every
// descriptor of the program above the three standard ones is closed in the child at spawn,
// so no listening socket, lock or queue file leaks into it, even one opened without
// O_CLOEXEC.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What to start.
struct ProgramStart {
  // argv[0] is the program: a name holding "/" is used as given, a bare name is looked up on
  // PATH. Each entry is exactly one argument.
  std::vector<std::string> argv;
  // Standard output and standard error of the child (dup'ed for the child only); -1 sends
  // both to /dev/null.
  int outputFd = -1;
  // Standard input of the child (dup'ed for the child only); -1 reads /dev/null.
  int inputFd = -1;
};

// Where a program runs, when not as the program itself does.
struct ProgramPlace {
  // The child's environment, "NAME=value" each; empty: the program's own.
  std::vector<std::string> environment;
  // The child's current folder; empty: the program's.
  std::string workingDirectory;
};

enum class ProgramEnd {
  kNotStarted,    // spawn failed (error tells why)
  kExited,        // ended within the limit
  kStillRunning,  // the limit passed or a stop was requested: left running, reaped later
};

struct ProgramResult {
  ProgramEnd end = ProgramEnd::kNotStarted;
  int exitStatus = -1;  // kExited: the exit code, or 128 + the signal that ended it
  pid_t pid = -1;
  int error = 0;        // kNotStarted: the errno of the spawn
};

// Starts the program and waits at most waitMs on the installed clock (a wait of a second or
// more also ends when a stop is requested).
ProgramResult RunProgram(const ProgramStart& start, uint32_t waitMs);
// The same in its own environment and folder. A wait of 0 starts it and returns at once
// (kStillRunning with its pid): a long-lived child the caller stops with a signal.
ProgramResult RunProgram(const ProgramStart& start, uint32_t waitMs, const ProgramPlace& place);

// One word of a command line.
struct CommandWord {
  std::string text;
  bool quoted = false;  // the word had double quotes (an empty quoted word is still a word)
};

// Splits a configured command line into words before anything is filled into it: blanks and
// tabs separate words; double quotes group a word and are removed; inside quotes \" is a
// quote and \\ a backslash; elsewhere a backslash is an ordinary character (paths).
std::vector<CommandWord> SplitCommandLine(std::string_view line);
