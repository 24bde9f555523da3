// test-labels: e2e
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "platform/shm/shared_block.h"
#include "tests/relay/relay_start_wait.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/test_support.h"

namespace {

size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Sends the requests on one connection from the loopback address given and reads every answer
// until the relay closes it (the last request asks it to).
std::string ExchangeFrom(const char* address, unsigned port, const std::string& requests) {
  const int fd = ConnectFromLoopback(address, port);
  if (fd < 0) return "";
  timeval limit{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string answers;
  std::thread writer([fd, &requests] {
    for (size_t sent = 0; sent < requests.size();) {
      const ssize_t n = send(fd, requests.data() + sent, requests.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  });
  char buffer[16384];
  for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) answers.append(buffer, static_cast<size_t>(n));
  writer.join();
  close(fd);
  return answers;
}

std::string FileText(const std::string& folder, const std::string& prefix) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) text += ReadTextFile(entry.path().string());
  }
  return text;
}

// Relay runs of one data folder: started, a second copy refused, stopped with SIGTERM, its
// files read back; then killed outright, started again over the block it left, and stopped by
// another process through the block's stop byte.
TEST(RelayStartupProcess, StartsOnceRefusesASecondCopyAndStopsInOrder) {
  TempDir data;
  const std::string dir = data.path() + "/";
  const unsigned port = FindFreePort();
  const std::string ports = "WebPort=" + std::to_string(port) + "\r\nSMTPPort=0\r\n";
  ASSERT_TRUE(WriteTextFile(dir + "ORLIX.INI", "[ORLIX]\r\nDebug=Yes\r\n" + ports));
  const std::string orlix = BuildBinDir() + "/orlix";
  const std::vector<std::string> environment = {"SARVO_DATA_DIR=" + data.path()};

  // Standard output alone: the start line and "Shutdown complete!" are the operator's to see there.
  ChildProcess relay;
  ASSERT_TRUE(relay.Start("/bin/sh", {"-c", "exec \"$0\" 2>/dev/null", orlix}, environment, dir + "first.out"));
  ASSERT_TRUE(WaitUntil(kStartWaitMs, [&] { return ReadTextFile(dir + "first.out").find("service started") != std::string::npos; }))
      << ReadTextFile(dir + "first.out");
  // The start line counts the warnings of the start, among them the unset HostName.
  const std::regex startLine(R"(SarvoSMS ORLIX v2015\.02\.12 service started\.  Using web port \d+\. Data folder )" +
                             dir + R"(\. (\d+ errors? and )?\d+ warnings? in the event log\.\n)");
  EXPECT_TRUE(std::regex_search(ReadTextFile(dir + "first.out"), startLine)) << ReadTextFile(dir + "first.out");
  EXPECT_NE(ReadTextFile(dir + "LOGS/EVENTLOG.LOG").find("[ORLIX] HostName is not set"), std::string::npos);
  const std::string blockPath = "/dev/shm" + SharedBlockName("SARVO_ORLIX_ShMem", dir);
  EXPECT_TRUE(std::filesystem::exists(blockPath)) << blockPath;
  EXPECT_EQ(std::filesystem::file_size(blockPath), kSharedBlockSize);
  EXPECT_TRUE(std::filesystem::exists(dir + "TOLLAN.INI"));

  // Strangers asking for what is not there, as fast as the port answers, from two addresses:
  // one activity line a minute each, and none on standard output, which is no terminal here.
  const size_t logBefore = FileText(dir + "LOGS", "ORLIX-").size();
  std::string flood;
  for (int i = 0; i < 300; ++i) flood += "GET /nothing-here HTTP/1.1\r\nHost: relay\r\n\r\n";
  flood += "GET /nothing-here HTTP/1.1\r\nHost: relay\r\nConnection: close\r\n\r\n";
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    EXPECT_EQ(Count(ExchangeFrom(address, port, flood), " 404 Not Found\r\n"), 301u) << address;
  }
  const std::string log = FileText(dir + "LOGS", "ORLIX-");
  EXPECT_EQ(Count(log, ",HTTPGET,"), 2u) << log;
  EXPECT_LT(log.size() - logBefore, 200u);
  EXPECT_EQ(ReadTextFile(dir + "first.out").find("HTTPGET"), std::string::npos);

  ChildProcess second;
  ASSERT_TRUE(second.Start(orlix, {}, environment, dir + "second.out"));
  int status = -1;
  ASSERT_TRUE(second.Wait(kStartWaitMs, &status));
  EXPECT_EQ(status, 255);
  EXPECT_EQ(ReadTextFile(dir + "second.out"), "SarvoSMS ORLIX v2015.02.12 is already active on this workstation.\n");

  relay.Signal(SIGTERM);
  ASSERT_TRUE(relay.Wait(kStartWaitMs, &status));
  EXPECT_EQ(status, 0);
  EXPECT_NE(ReadTextFile(dir + "first.out").find("Shutdown complete!"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(blockPath));

  const std::string debug = ReadTextFile(dir + "LOGS/ORLIXDEBUG.LOG");
  EXPECT_GT(Count(debug, "Thread started"), 0u);
  // The permanent service threads end with "Thread exited", the others with "Thread ended".
  EXPECT_EQ(Count(debug, "Thread started"), Count(debug, "Thread ended") + Count(debug, "Thread exited"));
  EXPECT_NE(debug.find("HandlerRoutine:  Initiating shutdown..."), std::string::npos);
  EXPECT_NE(debug.find("main:  Shutdown:  Closing log files"), std::string::npos);
  // The user database was made at start, readable by the service's user only.
  struct stat users {};
  ASSERT_EQ(stat((dir + "ORLIXUsers.DB").c_str(), &users), 0);
  EXPECT_EQ(users.st_mode & 077, 0u);
  // The gateway's debug log is not the relay's.
  EXPECT_FALSE(std::filesystem::exists(dir + "LOGS/SMSDEBUG.LOG"));

  // A relay killed outright leaves its block behind; the next start takes it over and drops
  // the dynamic port an earlier run left in ORLIX.INI.
  ChildProcess killed;
  ASSERT_TRUE(killed.Start(orlix, {}, environment, dir + "killed.out"));
  ASSERT_TRUE(WaitUntil(kStartWaitMs, [&] { return std::filesystem::exists(blockPath); }));
  killed.Signal(SIGKILL);
  ASSERT_TRUE(killed.Wait(kStartWaitMs, &status));
  EXPECT_TRUE(std::filesystem::exists(blockPath));
  ASSERT_TRUE(WriteTextFile(dir + "ORLIX.INI", "[ORLIX]\r\nDebug=Yes\r\nWebPortDynamic=40123\r\n" + ports));

  ChildProcess restarted;
  ASSERT_TRUE(restarted.Start(orlix, {}, environment, dir + "restarted.out"));
  ASSERT_TRUE(WaitUntil(kStartWaitMs, [&] {
    return ReadTextFile(dir + "restarted.out").find("service started") != std::string::npos;
  })) << ReadTextFile(dir + "restarted.out");
  EXPECT_EQ(ReadTextFile(dir + "ORLIX.INI").find("WebPortDynamic"), std::string::npos);

  // Another process asks for the stop through byte 0 of the block.
  SharedBlockView view;
  ASSERT_TRUE(view.Open("SARVO_ORLIX_ShMem", dir));
  ASSERT_TRUE(view.OwnerAlive());
  view.Store(0, 1);
  view.Close();
  ASSERT_TRUE(restarted.Wait(kStartWaitMs, &status));
  EXPECT_EQ(status, 0);
  EXPECT_NE(ReadTextFile(dir + "restarted.out").find("Shutdown complete!"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(blockPath));
}

}  // namespace
