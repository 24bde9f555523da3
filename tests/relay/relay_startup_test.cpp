#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <string>

#include "foundation/state/gateway_state.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/state/stop_signals.h"
#include "platform/clock/clock.h"
#include "relay/foundation/relay_main.h"
#include "tests/support/test_support.h"

namespace {

std::string Captured(FILE* file) {
  std::string text;
  rewind(file);
  for (int c; (c = fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(RelayStartup, RestartTriggerFiresOnlyOnALargerValue) {
  struct Case {
    const char* start;
    const char* current;
    bool fires;
  };
  const Case cases[] = {
      {"2", "3", true},  {"2", "2", false}, {"3", "2", false},  {"a", "B", true},
      {"b", "B", false}, {"", "1", true},   {"", "", false},    {"2", "10", false},
  };
  for (const Case& c : cases) EXPECT_EQ(RestartTriggerFired(c.start, c.current), c.fires) << c.start << " " << c.current;
}

TEST(RelayStartup, CommandLineHelpAndUnknownArguments) {
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  char program[] = "orlix";
  char help[] = "--help";
  char other[] = "--frobnicate";
  char* helpArgs[] = {program, help};
  RelayCommandLine result = ObeyRelayCommandLine(2, helpArgs, out, err);
  EXPECT_FALSE(result.run);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(Captured(out).find("Usage: orlix"), std::string::npos);

  char* otherArgs[] = {program, other};
  result = ObeyRelayCommandLine(2, otherArgs, out, err);
  EXPECT_FALSE(result.run);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(Captured(err).find("unknown argument \"--frobnicate\""), std::string::npos);

  char* none[] = {program};
  EXPECT_TRUE(ObeyRelayCommandLine(1, none, out, err).run);
  fclose(out);
  fclose(err);
}

TEST(RelayStartup, StopFlagOrStopByteEndTheWaitsAndTheLoop) {
  unsigned char block[512] = {};
  g_Gateway.sharedBlock = block;
  InstallSleepStopCheck();
  EXPECT_FALSE(RelayStopRequested());
  block[kShmStopRequest] = 1;
  EXPECT_TRUE(RelayStopRequested());
  // With a stop asked for, neither the wait nor the loop takes a step.
  SleepWithShutdownCheck(2);
  RunRelayMainLoop();
  block[kShmStopRequest] = 0;
  SetShutdownFlag();
  EXPECT_TRUE(RelayStopRequested());
  SleepWithShutdownCheck(0);
  RunRelayMainLoop();
  g_Gateway.sharedBlock = nullptr;
  g_Gateway.stopFlag = 0;
}

// The manual milliseconds a wait took: the clock moves in 100 ms steps until the wait is over.
int64_t ManualMsOf(ManualClock& clock, unsigned seconds) {
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    SleepWithShutdownCheck(seconds);
    done = true;
  });
  int64_t advanced = 0;
  while (!done) {
    clock.AdvanceMs(100);
    advanced += 100;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waiter.join();
  return advanced;
}

TEST(RelayStartup, ShutdownAwareSleepTakesOneSecondMoreThanAsked) {
  ManualClock clock;
  InstallClock(&clock);
  g_Gateway.stopFlag = 0;
  InstallSleepStopCheck();
  // Without the flag: n + 1 one-second steps of the clock at least.
  EXPECT_GE(ManualMsOf(clock, 0), 1000);
  EXPECT_GE(ManualMsOf(clock, 2), 3000);
  // With it: back at once, the clock not moved at all.
  SetShutdownFlag();
  const int64_t before = MonotonicMs();
  SleepWithShutdownCheck(2);
  SleepWithShutdownCheck(0);
  EXPECT_EQ(MonotonicMs(), before);
  g_Gateway.stopFlag = 0;
  InstallClock(nullptr);
}

TEST(RelayStartup, StartLineNamesOnlyTheOpenPorts) {
  RelayListeners& ports = RelayListenerPorts();
  EXPECT_EQ(RelayStartedLine(), "SarvoSMS ORLIX v2015.02.12 service started.");
  ports.web = 8080;
  ports.smtp = 2525;
  EXPECT_EQ(RelayStartedLine(),
            "SarvoSMS ORLIX v2015.02.12 service started.  Using web port 8080.  Using SMTP port 2525.");
  ports.sslWeb = 8443;
  EXPECT_EQ(RelayStartedLine(),
            "SarvoSMS ORLIX v2015.02.12 service started.  Using web port 8080.  Using SSL web port 8443.  "
            "Using SMTP port 2525.");
  ports.web = ports.sslWeb = ports.smtp = 0;
}

// Shutdown wakes a listener blocked in accept without closing its socket for it.
TEST(RelayStartup, ShutdownWakesTheListenersItDoesNotOwn) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  RelayListeners& ports = RelayListenerPorts();
  ports.smtpSocket = fd;
  std::atomic<bool> woken{false};
  std::thread listener([&] {
    accept(fd, nullptr, nullptr);  // returns once the socket is shut down
    woken = true;
  });
  WakeRelayListeners();
  listener.join();
  EXPECT_TRUE(woken);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);  // still open: the listener closes its own
  ports.smtpSocket = -1;
  close(fd);
}

// A trigger raised past its start value ends the loop as a stop request of the status block.
TEST(RelayStartup, RaisedRestartTriggerStopsTheLoop) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir, "[TOLLAN]\r\nConfigurationUpdateTriggerRestart=2\r\n"));
  unsigned char block[512] = {};
  g_Gateway.sharedBlock = block;
  g_Gateway.stopFlag = 0;
  InstallSleepStopCheck();
  RunRelayMainLoop();  // the start value was never read: empty, so "2" is larger
  EXPECT_EQ(block[kShmStopRequest], 1);
  EXPECT_EQ(GetShutdownFlag(), 1);
  g_Gateway.sharedBlock = nullptr;
  g_Gateway.stopFlag = 0;
}

}  // namespace
