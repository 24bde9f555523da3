// The modem dialogue against the simulated modem on a pseudo-terminal: device names, opening
// (exclusive, at a working speed), writing, and the reader's end conditions, with the
// messages a modem pushes into a reply taken in, acknowledged or refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/spool_directories.h"
#include "foundation/state/gateway_state.h"
#include "gateway/smsc/modem/modem_open.h"
#include "gateway/smsc/modem/modem_port.h"
#include "platform/clock/clock.h"
#include "platform/modem/codec/pdu_fields.h"
#include "platform/pondrel/message_flags.h"
#include "platform/quillon/quillon.h"
#include "modem_sim.h"
#include "tests/gateway/smsc/modem/modem_pushed_text.h"
#include "tests/support/modem_sim_port.h"
#include "tests/support/modem_test_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Resolved(const char* name) {
  const ModemDevice device = ResolveModemDevice(name);
  switch (device.kind) {
    case ModemDeviceKind::kIpModem:
      return "ip " + device.path;
    case ModemDeviceKind::kSerial:
      return device.path;
    case ModemDeviceKind::kNone:
      return "none";
  }
  return "";
}

TEST(DeviceNames, NamesAndDevicePathsMapToDevices) {
  ModemTestFolder folder(
      "[Modem - COM4:]\r\nDevicePath=/dev/ttyACM0\r\n"
      "[Modem - Test_Modem_1]\r\nDevicePath=/dev/serial/by-id/usb-Modem_1\r\n"
      "[Modem - Test_Modem_2]\r\nDevicePath=\\dev\\ttyUSB3\r\n");
  EXPECT_EQ(Resolved("/dev/ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(Resolved("/dev/serial/by-id/usb-x"), "/dev/serial/by-id/usb-x");
  EXPECT_EQ(Resolved("COM3:"), "/dev/ttyS2");
  EXPECT_EQ(Resolved("COM1:"), "/dev/ttyS0");
  EXPECT_EQ(Resolved("COM4:"), "/dev/ttyACM0");
  EXPECT_EQ(Resolved("Test_Modem_1"), "/dev/serial/by-id/usb-Modem_1");
  EXPECT_EQ(Resolved("Test_Modem_2"), "/dev/ttyUSB3");
  EXPECT_EQ(Resolved("Test_Modem_3"), "none");
  EXPECT_EQ(Resolved("COM3"), "none");  // a line device name, not a port
  EXPECT_EQ(Resolved("COM:"), "none");
  EXPECT_EQ(Resolved("IPModem - h:1"), "ip IPModem - h:1");
  EXPECT_EQ(Resolved("ipmodem - h:1"), "ip ipmodem - h:1");
}

TEST(DeviceNames, NamesWithoutADeviceFailToOpenWithTheirReason) {
  ModemTestFolder folder;
  for (const char* name : {"Test_Modem_1", "COM3"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(OpenDevice(name, ModemSession{name, "", false}).valid());
    EXPECT_NE(folder.NewDebugLines().find(std::string("No DevicePath set for modem ") + name +
                                          " (TAPI modems are opened through DevicePath on Linux)"),
              std::string::npos);
  }
  EXPECT_FALSE(OpenDevice("IPModem - h:0", ModemSession{"IPModem - h:0", "", false}).valid());
  EXPECT_NE(folder.NewDebugLines().find("Cannot parse port number for IP Modem - h:0"), std::string::npos);
}

TEST(DeviceNames, ADevicePathThroughASymbolicLinkOpens) {
  modemsim::Simulator sim;
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  ModemTestFolder folder;
  fs::create_directories(folder.dir().File("by-id"));
  const std::string link = folder.dir().File("by-id/usb-Sim_Modem");
  fs::create_symlink(sim.DevicePath(), link);
  folder.Configure("[Modem - Sim Modem]\r\nDevicePath=" + link + "\r\n");
  ModemPort port = OpenDevice("Sim Modem", ModemSession{"Sim Modem", "", false});
  EXPECT_TRUE(port.valid());
  EXPECT_NE(folder.DebugLog().find("Initialised modem at 115200 bps"), std::string::npos);
}

TEST(DeviceNames, ADeviceThatIsNoTerminalIsUsedWithoutASpeedTest) {
  ModemTestFolder folder;
  const std::string file = folder.dir().File("not-a-tty");
  ASSERT_TRUE(WriteTextFile(file, ""));
  folder.Configure("[Modem - File Modem]\r\nDevicePath=" + file + "\r\n");
  EXPECT_TRUE(OpenDevice("File Modem", ModemSession{"File Modem", "", false}).valid());
  const std::string log = folder.DebugLog();
  EXPECT_NE(log.find("GetCommState Failed"), std::string::npos);
  EXPECT_EQ(log.find("Initialised modem"), std::string::npos);
}

// A port opened on the simulator (echo off), a data folder and a session.
class ModemDialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(StartSimulatedModem(sim_, session_, &port_, &error)) << error;
    session_ = ModemSession{sim_.DevicePath(), "+15550000", false};
  }
  void TearDown() override {
    InstallClock(nullptr);
    SetSleepStopCheck(nullptr);
    g_Gateway.stopFlag = 0;
  }

  std::string Reply(ModemRead read = {}) {
    if (read.timeoutSeconds == 0) read.timeoutSeconds = 10;
    std::string reply;
    ReceiveModemCommand(port_, &reply, kModemReplySize, read, session_);
    return reply;
  }
  // Sends the command and reads its reply in a thread of its own.
  std::future<std::string> Exchange(const std::string& command, ModemRead read = {}) {
    EXPECT_TRUE(SendModemCommand(port_, command + "\r"));
    return std::async(std::launch::async, [this, read] { return Reply(read); });
  }
  static bool Running(std::future<std::string>& reply) { return reply.wait_for(300ms) == std::future_status::timeout; }

  ModemTestFolder folder_;
  modemsim::Simulator sim_;
  ModemPort port_;
  ModemSession session_;
};

TEST_F(ModemDialogue, IsPhoneNumber) {
  const std::pair<const char*, bool> rows[] = {
      {"+", false}, {"", false}, {"+123", true}, {"123", true}, {"12 3", false}, {"+12a", false}, {"++1", false}};
  for (const auto& [text, expected] : rows) EXPECT_EQ(modem::IsPhoneNumber(text), expected) << text;
}

TEST_F(ModemDialogue, OkWithoutALineEndDoesNotEndARead) {
  sim_.ScriptReply("AT", {"\r\nOK"});
  auto reply = Exchange("AT");
  EXPECT_TRUE(Running(reply));
  sim_.Push("\r");
  EXPECT_EQ(reply.get(), "\r\nOK\r");
}

TEST_F(ModemDialogue, OkBeforeThePatternDoesNotEndARead) {
  sim_.ScriptReply("AT+XSEND", {"\r\nOK\r\n", "\r\n+CMGS: 12\r\n\r\nOK\r\n"});
  ModemRead read;
  read.pattern = "+CMGS:";
  EXPECT_EQ(Exchange("AT+XSEND", read).get(), "\r\nOK\r\n\r\n+CMGS: 12\r\n\r\nOK\r\n");
}

TEST_F(ModemDialogue, AnErrorLineEndsEveryMode) {
  ModemRead withPattern;
  withPattern.pattern = "+CMGS:";
  ModemRead prompt;
  prompt.mode = ModemReadMode::kPrompt;
  for (const ModemRead& read : {ModemRead{}, withPattern, prompt}) {
    sim_.ScriptReply("AT+XFAIL", {"\r\n+CMS ERROR: 512", "\r\n"});
    EXPECT_EQ(Exchange("AT+XFAIL", read).get(), "\r\n+CMS ERROR: 512\r\n");
  }
}

TEST_F(ModemDialogue, ThePromptEndsAPromptRead) {
  ModemRead prompt;
  prompt.mode = ModemReadMode::kPrompt;
  EXPECT_EQ(Exchange("AT+CMGS=21", prompt).get(), "\r\n> ");
  SendModemCommand(port_, "\x1B");
  EXPECT_TRUE(modem::ReplyHasOK(Reply()));
}

TEST_F(ModemDialogue, NulBytesBecomeBlanks) {
  sim_.ScriptReply("AT+XNUL", {std::string("\r\nA\0B\r\n", 7) + "\r\nOK\r\n"});
  EXPECT_EQ(Exchange("AT+XNUL").get(), "\r\nA B\r\n\r\nOK\r\n");
}

TEST_F(ModemDialogue, APushedMessageInAReplyIsTakenOutAndStored) {
  sim_.ScriptReply("AT+CSQ", {"\r\n+CSQ: 20,99\r\n", kReceivedHiCmt, "\r\nOK\r\n"});
  EXPECT_EQ(Exchange("AT+CSQ").get(), "\r\n+CSQ: 20,99\r\n\r\n\r\n\r\nOK\r\n");
  const auto files = folder_.TakeInbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0]->Data, "hi");
  EXPECT_STREQ(files[0]->Sender, "+15551234567");
  EXPECT_STREQ(files[0]->PhoneNumber, "+15550000");
  // Without the phase 2+ service the modem acknowledges by itself.
  std::this_thread::sleep_for(200ms);
  const auto journal = sim_.Journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "AT+CNMA"), 0);
}

TEST_F(ModemDialogue, APushedMessageSplitAcrossReadsIsKeptUntilComplete) {
  const std::string first = kReceivedHiCmt.substr(0, 30);
  sim_.ScriptReply("AT+CSQ", {"\r\n+CSQ: 20,99\r\n" + first, kReceivedHiCmt.substr(30), "\r\nOK\r\n"});
  ModemRead read;
  read.timeoutSeconds = 1;  // under 5 s: an incomplete block extends it once
  EXPECT_EQ(Exchange("AT+CSQ", read).get(), "\r\n+CSQ: 20,99\r\n\r\n\r\n\r\nOK\r\n");
  EXPECT_EQ(folder_.TakeInbound().size(), 1u);
  const std::string log = folder_.DebugLog();
  EXPECT_NE(log.find("Incomplete +CMT: or +CDS: Message"), std::string::npos);
  const size_t adjusted = log.find("Adjusting timeout to wait for +CMT to complete");
  EXPECT_NE(adjusted, std::string::npos);
  EXPECT_EQ(log.find("Adjusting timeout", adjusted + 1), std::string::npos);
}

// A "+CMT:" header whose next line is no PDU, then four messages and a status report in the
// same read: the bad block is dropped (and refused to the modem) and everything after it is
// taken in.
TEST_F(ModemDialogue, AfterAMalformedBlockTheReaderTakesEverythingThatFollows) {
  session_.acknowledge = true;
  sim_.ScriptReply("AT+CNMA", {"\r\n+XACK\r\n"});
  sim_.ScriptReply("AT+CNMA=2", {"\r\n+XNACK\r\n"});
  const auto message = [](const char* userData) {
    return "\r\n+CMT: ,21\r\n0791447758100650040B915155214365F70000622151010000000" + std::string(userData) + "\r\n";
  };
  const std::string malformed = "\r\n+CMT: ,21\r\nGARBLED LINE\r\n";
  const std::string malformedReport = "\r\n+CDS: 25\r\nNOT A REPORT\r\n";
  const std::string report = "\r\n+CDS: 25\r\n0006010C91447700090020622151010000006221510100000000\r\n";
  sim_.ScriptReply("AT+CSQ", {malformed + message("2E818") + message("26819") + malformedReport +
                              message("2E819") + message("2681A") + report + "\r\nOK\r\n"});
  Exchange("AT+CSQ").get();

  std::vector<std::string> texts;
  unsigned receipts = 0;
  for (const auto& file : folder_.TakeInbound()) {
    if ((file->Flags & kSmsFlagIsReceipt) != 0) {
      ++receipts;
    } else {
      texts.push_back(file->Data);
    }
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"h1", "h2", "h3", "h4"}));
  EXPECT_EQ(receipts, 1u);
  const std::string log = folder_.DebugLog();
  EXPECT_NE(log.find("Malformed +CMT: block dropped: +CMT: ,21\\r\\nGARBLED LINE"), std::string::npos) << log;
  EXPECT_NE(log.find("Malformed +CDS: block dropped: +CDS: 25\\r\\nNOT A REPORT"), std::string::npos) << log;
  ASSERT_TRUE(sim_.WaitForJournal("AT+CNMA=2", 5000));
  std::this_thread::sleep_for(200ms);
  const auto journal = sim_.Journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "AT+CNMA=2"), 2);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "AT+CNMA"), 5);
}

// A user data length that promises more than the PDU holds would read as a short, wrong
// text: the PDU is logged as received and nothing is handed on.
TEST_F(ModemDialogue, APduWhoseLengthDoesNotMatchItsDataIsKeptAsABadPdu) {
  const std::string pdu = "0791447758100650040B915155214365F700006221510100000005E834";
  sim_.ScriptReply("AT+CSQ", {"\r\n+CMT: ,21\r\n" + pdu + "\r\n", "\r\nOK\r\n"});
  Exchange("AT+CSQ").get();
  EXPECT_TRUE(folder_.TakeInbound().empty());
  EXPECT_NE(folder_.InboundLog().find(pdu), std::string::npos) << folder_.InboundLog();
  EXPECT_NE(folder_.DebugLog().find("User data length 5 needs 5 octets, the PDU holds 2: kept as a bad PDU"),
            std::string::npos);
}

TEST_F(ModemDialogue, PhaseTwoPlusAcknowledgesWhatWasStoredAndRefusesWhatWasNot) {
  session_.acknowledge = true;
  // The answers to the acknowledgements carry no OK, so a late one cannot end the next read.
  sim_.ScriptReply("AT+CNMA", {"\r\n+XACK\r\n"});
  sim_.ScriptReply("AT+CNMA=2", {"\r\n+XNACK\r\n"});
  sim_.ScriptReply("AT+CSQ", {kReceivedHiCmt, "\r\nOK\r\n"});
  Exchange("AT+CSQ").get();
  ASSERT_TRUE(sim_.WaitForJournal("AT+CNMA", 5000));
  EXPECT_EQ(folder_.TakeInbound().size(), 1u);

  // The inbound folder made a regular file: nothing can be stored there, also as root.
  char inbound[kQuillonPathSize] = "";
  ASSERT_TRUE(GetBulkSMSInDirectory(inbound));
  std::string folder = inbound;
  if (folder.back() == '/') folder.pop_back();
  fs::remove_all(folder);
  ASSERT_TRUE(WriteTextFile(folder, "not a folder"));

  sim_.ScriptReply("AT+CSQ", {kReceivedHiCmt, "\r\nOK\r\n"});
  Exchange("AT+CSQ").get();
  ASSERT_TRUE(sim_.WaitForJournal("AT+CNMA=2", 5000));
  EXPECT_NE(folder_.DebugLog().find("OUT: AT+CNMA=2"), std::string::npos);

  // Text mode has no refusal: nothing is sent for the lost message.
  const size_t before = sim_.Journal().size();
  sim_.ScriptReply("AT+CSQ", {"\r\n+CMT: \"+15551234567\",,\"26/12/15,10:00:00+00\"\r\nhello\r\n", "\r\nOK\r\n"});
  Exchange("AT+CSQ").get();
  std::this_thread::sleep_for(200ms);
  const auto journal = sim_.Journal();
  EXPECT_EQ(journal.size(), before + 1) << journal.back();
}

TEST_F(ModemDialogue, DeferredAcknowledgementIsLeftToTheCaller) {
  session_.acknowledge = true;
  ModemAck owed = ModemAck::kNone;
  ModemRead read;
  read.deferredAck = &owed;
  sim_.ScriptReply("AT+CSQ", {kReceivedHiCmt, "\r\nOK\r\n"});
  Exchange("AT+CSQ", read).get();
  EXPECT_EQ(owed, ModemAck::kPositive);
  std::this_thread::sleep_for(200ms);
  const auto journal = sim_.Journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "AT+CNMA"), 0);
}

TEST_F(ModemDialogue, NewMessageIndicationIsNoted) {
  bool newMessage = false;
  ModemRead read;
  read.newMessage = &newMessage;
  sim_.ScriptReply("AT+CSQ", {"\r\n+CMTI: \"SM\",3\r\n\r\nOK\r\n"});
  Exchange("AT+CSQ", read).get();
  EXPECT_TRUE(newMessage);
  EXPECT_NE(folder_.DebugLog().find("Received New Message Notification"), std::string::npos);
}

TEST_F(ModemDialogue, AnIdleWaitEndsWhenAMessageIsQueued) {
  ManualClock clock;
  InstallClock(&clock);
  ModemRead read;
  read.idleWait = true;
  read.timeoutSeconds = 30;
  auto reply = std::async(std::launch::async, [&] { return Reply(read); });
  EXPECT_TRUE(Running(reply));
  ASSERT_GE(SetEventForInterface("SMSOut", session_.connectionName.c_str()), 0);
  // The clock never moved: the wait ended before its time-out.
  EXPECT_EQ(reply.wait_for(10s), std::future_status::ready);
  EXPECT_NE(folder_.DebugLog().find("Signaled"), std::string::npos);
}

TEST_F(ModemDialogue, TheStopFlagEndsALongRead) {
  ManualClock clock;
  InstallClock(&clock);
  InstallSleepStopCheck();
  ModemRead read;
  read.timeoutSeconds = 30;
  auto reply = std::async(std::launch::async, [&] { return Reply(read); });
  EXPECT_TRUE(Running(reply));
  g_Gateway.stopFlag = 1;
  EXPECT_EQ(reply.wait_for(10s), std::future_status::ready);
}

TEST_F(ModemDialogue, TheOlderHandlerReadsWithoutFiltering) {
  folder_.Configure("OldModemHandler=Yes\r\n");
  sim_.ScriptReply("AT+CSQ", {kReceivedHiCmt + "\r\nOK\r\n"});
  ASSERT_TRUE(SendModemCommand(port_, "AT+CSQ\r"));
  std::string reply;
  ModemRead read;
  read.timeoutSeconds = 5;
  ReceiveModemReply(port_, &reply, kModemReplySize, read, session_);
  EXPECT_EQ(reply, kReceivedHiCmt + "\r\nOK\r\n");
  EXPECT_TRUE(folder_.TakeInbound().empty());
}

TEST_F(ModemDialogue, OneByteWritesDeliverTheWholeCommand) {
  const std::string command = "AT+CUSD=1,\"" + std::string(300, '*') + "\",15";
  folder_.Configure("ModemMaxBytesPerSend=1\r\n");
  EXPECT_TRUE(SendModemCommand(port_, command + "\r"));
  EXPECT_TRUE(sim_.WaitForJournal(command, 5000));
}

TEST_F(ModemDialogue, AModemThatGoesAwayFailsWritesAndReads) {
  sim_.Stop();
  folder_.NewDebugLines();
  EXPECT_FALSE(SendModemCommand(port_, "AT\r"));
  std::string reply;
  ModemRead read;
  read.timeoutSeconds = 30;
  EXPECT_EQ(ReceiveModemCommand(port_, &reply, kModemReplySize, read, session_), 0u);
  const std::string log = folder_.NewDebugLines();
  EXPECT_NE(log.find("WriteFile failed, error"), std::string::npos);
  EXPECT_NE(log.find("ReceiveModemCommand:  Error - "), std::string::npos);
}

TEST_F(ModemDialogue, ThePinNeverReachesTheDebugLog) {
  folder_.Configure("Debug2=Yes\r\n");
  SendModemCommand(port_, "ATE1\r");
  Reply();
  EXPECT_TRUE(modem::ReplyHasOK(Exchange("AT+CPIN=\"4711\"").get()));
  const std::string log = folder_.DebugLog();
  EXPECT_NE(log.find("AT+CPIN=****"), std::string::npos);
  EXPECT_EQ(log.find("4711"), std::string::npos);
}

TEST_F(ModemDialogue, ADeviceHeldByAnotherProcessIsAlreadyOpen) {
  port_.Close();
  const std::string path = sim_.DevicePath();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ModemPort held;
    int error = 0;
    const bool opened = OpenSerialDevice(path, &held, &error) == SerialOpen::kOpened;
    (void)!write(ready[1], opened ? "y" : "n", 1);
    pause();
    _exit(0);
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  folder_.NewDebugLines();
  EXPECT_FALSE(OpenDevice(path, session_).valid());
  EXPECT_NE(folder_.NewDebugLines().find("Unable to open device " + path +
                                         ", this device is already open by another application"),
            std::string::npos);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(ModemDialogue, TheSpeedLadderStopsAtTheFirstSpeedThatAnswers) {
  port_.Close();
  sim_.AnswerOnlyAt(19200);
  ManualClock clock;
  InstallClock(&clock);
  std::atomic<bool> opening{true};
  // The 1 s and 5 s reads of the faster speeds pass on the manual clock.
  std::thread driver([&] {
    while (opening) {
      clock.AdvanceMs(20);
      std::this_thread::sleep_for(1ms);
    }
  });
  const size_t before = sim_.CommandSpeeds().size();
  ModemPort port = OpenDevice(sim_.DevicePath(), session_);
  opening = false;
  driver.join();
  ASSERT_TRUE(port.valid());
  EXPECT_NE(folder_.DebugLog().find("Initialised modem at 19200 bps"), std::string::npos);
  std::vector<unsigned> tried;
  const auto speeds = sim_.CommandSpeeds();
  for (size_t i = before; i < speeds.size(); ++i) {
    if (tried.empty() || tried.back() != speeds[i]) tried.push_back(speeds[i]);
  }
  EXPECT_EQ(tried, (std::vector<unsigned>{115200, 57600, 38400, 19200}));
}

}  // namespace
