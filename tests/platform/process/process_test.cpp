// Starting programs: the argument vector as given, input from and output into the caller's
// files, nothing of the program's own descriptors inherited, a start failure reported, and a
// child that outlives its wait left running and reaped.
#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

// Runs the program with its output in a file of dir; the output.
std::string RunForOutput(const TempDir& dir, const std::vector<std::string>& argv,
                         ProgramResult* result) {
  const std::string path = dir.File("out");
  // Each call starts from an empty file, so several runs in one directory do not mix.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  *result = RunProgram(ProgramStart{argv, fd}, 10000);
  close(fd);
  return ReadTextFile(path);
}

TEST(ProgramStart, ArgumentsOutputAndExitCode) {
  TempDir dir;
  ProgramResult result;
  // The word after the script becomes $0, so "$@" is the four words after it. printf repeats its
  // format for each, giving "a b||$(id)|*|", with the empty argument kept and nothing expanded.
  // "err" lands in the same file because standard error goes there too.
  const std::string output = RunForOutput(
      dir, {"/bin/sh", "-c", "printf '%s|' \"$@\"; echo err >&2; exit 3", "sh", "a b", "", "$(id)", "*"},
      &result);
  EXPECT_EQ(result.end, ProgramEnd::kExited);
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(output, "a b||$(id)|*|err\n");
}

TEST(ProgramStart, InputFromTheCallersFileElseNothing) {
  TempDir dir;
  WriteTextFile(dir.File("in"), "line one\nline two\n");
  const int input = open(dir.File("in").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(input, 0);
  const std::string path = dir.File("out");
  const int output = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(output, 0);
  ProgramStart start{{"/bin/cat"}, output};
  start.inputFd = input;
  EXPECT_EQ(RunProgram(start, 10000).exitStatus, 0);
  close(input);
  EXPECT_EQ(ReadTextFile(path), "line one\nline two\n");

  ProgramResult result;
  // Without an inputFd cat meets end of input at once. The helper opens the same "out" again with
  // O_TRUNC, so the text of the first run cannot show up here.
  EXPECT_EQ(RunForOutput(dir, {"/bin/cat"}, &result), "");
  EXPECT_EQ(result.exitStatus, 0);
  close(output);
}

TEST(ProgramStart, DescriptorsOfTheProgramAreNotInherited) {
  TempDir dir;
  const int leaked = open(dir.File("held").c_str(), O_RDWR | O_CREAT, 0600);  // no O_CLOEXEC
  ASSERT_GE(leaked, 3);
  ProgramResult result;
  const std::string fd = std::to_string(leaked);
  // $$ is the shell's own process id, so the script looks into the child's descriptor table. read
  // finds end of input and leaves x empty, hence "[]".
  const std::string output = RunForOutput(
      dir, {"/bin/sh", "-c", "[ -e /proc/$$/fd/" + fd + " ] && echo open || echo closed; read x; echo \"[$x]\""},
      &result);
  // Closed only after the run: closing it earlier would give "closed" whatever the child inherits.
  close(leaked);
  EXPECT_EQ(output, "closed\n[]\n");  // standard input is /dev/null
}

TEST(ProgramStart, BareNameFoundOnPathAndStartFailure) {
  TempDir dir;
  ProgramResult result;
  EXPECT_EQ(RunForOutput(dir, {"echo", "found"}, &result), "found\n");
  EXPECT_EQ(result.end, ProgramEnd::kExited);
  result = RunProgram(ProgramStart{{dir.File("missing")}, -1}, 1000);
  EXPECT_EQ(result.end, ProgramEnd::kNotStarted);
  EXPECT_NE(result.error, 0);
  result = RunProgram(ProgramStart{{}, -1}, 1000);
  EXPECT_EQ(result.end, ProgramEnd::kNotStarted);
}

TEST(ProgramStart, ChildOutlivingItsWaitIsLeftRunningAndReaped) {
  TempDir dir;
  ManualClock clock;
  InstallClock(&clock);
  std::atomic<bool> done{false};
  ProgramResult result;
  std::thread waiter([&] {
    result = RunProgram(ProgramStart{{"/bin/sh", "-c", "sleep 1; touch " + dir.File("finished")}, -1},
                        300000);
    done = true;
  });
  // The wait runs on the installed clock: three steps of 100000 ms use up the limit of 300000 in
  // some 60 ms of real time, long before the child's sleep of one second ends.
  while (!done) {
    clock.AdvanceMs(100000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  waiter.join();
  InstallClock(nullptr);
  EXPECT_EQ(result.end, ProgramEnd::kStillRunning);
  ASSERT_GT(result.pid, 0);
  EXPECT_EQ(kill(result.pid, 0), 0);  // still there
  EXPECT_TRUE(WaitUntil(10000, [&] { return access(dir.File("finished").c_str(), F_OK) == 0; }));
  // Signal 0 also succeeds on a zombie, so this check fails only once the child has been reaped.
  EXPECT_TRUE(WaitUntil(10000, [&] { return kill(result.pid, 0) != 0; }));  // no zombie left
}

TEST(ProgramStart, SplitCommandLine) {
  const struct {
    const char* line;
    std::vector<std::string> words;
    std::vector<bool> quoted;
  } cases[] = {
      {"  prog  a\tb  ", {"prog", "a", "b"}, {false, false, false}},
      {"prog \"two words\" x\"y z\"", {"prog", "two words", "xy z"}, {false, true, true}},
      {"prog \"\" \"say \\\"hi\\\"\"", {"prog", "", "say \"hi\""}, {false, true, true}},
      {"C:\\dir\\prog.exe \"a\\\\b\"", {"C:\\dir\\prog.exe", "a\\b"}, {false, true}},
      {"prog \"unclosed quote", {"prog", "unclosed quote"}, {false, true}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> words;
    std::vector<bool> quoted;
    for (const CommandWord& word : SplitCommandLine(c.line)) {
      words.push_back(word.text);
      quoted.push_back(word.quoted);
    }
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(quoted, c.quoted);
  }
}

}  // namespace
