// test-labels: e2e
// The built tollans program with one CIMD connection against kannel's test_cimd2 (package
// kannel-extras): two queued messages are submitted and logged by the server, and a delivery
// and a status report that the CIMD simulator (tests/peers/cimd-smsc.py) sends to the
// connection's receive port become an inbound file and a receipt whose identifier the
// message-identifier store maps back to the queued message. One start of the program serves
// every step.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/shm/shared_block.h"
#include "tests/gateway/smsc/whole_files.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/script_smsc_simulator.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTestCimd2 = "/usr/lib/kannel/test/test_cimd2";

TEST(CimdLinkEndToEnd, SubmitsReceivesAndMapsTheReceipt) {
  if (access(kTestCimd2, X_OK) != 0) GTEST_SKIP() << "test_cimd2 (Debian package kannel-extras) is not installed";
  TempDir data;
  PortReservation reservation;
  const unsigned short serverPort = reservation.port();
  ChildProcess server;
  reservation.Release();
  ASSERT_TRUE(server.Start(kTestCimd2,
                           {"--port", std::to_string(serverPort), "--user", "u", "--password", "p", "--activity", "1",
                            "--logging", "1"},
                           {}, data.File("test_cimd2.log")));
  const std::string connection = "CIMD - 127.0.0.1:" + std::to_string(serverPort);
  const unsigned short receivePort = FindFreePort();
  Publish(data.File("TOLLAN.INI"), "[TOLLAN]\r\nModem1=" + connection + "\r\nWebPort=" +
                                       std::to_string(FindFreePort()) + "\r\nDebug=Yes\r\n\r\n[" + connection +
                                       "]\r\nUserName=u\r\nPassword=p\r\nReceive=Yes\r\nReceivePort=" +
                                       std::to_string(receivePort) + "\r\nInitRetryDelay=1\r\n");
  fs::create_directories(data.File("Q"));
  Publish(data.File("Q/CIMD1.req"),
          "[SMS]\r\nPhoneNumber=447700900002\r\nSender=447700900001\r\nData=Hello one\r\nReceiptRequested=Yes\r\n");
  Publish(data.File("Q/CIMD2.req"), "[SMS]\r\nPhoneNumber=447700900003\r\nSender=447700900001\r\nData=Hello two\r\n");

  ChildProcess gateway;
  ASSERT_TRUE(gateway.Start(BuildBinDir() + "/tollans", {}, {"SARVO_DATA_DIR=" + data.path()},
                            data.File("tollans.out")));
  const auto diagnostics = [&] {
    return "\n--- tollans:\n" + ReadTextFile(data.File("tollans.out")) + "\n--- logs:\n" +
           ReadAll(FilesUnder(data.File("LOGS"), {".LOG"})) + "\n--- test_cimd2:\n" +
           ReadTextFile(data.File("test_cimd2.log"));
  };
  const std::string okLine = "OK -- " + connection;
  ASSERT_TRUE(WaitUntil(30000, [&] { return CountLines(ReadAll(FilesUnder(data.File("LOGS"))), okLine) >= 2; }))
      << diagnostics();

  // The server's raw log holds the submissions and its responses with their time stamps.
  const std::string serverLog = ReadTextFile(data.File("test_cimd2.log"));
  EXPECT_NE(serverLog.find("021:447700900002<TAB>023:447700900001<TAB>033:Hello one<TAB>"), std::string::npos)
      << serverLog;
  EXPECT_NE(serverLog.find("021:447700900003<TAB>023:447700900001<TAB>033:Hello two<TAB>"), std::string::npos)
      << serverLog;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(serverLog, found, std::regex("021:447700900002<TAB>060:([0-9]{12})<TAB>")))
      << serverLog;
  const std::string stamp = found[1];
  const std::string receiptId = "447700900002:" + stamp;

  // A message and the status report, both over the receive port.
  CimdSimulator simulator;
  ASSERT_TRUE(simulator.Start()) << simulator.Diagnostics();
  const std::string port = std::to_string(receivePort);
  simulator.Command(R"({"op": "20", "text": "Incoming one", "via": "port", "port": )" + port + "}");
  ASSERT_TRUE(WaitUntil(20000, [&] { return !FilesWithLine(data.File("SMS-IN"), "Data=Incoming one").empty(); }))
      << diagnostics() << simulator.Diagnostics();
  simulator.Command(R"({"op": "23", "via": "port", "port": )" + port + R"(, "destination": "447700900002", "stamp": ")" +
                    stamp + R"(", "status": "4"})");
  // The receipt file is processed and gone within moments; its line in the inbound log stays,
  // naming the queued message the identifier store mapped it to. On a loaded machine the
  // report can meet the store before the submission's id is in it: the receipt then waits a
  // minute for its next look-up.
  const std::string mappedLine = "SMSCReceiptMsgId=CIMD1;SMSCReceiptMsgIdOrig=" + receiptId;
  ASSERT_TRUE(WaitUntil(90000, [&] {
    return CountLines(ReadAll(FilesUnder(data.File("LOGS"), {".LOG"})), mappedLine) > 0;
  })) << diagnostics();
  for (const int op : {20, 23}) {
    const auto response = simulator.WaitFor(ResponseTo(op));
    ASSERT_TRUE(response) << simulator.Diagnostics();
    EXPECT_EQ((*response)["error"].Str(), "") << "a plain response to " << op;
  }

  gateway.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(gateway.Wait(30000, &status)) << diagnostics();
  EXPECT_EQ(status, 0) << diagnostics();
  RemoveSharedBlock("SARVO_TOLLAN_ShMem", data.path());
  // The engine logged out as the program stopped, and the server ended with its client.
  ASSERT_TRUE(server.Wait(10000, &status)) << diagnostics();
  EXPECT_NE(ReadTextFile(data.File("test_cimd2.log")).find("<STX>02:"), std::string::npos) << diagnostics();

  ASSERT_EQ(::setenv("SARVO_DATA_DIR", data.path().c_str(), 1), 0);
  ResetDataDirectoriesForTest();
  char localId[kMessageIdFieldSize] = {};
  char account[kMessageIdFieldSize] = {};
  char sender[kMessageIdFieldSize] = {};
  char recipient[kMessageIdFieldSize] = {};
  EXPECT_TRUE(SMSCMessageIdGet(connection.c_str(), receiptId.c_str(), localId, account, sender, recipient));
  EXPECT_STREQ(localId, "CIMD1");
  ::unsetenv("SARVO_DATA_DIR");
  ResetDataDirectoriesForTest();
}

}  // namespace
