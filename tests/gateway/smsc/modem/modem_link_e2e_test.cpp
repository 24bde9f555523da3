// test-labels: e2e
// The built tollans program with one GSM modem connection on the simulated modem: two queued
// messages leave as PDUs (one asking for a receipt), the activity log shows both sent, and a
// message and a status report the modem then pushes become an inbound file and a receipt for
// the second message (matched by the reference the modem gave it). One start of the program serves every step.
#include <signal.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/smsc/pdu/modem_pdu.h"
#include "modem_sim.h"
#include "platform/shm/shared_block.h"
#include "tests/gateway/smsc/whole_files.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The PDU of a text to the recipient with its message reference octet taken out.
std::string WithoutReference(const std::string& pdu) { return pdu.size() > 6 ? pdu.substr(0, 4) + pdu.substr(6) : pdu; }

std::string ExpectedPdu(const char* recipient, const char* text, bool receipt) {
  SubmitPduRequest request;
  request.destination = recipient;
  request.userData = text;
  request.textMode = true;
  request.flags = receipt ? kSubmitFlagStatusReport : 0;
  BuiltPdu built;
  BuildSubmitPDU(request, &built);
  return WithoutReference(built.pdu);
}

TEST(ModemLinkEndToEnd, SendsTwoMessagesAndTakesInAMessageAndAReport) {
  modemsim::Simulator sim;
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  TempDir data;
  const std::string connection = sim.DevicePath();
  Publish(data.File("TOLLAN.INI"), "[TOLLAN]\r\nModem1=" + connection + "\r\nWebPort=" + std::to_string(FindFreePort()) +
                                       "\r\nDebug=Yes\r\n\r\n[Modem - " + connection + "]\r\nReceiveSMS=Yes\r\n");
  fs::create_directories(data.File("Q"));
  Publish(data.File("Q/M1.req"), "[SMS]\r\nPhoneNumber=+447700900001\r\nSender=Shop\r\nData=Hello one\r\n");
  Publish(data.File("Q/M2.req"),
          "[SMS]\r\nPhoneNumber=+447700900002\r\nSender=Shop\r\nData=Hello two\r\nReceiptRequested=Yes\r\n");

  ChildProcess gateway;
  ASSERT_TRUE(gateway.Start(BuildBinDir() + "/tollans", {}, {"SARVO_DATA_DIR=" + data.path()},
                            data.File("tollans.out")));
  const auto diagnostics = [&] {
    std::string journal;
    for (const std::string& line : sim.Journal()) journal += line + "\n";
    return "\n--- tollans:\n" + ReadTextFile(data.File("tollans.out")) + "\n--- logs:\n" +
           ReadAll(FilesUnder(data.File("LOGS"), {".LOG"})) + "\n--- journal:\n" + journal;
  };
  const std::string okLine = "OK -- " + connection;
  ASSERT_TRUE(WaitUntil(60000, [&] { return CountLines(ReadAll(FilesUnder(data.File("LOGS"))), okLine) >= 2; }))
      << diagnostics();

  // The bodies in the order they went; the simulator's references count from 1 in that order.
  std::vector<std::string> bodies;
  size_t commands = 0;
  for (const std::string& line : sim.Journal()) {
    if (line.rfind("AT+CMGS=", 0) == 0) ++commands;
    if (line.size() > 20 && line.find_first_not_of("0123456789ABCDEF") == std::string::npos) bodies.push_back(line);
  }
  EXPECT_EQ(commands, 2u);
  ASSERT_EQ(bodies.size(), 2u) << diagnostics();
  const std::string one = ExpectedPdu("+447700900001", "Hello one", false);
  const std::string two = ExpectedPdu("+447700900002", "Hello two", true);
  size_t second = 0;
  if (WithoutReference(bodies[0]) == two) second = 1;
  EXPECT_EQ(WithoutReference(bodies[second == 1 ? 1 : 0]), one);
  EXPECT_EQ(WithoutReference(bodies[second == 1 ? 0 : 1]), two);
  const unsigned reference = second == 1 ? 1 : 2;

  // A message, then the status report of the second message (reference as answered).
  sim.Push("\r\n+CMT: ,21\r\n0791447758100650040B915155214365F700006221510100000002E834\r\n");
  char report[80];
  std::snprintf(report, sizeof(report), "\r\n+CDS: 25\r\n0006%02X0C91447700090020622151010000006221510100000000\r\n",
                reference);
  sim.Push(report);
  ASSERT_TRUE(WaitUntil(30000, [&] { return !FilesWithLine(data.File("SMS-IN"), "Data=hi").empty(); }))
      << diagnostics();
  // The report was tied to the second message: its receipt names M2 (the inbound workers
  // may already have taken the file on, so the inbound log is what is read).
  ASSERT_TRUE(WaitUntil(30000, [&] {
    return CountLines(ReadAll(FilesUnder(data.File("LOGS"))), "Text=\"id:M2 sub:001 dlvrd:001") >= 1;
  })) << diagnostics();

  gateway.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(gateway.Wait(30000, &status)) << diagnostics();
  EXPECT_EQ(status, 0) << diagnostics();
  RemoveSharedBlock("SARVO_TOLLAN_ShMem", data.path());
}

}  // namespace
