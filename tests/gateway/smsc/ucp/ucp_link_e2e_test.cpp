// test-labels: e2e
// The built tollans program with one UCP connection against the Python SMS centre simulator
// (tests/peers/ucp-smsc.py): two queued messages are submitted, a status report is counted as
// sent without going out (BlockDeliveryReceipt), a message the centre refuses with a code of
// the reject list is rejected with a rejected receipt of code 11, a message the centre pushes
// to the receive port becomes an inbound file, and the notification for the message that
// asked for a receipt becomes a receipt whose id the message-identifier store maps back to
// the queued message. One start of the program serves every step.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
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
#include "tests/support/test_support.h"
#include "tests/support/script_smsc_simulator.h"

namespace {

namespace fs = std::filesystem;

TEST(UcpLinkEndToEnd, SubmitsReceivesAndMapsTheReceipt) {
  UcpSimulator simulator;
  ASSERT_TRUE(simulator.Start({"--nack", "447700900009:24"})) << simulator.Diagnostics();
  TempDir data;
  const std::string connection = "UCP - 127.0.0.1:" + std::to_string(simulator.port());
  const unsigned short receivePort = FindFreePort();
  Publish(data.File("TOLLAN.INI"), "[TOLLAN]\r\nModem1=" + connection + "\r\nWebPort=" +
                                       std::to_string(FindFreePort()) + "\r\nDebug=Yes\r\n\r\n[" + connection +
                                       "]\r\nUserName=user\r\nPassword=secret\r\nReceive=Yes\r\nReceivePort=" +
                                       std::to_string(receivePort) +
                                       "\r\nInitRetryDelay=1\r\nBlockDeliveryReceipt=Yes\r\nUCPRejectErrorCodes=24\r\n");
  fs::create_directories(data.File("Q"));
  Publish(data.File("Q/UCP1.req"),
          "[SMS]\r\nPhoneNumber=+447700900002\r\nSender=447700900001\r\nData=Hello one\r\nReceiptRequested=Yes\r\n");
  Publish(data.File("Q/UCP2.req"), "[SMS]\r\nPhoneNumber=447700900003\r\nSender=447700900001\r\nData=Hello two\r\n");
  Publish(data.File("Q/UCP3.req"),
          "[SMS]\r\nPhoneNumber=447700900009\r\nSender=447700900001\r\nData=Refused\r\nReceiptRequested=Yes\r\n");
  Publish(data.File("Q/UCP4.req"),
          "[SMS]\r\nPhoneNumber=447700900004\r\nSender=447700900001\r\nData=A report\r\nReceiptDelivered=Yes\r\n");

  ChildProcess gateway;
  ASSERT_TRUE(gateway.Start(BuildBinDir() + "/tollans", {}, {"SARVO_DATA_DIR=" + data.path()},
                            data.File("tollans.out")));
  const auto diagnostics = [&] {
    return "\n--- tollans:\n" + ReadTextFile(data.File("tollans.out")) + "\n--- debug log (end):\n" +
           ReadAll(FilesUnder(data.File("LOGS"), {".LOG"})).substr(0) + simulator.Diagnostics();
  };
  const std::string okLine = "OK -- " + connection;
  ASSERT_TRUE(WaitUntil(30000, [&] { return CountLines(ReadAll(FilesUnder(data.File("LOGS"))), okLine) >= 3; }))
      << diagnostics();
  // The refused message: rejected at once (the reject list), its receipt with code 11.
  std::vector<std::string> rejected;
  ASSERT_TRUE(WaitUntil(20000, [&] {
    rejected = FilesWithLine(data.path(), "Data=id:UCP3 sub:001 dlvrd:000");
    return !rejected.empty();
  })) << diagnostics();
  EXPECT_NE(ReadTextFile(rejected[0]).find("stat:REJECTD err:00B"), std::string::npos) << ReadTextFile(rejected[0]);

  // The receipt message's id as the centre gave it ("AdC:SCTS" of its answer).
  std::string receiptId;
  std::string receiptRecipient;
  size_t submitted = 0;
  std::vector<std::string> accepted;
  for (const JsonValue& event : simulator.Events()) {
    if (OperationIs(51)(event)) {
      ++submitted;
      const std::string adc = event["fields"]["AdC"].Str();
      if (event["fields"]["NRq"].Str() == "1" && adc != "447700900009") receiptRecipient = adc;
    }
    if (event["event"].Str() == "accepted") accepted.push_back(event["id"].Str());
  }
  EXPECT_EQ(submitted, 3u) << "the status report is not submitted" << diagnostics();
  ASSERT_EQ(accepted.size(), 2u) << diagnostics();
  for (const std::string& id : accepted) {
    if (!receiptRecipient.empty() && id.rfind(receiptRecipient + ":", 0) == 0) receiptId = id;
  }
  ASSERT_FALSE(receiptId.empty()) << diagnostics();
  const size_t colon = receiptId.find(':');

  // A message and the notification, both over the receive port.
  const std::string port = std::to_string(receivePort);
  simulator.Command(R"({"op": "52", "text": "Incoming one", "via": "port", "port": )" + port + "}");
  ASSERT_TRUE(WaitUntil(20000, [&] { return !FilesWithLine(data.File("SMS-IN"), "Data=Incoming one").empty(); }))
      << diagnostics();
  simulator.Command(R"({"op": "53", "via": "port", "port": )" + port + R"(, "recipient": ")" + receiptId.substr(0, colon) +
                    R"(", "scts": ")" + receiptId.substr(colon + 1) + R"(", "dst": "0"})");
  // The receipt file is processed and gone within moments; its line in the inbound log stays,
  // naming the queued message the identifier store mapped it to. A report that met the store
  // before the submission's id was in it waits a minute for its next look-up.
  const std::string mappedLine = "SMSCReceiptMsgId=UCP1;SMSCReceiptMsgIdOrig=" + receiptId;
  ASSERT_TRUE(WaitUntil(90000, [&] {
    return CountLines(ReadAll(FilesUnder(data.File("LOGS"), {".LOG"})), mappedLine) > 0;
  })) << diagnostics();
  const auto answers = simulator.WaitFor(AnswerTo(53));
  ASSERT_TRUE(answers) << diagnostics();
  EXPECT_TRUE((*answers)["ack"].Bool());

  gateway.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(gateway.Wait(30000, &status)) << diagnostics();
  EXPECT_EQ(status, 0) << diagnostics();
  RemoveSharedBlock("SARVO_TOLLAN_ShMem", data.path());

  ASSERT_EQ(::setenv("SARVO_DATA_DIR", data.path().c_str(), 1), 0);
  ResetDataDirectoriesForTest();
  char localId[kMessageIdFieldSize] = {};
  char account[kMessageIdFieldSize] = {};
  char sender[kMessageIdFieldSize] = {};
  char recipient[kMessageIdFieldSize] = {};
  EXPECT_TRUE(SMSCMessageIdGet(connection.c_str(), receiptId.c_str(), localId, account, sender, recipient));
  EXPECT_STREQ(localId, "UCP1");
  ::unsetenv("SARVO_DATA_DIR");
  ResetDataDirectoriesForTest();
}

}  // namespace
