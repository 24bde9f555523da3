// The receipt threads on a temporary data folder and the manual clock: status reports enter
// through ProcessInboundSMS as a link hands over one to be mapped ("ResolveReceiptID=Yes"),
// the message-identifier store is filled as the connection threads fill it, and one file is
// processed at a time (or by real threads). What the receipt became is read back with the
// message file loader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/http/client/http_client.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/gateway_state_types.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/inbound/workers/inbound_queue.h"
#include "gateway/messaging/inbound/receipts/receipt_processing.h"
#include "gateway/messaging/inbound/two_way/two_way_commands.h"
#include "gateway/messaging/routing/local_users.h"
#include "platform/clock/clock.h"
#include "platform/events/events.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/message_id_store.h"
#include "platform/quillon/quillon.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/gateway_run.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"
#include "tests/support/two_way_messages.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kReceiptConnection = "SMPP - smsc.example:2775";
constexpr uint32_t kDelivered = kSmsFlagIsReceipt | kSmsFlagReceiptDelivered;

std::unique_ptr<SmsMessageRecord> LoadFile(const fs::path& path) {
  auto record = std::make_unique<SmsMessageRecord>();
  SharedFile file;
  EXPECT_EQ(OpenForReading(path.string(), &file), FileStatus::kOk) << path;
  if (file.Fd() >= 0) LoadSMSMessage(file.Fd(), record.get());
  return record;
}

// What the commands step was given, and what it answers.
struct CommandsSeen {
  bool called = false;
  bool receipt = false;
  bool isRetry = false;
  bool keepAlive = false;
  std::string receiptId;
  std::string routeToLocalUser;
  std::string data;
};
CommandsSeen g_receiptCommandsSeen;
TwoWayOutcome g_answer = TwoWayOutcome::kNotActedOn;
TwoWayOutcome RecordingReceiptCommands(const TwoWayMessage& message) {
  g_receiptCommandsSeen = {true,
                           message.receipt,
                           message.isRetry,
                           message.keepAlive != nullptr,
                           message.record->ReceiptMessageId,
                           message.record->RouteToLocalUser,
                           message.record->Data};
  return g_answer;
}

class ReceiptProcessing : public ::testing::Test {
 protected:
  void TearDown() override {
    SetTwoWayCommandsForTest(nullptr);
    DrainAccountingKeepAlive();
    CloseTwoWayKeepAlive(&state_.keepAlive);
    ProgramMessageIdBacklog().ResetForTest();
    CloseMessageIdStores();
    CloseInboundEntryState();
    StopDebugLogForTest();
    ResetInboundRoutingCacheForTest();
    InstallClock(nullptr);
    g_Gateway.stopFlag.store(0);
  }

  void Start(const std::string& tollanIni = "[TOLLAN]\r\n") {
    clock_.SetLocal(2026, 3, 14, 10, 30, 20);
    InstallClock(&clock_);
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, tollanIni));
    ResetInboundRoutingCacheForTest();
    g_Gateway.stopFlag.store(0);
    OpenInboundEntryState();
    g_receiptCommandsSeen = {};
    g_answer = TwoWayOutcome::kNotActedOn;
    SetTwoWayCommandsForTest(RecordingReceiptCommands);
  }

  void AddReceivingUser(const std::string& user) {
    ASSERT_TRUE(fs::create_directories(dir_.File("USERS/" + user)));
    ASSERT_TRUE(WriteTextFile(dir_.File("USERS/" + user + "/RECV.FLG"), ""));
  }

  std::string Inbound() const { return dir_.File("SMS-IN"); }

  // A delivery receipt from the handset +447700900001 for a message sent from 1234, as an
  // SMPP link hands it over for mapping; the ".RCT" file it left, relative to the inbound
  // folder.
  std::string Receipt(const std::string& smscId, const std::string& text = "") {
    const auto before = FilesUnder(Inbound(), {".rct"});
    std::string sender = "447700900001";
    std::string recipient = "1234";
    std::string extra = "ResolveReceiptID=Yes";
    const std::string data = text.empty() ? "id:" + smscId +
                                                " sub:001 dlvrd:001 submit date:2603141029 "
                                                "done date:2603141030 stat:DELIVRD err:000 text:Hi"
                                          : text;
    EXPECT_TRUE(ProcessInboundSMS(kReceiptConnection, sender, recipient, nullptr, data.c_str(), 0, 0,
                                  kDelivered, false, smscId.c_str(), extra, nullptr, nullptr,
                                  nullptr));
    for (const auto& path : FilesUnder(Inbound(), {".rct"})) {
      if (std::find(before.begin(), before.end(), path) == before.end()) {
        return fs::relative(path, Inbound()).string();
      }
    }
    ADD_FAILURE() << "no receipt file written";
    return "";
  }

  ReceiptFileResult Process(const std::string& relativePath) {
    return ProcessInboundReceiptFile(&state_, relativePath);
  }

  TempDir dir_;
  ManualClock clock_;
  ReceiptThreadState state_;
};

// The store maps the SMS centre's id to the message carol submitted: the receipt reaches
// carol's mailbox with the gateway's id (in "ReceiptMessageId" and in the text) and the
// original parties, and no 2-way command sees it.
TEST_F(ReceiptProcessing, ReceiptOfALocalAccountsMessageReachesItsMailboxMapped) {
  Start();
  AddReceivingUser("carol");
  ASSERT_TRUE(SMSCMessageIdAdd(kReceiptConnection, "5F3A-01", "LOCAL0001", "carol", "+441234",
                               "+447700900001"));
  const std::string name = Receipt("5F3A-01");
  const uint32_t waiting = GetStatCounterToday(SMSRCPTQSIZE);

  EXPECT_EQ(Process(name), ReceiptFileResult::kCompleted);
  EXPECT_FALSE(PathExists(Inbound() + "/" + name));
  EXPECT_FALSE(g_receiptCommandsSeen.called);
  EXPECT_EQ(GetStatCounterToday(SMSRCPTQSIZE), waiting - 1);

  const auto mailbox = FilesUnder(dir_.File("USERS/carol"), {".req"});
  ASSERT_EQ(mailbox.size(), 1u);
  const auto copy = LoadFile(mailbox[0]);
  EXPECT_STREQ(copy->ReceiptMessageId, "LOCAL0001");
  EXPECT_EQ(std::string(copy->Data).rfind("id:LOCAL0001 sub:001 dlvrd:001 ", 0), 0u) << copy->Data;
  EXPECT_NE(std::string(copy->Data).find("stat:DELIVRD err:000 text:Hi"), std::string::npos);
  EXPECT_STREQ(copy->PhoneNumber, "+441234");
  EXPECT_STREQ(copy->Sender, "+447700900001");
  EXPECT_NE(copy->Flags & kSmsFlagReceiptDelivered, 0u);
  EXPECT_TRUE(FilesUnder(Inbound(), {".SMS"}).empty());
  EXPECT_TRUE(FilesUnder(Inbound(), {".in"}).empty());
}

// GSM links deliver "@" of an identifier as "¡"; the second look-up in code page 1252 finds
// it. Identifiers without such a byte are looked up once, as they are.
TEST_F(ReceiptProcessing, InvertedExclamationInPlaceOfAtIsStillFound) {
  Start();
  ASSERT_TRUE(SMSCMessageIdAdd(kReceiptConnection, "ab@cd@1", "LOCAL0002", "", "", ""));
  const std::string name = Receipt("ab\xC2\xA1" "cd\xC2\xA1" "1");
  EXPECT_EQ(Process(name), ReceiptFileResult::kCompleted);
  ASSERT_TRUE(g_receiptCommandsSeen.called);
  EXPECT_EQ(g_receiptCommandsSeen.receiptId, "LOCAL0002");
  EXPECT_EQ(g_receiptCommandsSeen.data.rfind("id:LOCAL0002 sub:", 0), 0u) << g_receiptCommandsSeen.data;
  // The store gave no parties: the receipt keeps its own.
  const auto copies = FilesUnder(Inbound(), {".SMS"});
  ASSERT_EQ(copies.size(), 1u);
  const auto copy = LoadFile(copies[0]);
  EXPECT_STREQ(copy->Sender, "447700900001");
  EXPECT_STREQ(copy->PhoneNumber, "1234");
  EXPECT_STREQ(copy->ReceiptMessageId, "LOCAL0002");
}

// An identifier the store never learns waits 1, 2, 3 and 4 minutes between look-ups and
// goes on unmapped at the fifth, ten minutes after the first; the wait changes no counter.
TEST_F(ReceiptProcessing, UnknownIdentifierWaitsThenGoesOnUnmapped) {
  Start();
  const std::string name = Receipt("NEVER-1");
  const std::string path = Inbound() + "/" + name;
  const uint32_t waiting = GetStatCounterToday(SMSRCPTQSIZE);
  const std::map<int, int> waitsAtMinute = {{0, 1}, {1, 2}, {3, 3}, {6, 4}};
  for (int minute = 0; minute < 10; ++minute) {
    SCOPED_TRACE(minute);
    const auto wait = waitsAtMinute.find(minute);
    if (wait == waitsAtMinute.end()) {
      EXPECT_EQ(Process(name), ReceiptFileResult::kSkipped);
    } else {
      EXPECT_EQ(Process(name), ReceiptFileResult::kWaiting);
      const auto record = LoadFile(path);
      EXPECT_EQ(record->RetryCount, wait->second);
      EXPECT_EQ(record->LastRetryTime.minute, 30 + minute);
      const std::string text = ReadTextFile(path);
      EXPECT_EQ(text.find("[ErrorDetail]"), text.rfind("[ErrorDetail]")) << text;
    }
    EXPECT_FALSE(g_receiptCommandsSeen.called);
    EXPECT_EQ(GetStatCounterToday(SMSRCPTQSIZE), waiting);
    clock_.AdvanceMs(60 * 1000);
  }
  EXPECT_EQ(Process(name), ReceiptFileResult::kCompleted);
  ASSERT_TRUE(g_receiptCommandsSeen.called);
  EXPECT_EQ(g_receiptCommandsSeen.receiptId, "NEVER-1");
  EXPECT_TRUE(g_receiptCommandsSeen.isRetry);  // a receipt that waited asks only for the Run action
  EXPECT_EQ(GetStatCounterToday(SMSRCPTQSIZE), waiting - 1);
  const std::string log = ReadDebugLog(dir_);
  EXPECT_NE(log.find(std::string("Receipt message id = NEVER-1 not in database for ") + kReceiptConnection),
            std::string::npos);
  EXPECT_EQ(FilesUnder(Inbound(), {".SMS"}).size(), 1u);
}

// While ids this machine could not store yet wait to be written, a receipt without its
// record is never given up, however long that takes: its waits stop growing at three
// minutes; a record kept for a later write maps it at once.
TEST_F(ReceiptProcessing, ReceiptWaitsWithoutGivingUpWhileIdsWaitToBeStored) {
  Start();
  ProgramMessageIdBacklog().ResetForTest();
  const std::string folder = DatedStoreFolder(MessageIdTrackingDirectory(), "", kReceiptConnection);
  MessageIdRecord other;
  other.key = "OTHER-1";
  other.localId = "MSGOTHER";
  ProgramMessageIdBacklog().Keep(folder, {&other, 1});
  ASSERT_TRUE(ProgramMessageIdBacklog().Waiting());

  const std::string name = Receipt("LATE-1");
  const std::string path = Inbound() + "/" + name;
  int looks = 0;
  for (int minute = 0; minute < 30; ++minute) {
    const ReceiptFileResult result = Process(name);
    ASSERT_NE(result, ReceiptFileResult::kCompleted) << "given up at minute " << minute;
    if (result == ReceiptFileResult::kWaiting) ++looks;
    EXPECT_LE(LoadFile(path)->RetryCount, 3);
    clock_.AdvanceMs(60 * 1000);
  }
  EXPECT_GE(looks, 10);
  EXPECT_FALSE(g_receiptCommandsSeen.called);

  MessageIdRecord late;
  late.key = "LATE-1";
  late.localId = "MSGLATE";
  ProgramMessageIdBacklog().Keep(folder, {&late, 1});
  clock_.AdvanceMs(3 * 60 * 1000);
  EXPECT_EQ(Process(name), ReceiptFileResult::kCompleted);
  ASSERT_TRUE(g_receiptCommandsSeen.called);
  EXPECT_EQ(g_receiptCommandsSeen.receiptId, "MSGLATE");
}

// A receipt the SMS centre delivers again (its answer lost with a link, or the repeat sent to
// another machine sharing the store) is processed once per status: the repeat leaves no
// SMS-IN line and no mailbox copy, also after the stores were closed (a restart) and on the
// next day; another status of the same message is a receipt of its own; and a file whose
// own claim is there already (a run that stopped after claiming it) is still processed.
TEST_F(ReceiptProcessing, ReceiptDeliveredAgainIsProcessedOncePerStatus) {
  Start();
  AddReceivingUser("carol");
  ASSERT_TRUE(SMSCMessageIdAdd(kReceiptConnection, "DUP-1", "LOCAL0009", "carol", "+441234",
                               "+447700900001"));
  const auto mailbox = [&] { return FilesUnder(dir_.File("USERS/carol"), {".req"}).size(); };
  const auto smsInLines = [&] {
    size_t lines = 0;
    for (const auto& path : FilesUnder(dir_.File("LOGS"), {".LOG"})) {
      if (fs::path(path).filename().string().rfind("SMSIN", 0) == 0) lines += CountLines(ReadTextFile(path), "LOCAL0009");
    }
    return lines;
  };
  const std::string undelivered =
      "id:DUP-1 sub:001 dlvrd:000 submit date:2603141029 done date:2603141030 stat:UNDELIV err:001 text:Hi";
  struct Step {
    const char* what;
    std::string text;  // "" for the delivered receipt
    size_t mailbox;    // copies in carol's mailbox after it
    int advanceHours;  // before it
    bool restart;      // stores closed before it
  };
  const Step steps[] = {
      {"first delivery", "", 1, 0, false},
      {"delivered again", "", 1, 0, false},
      {"again after a restart", "", 1, 0, true},
      {"again the next day", "", 1, 24, true},
      {"another status", undelivered, 2, 0, false},
      {"that status again", undelivered, 2, 0, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock_.AdvanceMs(int64_t{step.advanceHours} * 3600 * 1000);
    if (step.restart) CloseMessageIdStores();
    const std::string name = Receipt("DUP-1", step.text);
    const uint32_t waiting = GetStatCounterToday(SMSRCPTQSIZE);
    EXPECT_EQ(Process(name), ReceiptFileResult::kCompleted);
    EXPECT_FALSE(PathExists(Inbound() + "/" + name));
    EXPECT_EQ(GetStatCounterToday(SMSRCPTQSIZE), waiting - 1);
    EXPECT_EQ(mailbox(), step.mailbox);
    EXPECT_EQ(smsInLines(), step.mailbox);
  }

  ASSERT_TRUE(SMSCMessageIdAdd(kReceiptConnection, "DUP-2", "LOCAL0010", "", "", ""));
  const std::string claimed = Receipt("DUP-2");
  ASSERT_EQ(ClaimConnectionReceipt(kReceiptConnection, "DUP-2", "DELIVRD", fs::path(claimed).filename().string()),
            ReceiptClaim::kFirst);
  EXPECT_EQ(Process(claimed), ReceiptFileResult::kCompleted);
  EXPECT_TRUE(g_receiptCommandsSeen.called);
}

// Without an identifier there is nothing to map: handled at once, with its text unchanged.
TEST_F(ReceiptProcessing, ReceiptWithoutIdentifierIsHandledAtOnce) {
  Start();
  ASSERT_TRUE(fs::create_directories(Inbound()));
  ASSERT_TRUE(WriteTextFile(Inbound() + "/NOID.RCT",
                            "[SMS-IN]\r\nModemName=SMPP - smsc.example:2775\r\nSender=+4477\r\n"
                            "PhoneNumber=1234\r\nData=id:XY stat:DELIVRD\r\nReceiptDelivered=Yes\r\n"));
  EXPECT_EQ(Process("NOID.RCT"), ReceiptFileResult::kCompleted);
  ASSERT_TRUE(g_receiptCommandsSeen.called);
  EXPECT_FALSE(g_receiptCommandsSeen.isRetry);
  EXPECT_EQ(g_receiptCommandsSeen.data, "id:XY stat:DELIVRD");
  EXPECT_EQ(ReadDebugLog(dir_).find("not in database"), std::string::npos);
}

// The outcome of the commands decides the receipt's copy: none, ".SMS", ".BAD", or an ".in"
// copy (carrying the mapped values) that the inbound workers take over and count.
TEST_F(ReceiptProcessing, CommandOutcomesGiveTheirCopies) {
  struct Case {
    const char* name;
    TwoWayOutcome outcome;
    const char* extension;  // of the copy; null for none
    int inboundQueued;      // change of SMSINQSIZE
  };
  const Case cases[] = {
      {"not acted on", TwoWayOutcome::kNotActedOn, ".SMS", 0},
      {"acted on", TwoWayOutcome::kActedOn, nullptr, 0},
      {"URL error status", TwoWayOutcome::kBad, ".BAD", 0},
      {"failed", TwoWayOutcome::kFailed, ".in", 1},
      {"no answer", TwoWayOutcome::kFailedNoAnswer, ".in", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    Start();
    ASSERT_TRUE(SMSCMessageIdAdd(kReceiptConnection, "OUT-7", "LOCAL0007", "nobody", "+441234",
                                 "+447700900001"));
    g_answer = c.outcome;
    const std::string name = Receipt("OUT-7");
    const uint32_t receipts = GetStatCounterToday(SMSRCPTQSIZE);
    const uint32_t inbound = GetStatCounterToday(SMSINQSIZE);

    EXPECT_EQ(Process(name), ReceiptFileResult::kCompleted);
    EXPECT_FALSE(PathExists(Inbound() + "/" + name));
    ASSERT_TRUE(g_receiptCommandsSeen.called);
    EXPECT_TRUE(g_receiptCommandsSeen.receipt);
    EXPECT_TRUE(g_receiptCommandsSeen.keepAlive);
    EXPECT_EQ(g_receiptCommandsSeen.routeToLocalUser, "");  // "nobody" may not receive: cleared
    EXPECT_EQ(GetStatCounterToday(SMSRCPTQSIZE), receipts - 1);
    EXPECT_EQ(GetStatCounterToday(SMSINQSIZE), inbound + c.inboundQueued);

    std::vector<fs::path> copies;  // of any kind
    for (const char* extension : {".SMS", ".BAD", ".in"}) {
      for (const auto& path : FilesUnder(Inbound(), {extension})) copies.push_back(path);
    }
    if (c.extension == nullptr) {
      EXPECT_TRUE(copies.empty());
    } else {
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(copies[0].extension().string(), c.extension);
      EXPECT_EQ(copies[0].stem().string(), fs::path(name).stem().string());
      const auto copy = LoadFile(copies[0]);
      EXPECT_STREQ(copy->ReceiptMessageId, "LOCAL0007");
      EXPECT_STREQ(copy->PhoneNumber, "+441234");
      EXPECT_STREQ(copy->Sender, "+447700900001");
      EXPECT_STREQ(copy->ModemName, kReceiptConnection);
      EXPECT_NE(copy->Flags & kSmsFlagReceiptDelivered, 0u);
    }
    TearDown();
  }
}

// A user copy that cannot be written (a file where the mailbox should be) fails the
// receipt: it continues as an ".in" file that still names the account, so the inbound
// workers deliver it once the mailbox can be written.
TEST_F(ReceiptProcessing, FailedUserCopyContinuesAsInboundFile) {
  Start();
  AddReceivingUser("dave");
  ASSERT_TRUE(WriteTextFile(dir_.File("USERS/dave/Q"), "not a folder"));
  ASSERT_TRUE(SMSCMessageIdAdd(kReceiptConnection, "D-1", "LOCAL0009", "dave", "+441234",
                               "+447700900001"));
  const std::string name = Receipt("D-1");
  const uint32_t inbound = GetStatCounterToday(SMSINQSIZE);
  EXPECT_EQ(Process(name), ReceiptFileResult::kCompleted);
  EXPECT_FALSE(g_receiptCommandsSeen.called);
  const auto copies = FilesUnder(Inbound(), {".in"});
  ASSERT_EQ(copies.size(), 1u);
  const auto copy = LoadFile(copies[0]);
  EXPECT_STREQ(copy->ReceiptMessageId, "LOCAL0009");
  EXPECT_STREQ(copy->RouteToLocalUser, "dave");
  EXPECT_EQ(GetStatCounterToday(SMSINQSIZE), inbound + 1);

  // Once the mailbox can be written, an inbound worker delivers the copy to dave.
  ASSERT_EQ(::unlink(dir_.File("USERS/dave/Q").c_str()), 0);
  InboundWorkerState worker;
  EXPECT_EQ(ProcessInboundFile(&worker, fs::relative(copies[0], Inbound()).string()),
            InboundFileResult::kCompleted);
  const auto mailbox = FilesUnder(dir_.File("USERS/dave"), {".req"});
  ASSERT_EQ(mailbox.size(), 1u);
  EXPECT_STREQ(LoadFile(mailbox[0])->ReceiptMessageId, "LOCAL0009");
  EXPECT_EQ(GetStatCounterToday(SMSINQSIZE), inbound);
}

// With "DuplicateUserMessagesFor2Way" the user's receipt also goes to the 2-way rules as a
// marked ".in" copy.
TEST_F(ReceiptProcessing, UserReceiptIsDuplicatedForTwoWayWhenAsked) {
  Start("[TOLLAN]\r\nDuplicateUserMessagesFor2Way=Yes\r\n");
  AddReceivingUser("erin");
  ASSERT_TRUE(SMSCMessageIdAdd(kReceiptConnection, "E-1", "LOCAL0010", "erin", "", ""));
  EXPECT_EQ(Process(Receipt("E-1")), ReceiptFileResult::kCompleted);
  EXPECT_EQ(FilesUnder(dir_.File("USERS/erin"), {".req"}).size(), 1u);
  const auto copies = FilesUnder(Inbound(), {".in"});
  ASSERT_EQ(copies.size(), 1u);
  const auto copy = LoadFile(copies[0]);
  EXPECT_EQ(copy->DuplicateMessageFor2Way, 1u);
  EXPECT_STREQ(copy->ReceiptMessageId, "LOCAL0010");
  const std::string log = ReadDebugLog(dir_);
  EXPECT_NE(log.find("Duplicating message (d)"), std::string::npos);
}

// The accounting server refuses the receipt: deleted without any copy, and counted down.
// It is asked with the resolved and the original identifier.
TEST_F(ReceiptProcessing, AccountingRefusalDeletesTheReceipt) {
  ScriptedHttpPeer accounting(
      [](const ScriptedRequest&) { return HttpAnswer(200, "SMPPErrorCode=0x45\r\n"); });
  ASSERT_TRUE(accounting.ok());
  Start("[TOLLAN]\r\nDebug=Yes\r\nAccountingExtended=Yes\r\nSMSAccountingURL=" +
        accounting.Url("/acct") + "\r\n");
  IniDropCache(dir_.File("TOLLAN.INI"));
  LoadGatewaySettings();
  AddReceivingUser("carol");
  ASSERT_TRUE(SMSCMessageIdAdd(kReceiptConnection, "R-1", "LOCAL0011", "carol", "", ""));
  const std::string name = Receipt("R-1");
  const uint32_t receipts = GetStatCounterToday(SMSRCPTQSIZE);

  EXPECT_EQ(Process(name), ReceiptFileResult::kCompleted);
  EXPECT_FALSE(PathExists(Inbound() + "/" + name));
  EXPECT_FALSE(g_receiptCommandsSeen.called);
  EXPECT_TRUE(FilesUnder(dir_.File("USERS/carol"), {".req"}).empty());
  for (const char* extension : {".SMS", ".BAD", ".in"}) {
    EXPECT_TRUE(FilesUnder(Inbound(), {extension}).empty()) << extension;
  }
  EXPECT_EQ(GetStatCounterToday(SMSRCPTQSIZE), receipts - 1);
  const auto requests = accounting.Requests();
  ASSERT_FALSE(requests.empty());
  const std::string target = requests.back().Target();
  EXPECT_NE(Lower(target).find("smsin"), std::string::npos) << target;
  EXPECT_NE(target.find("LOCAL0011"), std::string::npos) << target;
  EXPECT_NE(target.find("R-1"), std::string::npos) << target;
}

// ---- With the real keyword commands -----------------------------------------------------

// Every receipt meets the catch-all keyword. A URL answering with an error status makes the
// receipt bad (a message would be retried); the URL carried the gateway's identifier.
TEST_F(ReceiptProcessing, UrlErrorStatusMakesTheReceiptBad) {
  ScriptedHttpPeer peer({HttpAnswer(500, "broken")});
  ASSERT_TRUE(peer.ok());
  Start("[TOLLAN]\r\n[2Way-Keywords]\r\nKeyword1=*\r\n[2Way-Keyword-*]\r\nRun=" +
        peer.Url("/receipt?id=@@RECEIPTMESSAGEID@@") + "\r\n");
  SetTwoWayCommandsForTest(nullptr);
  ASSERT_TRUE(SMSCMessageIdAdd(kReceiptConnection, "U-1", "LOCAL0012", "", "+441234", "+447700900001"));
  const std::string name = Receipt("U-1");
  const uint32_t receipts = GetStatCounterToday(SMSRCPTQSIZE);

  EXPECT_EQ(Process(name), ReceiptFileResult::kCompleted);
  EXPECT_FALSE(PathExists(Inbound() + "/" + name));
  const auto bad = FilesUnder(Inbound(), {".BAD"});
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_STREQ(LoadFile(bad[0])->ReceiptMessageId, "LOCAL0012");
  EXPECT_TRUE(FilesUnder(Inbound(), {".in"}).empty());
  EXPECT_EQ(GetStatCounterToday(SMSRCPTQSIZE), receipts - 1);
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Target(), "/receipt?id=LOCAL0012");
}

// A "ReplyText" action answers a receipt as it answers a message: a reply to the receipt's
// sender (here the mapped original recipient) from the number it was sent to.
TEST_F(ReceiptProcessing, ReplyTextActionAnswersTheReceipt) {
  Start("[TOLLAN]\r\n[2Way-Keywords]\r\nKeyword1=*\r\n[2Way-Keyword-*]\r\n"
        "ReplyText=Receipt noted\r\n");
  SetTwoWayCommandsForTest(nullptr);
  ASSERT_TRUE(SMSCMessageIdAdd(kReceiptConnection, "T-1", "LOCAL0013", "", "+441234", "+447700900001"));
  const std::string name = Receipt("T-1");

  EXPECT_EQ(Process(name), ReceiptFileResult::kCompleted);
  for (const char* extension : {".SMS", ".BAD", ".in"}) {
    EXPECT_TRUE(FilesUnder(Inbound(), {extension}).empty()) << extension;
  }
  const auto replies = ReadQueuedReplies(dir_.File("Q"));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].text, "Receipt noted");
  EXPECT_STREQ(replies[0].record->PhoneNumber, "+447700900001");
  EXPECT_STREQ(replies[0].record->Sender, "+441234");
  EXPECT_STREQ(replies[0].record->SubmitUser, "localsystem-2way");
}

// A "MailTo" action of a receipt writes the short mail form: no heading, the receipt text as
// the body; its date, identifier and MIME version as every mail of the gateway has them.
TEST_F(ReceiptProcessing, MailToActionWritesTheShortForm) {
  Start("[TOLLAN]\r\n[2Way-Keywords]\r\nKeyword1=*\r\n[2Way-Keyword-*]\r\n"
        "MailTo=ops@example.org?subject=Receipt\r\n");
  SetTwoWayCommandsForTest(nullptr);
  ASSERT_TRUE(SMSCMessageIdAdd(kReceiptConnection, "M-1", "LOCAL0014", "", "+441234", "+447700900001"));
  EXPECT_EQ(Process(Receipt("M-1")), ReceiptFileResult::kCompleted);
  const auto mails = FilesUnder(dir_.File("ORLIXOUT"), {".RFC"});
  ASSERT_EQ(mails.size(), 1u);
  const std::string mail = ReadTextFile(mails[0]);
  EXPECT_NE(mail.find("To: ops@example.org\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Subject: Receipt\r\n"), std::string::npos) << mail;
  for (const char* header : {"\r\nDate: ", "\r\nMessage-ID: <", "\r\nMIME-Version: 1.0\r\n"}) {
    EXPECT_NE(mail.find(header), std::string::npos) << header << mail;
  }
  EXPECT_EQ(mail.find("DELIVERED."), std::string::npos) << mail;
  EXPECT_NE(mail.find("\r\n\r\nid:LOCAL0014 sub:001"), std::string::npos) << mail;
  EXPECT_TRUE(FilesUnder(Inbound(), {".SMS"}).empty());
}

// Two receipt threads share the folder: every receipt is handled exactly once and the
// receipt count returns to where it was.
TEST_F(ReceiptProcessing, TwoThreadsHandleEachReceiptOnce) {
  Start();
  InstallClock(nullptr);  // the threads pause one real second between scans
  const uint32_t before = GetStatCounterToday(SMSRCPTQSIZE);
  constexpr int kReceipts = 300;
  for (int i = 0; i < kReceipts; ++i) {
    const std::string id = "T-" + std::to_string(i);
    ASSERT_TRUE(SMSCMessageIdAdd(kReceiptConnection, id.c_str(), ("L" + std::to_string(i)).c_str(), "",
                                 "", ""));
    Receipt(id);
  }
  std::thread first(ThreadProcessInboundReceipts, nullptr);
  std::thread second(ThreadProcessInboundReceipts, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!FilesUnder(Inbound(), {".rct"}).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  SetShutdownFlag();
  first.join();
  second.join();

  EXPECT_TRUE(FilesUnder(Inbound(), {".rct"}).empty());
  EXPECT_EQ(FilesUnder(Inbound(), {".SMS"}).size(), static_cast<size_t>(kReceipts));
  const std::string log = ReadDebugLog(dir_);
  std::map<std::string, int> completed;
  const std::string marker = "Processing complete ";
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const size_t end = log.find("...", at);
    ++completed[log.substr(at + marker.size(), end - at - marker.size())];
  }
  EXPECT_EQ(completed.size(), static_cast<size_t>(kReceipts));
  for (const auto& [name, count] : completed) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(GetStatCounterToday(SMSRCPTQSIZE), before);
}

}  // namespace
