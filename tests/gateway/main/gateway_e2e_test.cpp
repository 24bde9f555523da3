// test-labels: e2e
// The real tollans program in a temporary data folder, on free ports, with curl as peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/shm/shared_block.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tests/support/build_paths.h"

namespace {

constexpr char kBlockName[] = "SARVO_TOLLAN_ShMem";
const std::string kProgram = BuildBinDir() + "/tollans";

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class Gateway : public ::testing::Test {
 protected:
  void SetUp() override { port_ = FindFreePort(); }

  void TearDown() override {
    first_.Signal(SIGKILL);
    int status = 0;
    first_.Wait(5000, &status);
    RemoveSharedBlock(kBlockName, data_.path());
  }

  void WriteSettings(const std::string& extra = "") {
    ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI"),
                              "[TOLLAN]\r\nWebPort=" + std::to_string(port_) + "\r\n" + extra));
  }

  bool Start(ChildProcess& process, const std::string& output) {
    return process.Start(kProgram, {}, {"SARVO_DATA_DIR=" + data_.path()}, output);
  }

  uint8_t BlockByte(size_t index) {
    SharedBlockView view;
    if (!view.Open(kBlockName, data_.path()) || !view.OwnerAlive()) return 0;
    return view.Load(index);
  }

  bool SetStopByte() {
    SharedBlockView view;
    if (!view.Open(kBlockName, data_.path()) || !view.OwnerAlive()) return false;
    view.Store(0, 1);
    return true;
  }

  // The status of a plain request for "/": without credentials the web port asks for a login.
  std::string HttpStatus() {
    return RunAndCapture({"curl", "-s", "-o", "/dev/null", "--max-time", "5", "-w", "%{http_code}",
                          "http://127.0.0.1:" + std::to_string(port_) + "/"});
  }

  std::string DebugLog() { return ReadTextFile(data_.File("LOGS/SMSDEBUG.LOG")); }

  // Waits for a clean stop; shows the program's output when the status is not 0.
  void ExpectCleanStop(ChildProcess& process, const std::string& output) {
    int status = -1;
    ASSERT_TRUE(process.Wait(15000, &status)) << "still running";
    const std::string printed = ReadTextFile(output);
    EXPECT_EQ(status, 0) << printed;
    EXPECT_TRUE(printed.size() >= 18 && printed.substr(printed.size() - 18) == "Shutdown complete!")
        << printed;
  }

  TempDir data_;
  unsigned short port_ = 0;
  ChildProcess first_;
};

// A start with settings mistakes names them in the event log and counts them on its start line.
TEST_F(Gateway, StartLineCountsWarningsSecondStartIsRefusedAndStopByteStops) {
  WriteSettings("MaxWebConnections=lots\r\n[TOLAN]\r\nAdminUser=admin\r\n");
  const std::string firstOut = data_.File("first.out");
  ASSERT_TRUE(Start(first_, firstOut));
  ASSERT_TRUE(WaitUntil(15000, [&] { return BlockByte(1) == 1; })) << ReadTextFile(firstOut);

  ChildProcess second;
  const std::string secondOut = data_.File("second.out");
  ASSERT_TRUE(Start(second, secondOut));
  int status = -1;
  ASSERT_TRUE(second.Wait(10000, &status));
  EXPECT_EQ(status, 255) << ReadTextFile(secondOut);
  EXPECT_NE(ReadTextFile(secondOut).find(
                "Sarvo SMS/MMS Gateway v2015.02.12 is already active on this workstation.\n"),
            std::string::npos);
  EXPECT_TRUE(first_.Running());

  EXPECT_EQ(HttpStatus(), "401");
  EXPECT_EQ(BlockByte(1), 1);
  // One line on the console says where the data is, which port answers and how many warnings
  // the start wrote.
  const std::string startLine = "Sarvo SMS/MMS Gateway v2015.02.12 running. Data folder " + data_.path() +
                                "/, web port " + std::to_string(port_) + ". 2 warnings in the event log.\n";
  EXPECT_TRUE(WaitUntil(15000, [&] { return ReadTextFile(firstOut).find(startLine) != std::string::npos; }))
      << ReadTextFile(firstOut);
  EXPECT_EQ(CountOf(ReadTextFile(firstOut), "running."), 1u);

  ASSERT_TRUE(SetStopByte());
  ExpectCleanStop(first_, firstOut);

  // One start and one stop event: the refused second instance reported nothing.
  const std::string events = ReadTextFile(data_.File("LOGS/EVENTLOG.LOG"));
  EXPECT_NE(events.find(",Warning,SarvoSMS,TOLLAN.INI line 3: [TOLLAN] MaxWebConnections=lots is not a whole number; "
                        "it reads as 1000\r\n"),
            std::string::npos)
      << events;
  EXPECT_NE(events.find(",Warning,SarvoSMS,TOLLAN.INI line 4: no settings table names the section [TOLAN], so none "
                        "of its keys are read (is it [TOLLAN]?)\r\n"),
            std::string::npos)
      << events;
  EXPECT_EQ(CountOf(events, "service started."), 1u) << events;
  EXPECT_EQ(CountOf(events, "service stopped."), 1u) << events;
  EXPECT_EQ(access(data_.File("ORLIX.INI").c_str(), F_OK), 0);
}

TEST_F(Gateway, SigtermStopsInOrderAndKilledInstanceCanRestart) {
  WriteSettings();
  const std::string out = data_.File("first.out");
  ASSERT_TRUE(Start(first_, out));
  ASSERT_TRUE(WaitUntil(15000, [&] { return BlockByte(1) == 1; })) << ReadTextFile(out);
  first_.Signal(SIGKILL);
  int status = 0;
  ASSERT_TRUE(first_.Wait(5000, &status));

  ChildProcess again;
  ASSERT_TRUE(Start(again, out));
  // The killed instance's lock and marks can outlive its reaping for a moment (seen under
  // load): only the answer on the web port shows that the new instance is up.
  ASSERT_TRUE(WaitUntil(15000, [&] { return BlockByte(1) == 1 && HttpStatus() == "401"; }))
      << ReadTextFile(out);
  again.Signal(SIGTERM);
  ExpectCleanStop(again, out);
}

TEST_F(Gateway, HeldWebPortIsReportedAndOpenedOnceFree) {
  // The test holds the web port first.
  const int holder = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  int off = 0;
  setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port_);
  address.sin6_addr = in6addr_any;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(holder, 1), 0);

  WriteSettings("Debug=Yes\r\n");
  const std::string out = data_.File("first.out");
  ASSERT_TRUE(Start(first_, out));
  ASSERT_TRUE(WaitUntil(15000, [&] { return BlockByte(2) == 1; })) << ReadTextFile(out);
  EXPECT_NE(DebugLog().find("Error opening Sarvosms web socket"), std::string::npos);

  // The start says the port is not open, on its line and in the event log; once the port is
  // taken the event log says so.
  const std::string port = std::to_string(port_);
  EXPECT_TRUE(WaitUntil(15000, [&] {
    return ReadTextFile(out).find(", web port " + port + " (not open yet: see LOGS/EVENTLOG.LOG). 1 error in the "
                                  "event log.\n") != std::string::npos;
  })) << ReadTextFile(out);
  EXPECT_NE(ReadTextFile(data_.File("LOGS/EVENTLOG.LOG")).find("service started.  Web port " + port + " not open yet."),
            std::string::npos);

  close(holder);
  EXPECT_TRUE(WaitUntil(15000, [&] { return BlockByte(1) == 1; }));
  EXPECT_EQ(HttpStatus(), "401");
  const std::string events = ReadTextFile(data_.File("LOGS/EVENTLOG.LOG"));
  EXPECT_NE(events.find("Web server started on port number " + port + ", which could not be opened before."),
            std::string::npos)
      << events;
  first_.Signal(SIGTERM);
  ExpectCleanStop(first_, out);
}

TEST_F(Gateway, ChangedWebPortIsFollowed) {
  WriteSettings("Debug=Yes\r\n");
  const std::string out = data_.File("first.out");
  ASSERT_TRUE(Start(first_, out));
  ASSERT_TRUE(WaitUntil(15000, [&] { return BlockByte(1) == 1; })) << ReadTextFile(out);
  const unsigned short oldPort = port_;
  port_ = FindFreePort();
  WriteSettings("Debug=Yes\r\n");
  const std::string expected = "Closing web port " + std::to_string(oldPort) + ", opening web port " +
                               std::to_string(port_);
  EXPECT_TRUE(WaitUntil(40000, [&] { return DebugLog().find(expected) != std::string::npos; }))
      << DebugLog();
  EXPECT_TRUE(WaitUntil(10000, [&] { return HttpStatus() == "401"; }));
  first_.Signal(SIGTERM);
  ExpectCleanStop(first_, out);
}

TEST_F(Gateway, DebugLogShowsStartLoadAndFirstPassReload) {
  WriteSettings("Debug=Yes\r\n");
  // A tracking database (an empty one is a sound SQLite database) for the check at start.
  const std::string tracked = data_.File("SMPPData/SMPP - a-1/20200101.DB");
  ASSERT_TRUE(std::filesystem::create_directories(data_.File("SMPPData/SMPP - a-1")));
  ASSERT_TRUE(WriteTextFile(tracked, ""));
  const std::string out = data_.File("first.out");
  ASSERT_TRUE(Start(first_, out));
  EXPECT_TRUE(WaitUntil(30000, [&] {
    return CountOf(DebugLog(), "UseRouteCache:  ") >= 2;
  })) << DebugLog();
  EXPECT_TRUE(WaitUntil(30000, [&] {
    return DebugLog().find("CheckDatabaseIntegrity:  " + tracked) != std::string::npos;
  })) << DebugLog();
  EXPECT_NE(DebugLog().find("main:  SQL bridge bound (libveldra.so)"), std::string::npos);
  const std::regex line(R"(^\d\d:\d\d:\d\d:\d\d\d \[\d+\] \w+:  )");
  const std::string log = DebugLog();
  const std::string first = log.substr(0, log.find('\n'));
  EXPECT_TRUE(std::regex_search(first, line)) << first;
  first_.Signal(SIGINT);
  ExpectCleanStop(first_, out);
}

}  // namespace
