// test-labels: crash
// The crash filter: a fault in a worker ends the process with status 177 after one report
// in EXCEPT.LOG (and a debug line); later faults write nothing more.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/base/crash_filter.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/thread_frame.h"
#include "foundation/base/thread_table.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/thread/thread.h"
#include "tests/support/posix_regex.h"
#include "tests/support/test_support.h"

// Under the sanitizers the crash filter, not the sanitizer, must meet the fault: the
// sanitizer keeps its hands off SIGSEGV and SIGABRT, and the faulting store is not checked.
extern "C" const char* __asan_default_options() { return "handle_segv=0:handle_abort=0"; }

namespace {

volatile uintptr_t g_nullAddress = 0;

__attribute__((no_sanitize("address", "undefined"))) void DereferenceNull(void*) {
  ThreadFrame frame("ThreadCrashTest");
  *reinterpret_cast<volatile int*>(g_nullAddress) = 1;
}

void ThrowUncaught(void*) {
  ThreadFrame frame("ThreadCrashTest");
  throw std::runtime_error("nobody catches this");
}

// The body of a death test's child: start the worker, then wait for the handler to end the
// process. Exit code 1 means the fault never ended it.
void RunWorkerAndWait(void (*worker)(void*)) {
  if (!BeginThread(worker, nullptr)) _exit(2);
  for (int i = 0; i < 1000; ++i) usleep(10000);
  _exit(1);
}

std::string EnglishDate(time_t when) {
  static const char* const kMonths[] = {"January", "February", "March",     "April",
                                        "May",     "June",     "July",      "August",
                                        "September", "October", "November", "December"};
  tm local{};
  localtime_r(&when, &local);
  return std::string(kMonths[local.tm_mon]) + " " + std::to_string(local.tm_mday) + ", " +
         std::to_string(local.tm_year + 1900);
}

std::string EnglishTime(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  char text[16];
  snprintf(text, sizeof(text), "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    ResetCrashHandlerForTest();
    ResetDebugLogForTest();
    ClearThreadTable();
  }
  void TearDown() override {
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
    ClearThreadTable();
  }
  std::string ExceptLog() const { return ReadTextFile(dir_.File("PRIVATE/EXCEPT.LOG")); }

  TempDir dir_;
};

TEST_F(Crash, NullDereferenceInWorkerWritesReportAndExits177) {
  auto options = std::make_shared<GatewayOptions>();
  options->debug = true;
  PublishGatewayOptions(options);
  // Three slots taken by this thread, so the worker's number (4) is its own, not ours.
  for (int i = 0; i < 3; ++i) AssignThreadNumber("ThreadTestMain");
  const time_t before = time(nullptr);

  EXPECT_EXIT(
      {
        WriteDebugLog("main", "before the fault");
        RunWorkerAndWait(DereferenceNull);
      },
      ::testing::ExitedWithCode(177), "");

  const time_t after = time(nullptr);
  const std::string report = ExceptLog();
  std::vector<std::string> match;
  ASSERT_TRUE(RegexMatch(
      report,
      "Exception occurred in thread #4\r\n"
      "Thread Description:  ThreadCrashTest\r\n"
      "([A-Z][a-z]+ [0-9]{1,2}, [0-9]{4}) @ (([01][0-9]|2[0-3]):[0-5][0-9])\r\n"
      "-------\r\n",
      &match))
      << report;
  const std::string date = match[0];
  EXPECT_TRUE(date == EnglishDate(before) || date == EnglishDate(after)) << date;
  const std::string clock = match[1];
  EXPECT_TRUE(clock == EnglishTime(before) || clock == EnglishTime(after)) << clock;

  const std::string log = ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG"));
  EXPECT_TRUE(RegexSearch(log,
                          "[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} \\[4\\] UnhandledExceptionFilter:  "
                          "Exception occurred in thread #4\r\n$"))
      << log;
}

TEST_F(Crash, UncaughtExceptionEndsTheSameWay) {
  EXPECT_EXIT(RunWorkerAndWait(ThrowUncaught), ::testing::ExitedWithCode(177), "");
  const std::string report = ExceptLog();
  EXPECT_EQ(report.find("Exception occurred in thread #1\r\nThread Description:  ThreadCrashTest\r\n"), 0u)
      << report;
}

TEST_F(Crash, SecondFaultInTheSameRunAppendsNothing) {
  EXPECT_EXIT(
      {
        // A first fault's report, written by the handler's own report step (it returns here
        // instead of ending the process); then a real fault in a worker.
        if (!WriteCrashReport() || WriteCrashReport()) _exit(3);
        RunWorkerAndWait(DereferenceNull);
      },
      ::testing::ExitedWithCode(177), "");
  const std::string report = ExceptLog();
  // Only the first report: this thread has no slot, so number 0 and no description.
  EXPECT_EQ(report.find("Exception occurred in thread #0\r\nThread Description:  \r\n"), 0u) << report;
  EXPECT_EQ(report.find("Exception occurred", 1), std::string::npos) << report;
  EXPECT_EQ(report.find("ThreadCrashTest"), std::string::npos) << report;
}

}  // namespace
