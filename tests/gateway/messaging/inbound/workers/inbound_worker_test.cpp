// The inbound workers on a temporary data folder: messages enter through ProcessInboundSMS
// (or, for malformed input, are written straight into the inbound folder) and the workers
// are driven either one file at a time (ProcessInboundFile) or as real threads.
//
// The concurrency case runs two workers of one pattern over 10,000 files written while they
// scan, and counts each file's debug lines: a file processed twice shows up there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/state/gateway_state.h"
#include "foundation/accounting/statistics.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/inbound/workers/inbound_queue.h"
#include "gateway/messaging/routing/local_users.h"
#include "gateway/messaging/inbound/two_way/two_way_commands.h"
#include "gateway/messaging/inbound/workers/wap_push_hook.h"
#include "platform/clock/clock.h"
#include "platform/events/events.h"
#include "platform/files/files.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Kind = InboundThreadPlan::Kind;

bool HasExtension(const fs::path& path, std::string extension) {
  std::string actual = path.extension().string();
  auto lower = [](std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  };
  return lower(actual) == lower(extension);
}

// Every file under folder (recursively) with the extension, ASCII case ignored.
std::vector<fs::path> FilesWithExtension(const std::string& folder, const std::string& extension) {
  std::vector<fs::path> found;
  std::error_code error;
  if (!fs::exists(folder, error)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file() && HasExtension(entry.path(), extension)) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The file names of the "<prefix><name>..." debug lines of the workers, with their counts.
std::map<std::string, int> CountLogLines(const std::string& log, const std::string& prefix) {
  std::map<std::string, int> counts;
  const std::string marker = "ThreadProcessInboundSMS:  " + prefix;
  size_t position = 0;
  while ((position = log.find(marker, position)) != std::string::npos) {
    position += marker.size();
    const size_t end = log.find("...", position);
    if (end == std::string::npos) break;
    ++counts[log.substr(position, end - position)];
    position = end;
  }
  return counts;
}

TwoWayOutcome FailingCommands(const TwoWayMessage&) { return TwoWayOutcome::kFailed; }
TwoWayOutcome NoAnswerCommands(const TwoWayMessage&) { return TwoWayOutcome::kFailedNoAnswer; }
TwoWayOutcome ActingCommands(const TwoWayMessage&) { return TwoWayOutcome::kActedOn; }

// What the commands step was given for the last message.
struct SeenByCommands {
  std::string replySmppOptions;
  std::string date;
  std::string time;
  std::string proxy;
  unsigned dcs = 0;
  bool called = false;
};
SeenByCommands g_seen;
TwoWayOutcome RecordingCommands(const TwoWayMessage& message) {
  g_seen = {message.replySmppOptions, message.messageDate, message.messageTime, message.proxy,
            message.record->Dcs, true};
  return TwoWayOutcome::kNotActedOn;
}

class InboundWorker : public ::testing::Test {
 protected:
  void TearDown() override {
    SetTwoWayCommandsForTest(nullptr);
    SetWapPushHandler(nullptr);
    CloseInboundEntryState();
    StopDebugLogForTest();
    ResetInboundRoutingCacheForTest();
    InstallClock(nullptr);
    g_Gateway.stopFlag.store(0);
  }

  void Start(const std::string& tollanIni = "[TOLLAN]\r\n") {
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, tollanIni));
    ResetInboundRoutingCacheForTest();
    g_Gateway.stopFlag.store(0);
    OpenInboundEntryState();
  }

  void UseManualClock() {
    clock_.SetLocal(2026, 3, 14, 10, 30, 20);
    InstallClock(&clock_);
  }

  std::string Inbound() const { return dir_.File("SMS-IN"); }

  // A received message through the inbound entry; the name of the file it left in the
  // inbound folder, relative to that folder.
  std::string Drop(const std::string& recipient, const std::string& data,
                   const char* udh = nullptr, bool binary = false) {
    const auto before = FilesWithExtension(Inbound(), ".in");
    std::string sender = "+15550001";
    std::string to = recipient;
    std::string extra;
    EXPECT_TRUE(ProcessInboundSMS(nullptr, sender, to, udh, data.c_str(), 0, 0, 0, binary,
                                  nullptr, extra, nullptr, nullptr, nullptr));
    for (const auto& path : FilesWithExtension(Inbound(), ".in")) {
      if (std::find(before.begin(), before.end(), path) == before.end()) {
        return fs::relative(path, Inbound()).string();
      }
    }
    ADD_FAILURE() << "no inbound file written";
    return "";
  }

  InboundFileResult Process(const std::string& relativePath) {
    return ProcessInboundFile(&worker_, relativePath);
  }

  TempDir dir_;
  ManualClock clock_;
  InboundWorkerState worker_;
};

// ---- Start-up -------------------------------------------------------------------------------

struct PlanCase {
  const char* name;
  const char* ini;
  std::vector<InboundThreadPlan> expected;
};

std::vector<InboundThreadPlan> TenPairs() {
  std::vector<InboundThreadPlan> plan = {
      {Kind::kWorker, 1}, {Kind::kWorker, 2}, {Kind::kReceipts, 1}};
  for (int i = 1; i < 10; ++i) {
    plan.push_back({Kind::kWorker, 0});
    plan.push_back({Kind::kWorker, 2});
  }
  plan.push_back({Kind::kReceipts, 0});
  return plan;
}

TEST_F(InboundWorker, StartUpTableFollowsTheSettings) {
  const PlanCase cases[] = {
      {"nothing set", "[TOLLAN]\r\n",
       {{Kind::kWorker, 1}, {Kind::kWorker, 2}, {Kind::kReceipts, 1}}},
      {"Keyword1 gives ten pairs", "[TOLLAN]\r\n[2Way-Keywords]\r\nKeyword1=HELP\r\n",
       TenPairs()},
      {"an explicit 0 wins over Keyword1",
       "[TOLLAN]\r\n2WaySMSThreadCount=0\r\n[2Way-Keywords]\r\nKeyword1=HELP\r\n",
       {{Kind::kWorker, 1}, {Kind::kWorker, 2}, {Kind::kReceipts, 1}}},
      {"three pairs without receipts",
       "[TOLLAN]\r\n2WaySMSThreadCount=3\r\nEnableReceiptProcessing=No\r\n",
       {{Kind::kWorker, 1},
        {Kind::kWorker, 2},
        {Kind::kWorker, 0},
        {Kind::kWorker, 2},
        {Kind::kWorker, 0},
        {Kind::kWorker, 2}}},
      {"one pair: no second receipt thread", "[TOLLAN]\r\n2WaySMSThreadCount=1\r\n",
       {{Kind::kWorker, 1}, {Kind::kWorker, 2}, {Kind::kReceipts, 1}}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(UseDataFolder(dir, c.ini));
    EXPECT_EQ(PlanInboundThreads(), c.expected);
  }
}

// The threads of the table, started for real with Keyword1 set: ten workers take "*.IN",
// ten take "*.REC", and every message still ends exactly once.
std::vector<std::thread>* g_startedThreads = nullptr;
void StartTestThread(void (*function)(void*), void* argument) {
  g_startedThreads->emplace_back(function, argument);
}

TEST_F(InboundWorker, TenPlusTenWorkersWithKeywordShareTheFolder) {
  Start("[TOLLAN]\r\n[2Way-Keywords]\r\nKeyword1=HELP\r\n");
  std::vector<std::thread> threads;
  g_startedThreads = &threads;
  StartInboundThreads(StartTestThread);
  g_startedThreads = nullptr;
  ASSERT_EQ(threads.size(), 22u);

  constexpr size_t kFiles = 300;
  for (size_t i = 0; i < kFiles; ++i) {
    std::string sender = "+15550001";
    std::string recipient = "+4470000" + std::to_string(i);
    std::string extra;
    ASSERT_TRUE(ProcessInboundSMS(nullptr, sender, recipient, nullptr, "msg", 0, 0, 0, false,
                                  nullptr, extra, nullptr, nullptr, nullptr));
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!FilesWithExtension(Inbound(), ".in").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  SetShutdownFlag();
  SetEvent(g_Gateway.inboundSmsEvent);
  SetEvent(g_Gateway.inboundReceiptEvent);
  for (auto& thread : threads) thread.join();

  EXPECT_TRUE(FilesWithExtension(Inbound(), ".in").empty());
  const auto completed = CountLogLines(ReadDebugLog(dir_), "Processing complete ");
  EXPECT_EQ(completed.size(), kFiles);
  for (const auto& [name, count] : completed) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(FilesWithExtension(Inbound(), ".SMS").size(), kFiles);
}

// ---- Sharing one folder ---------------------------------------------------------------------

TEST_F(InboundWorker, TwoWorkersNeverProcessOneFile) {
  Start();
  constexpr int kFiles = 10000;
  std::thread first(ThreadProcessInboundSMS, reinterpret_cast<void*>(kInboundRoleMessages));
  std::thread second(ThreadProcessInboundSMS, reinterpret_cast<void*>(kInboundRoleNone));
  for (int i = 0; i < kFiles; ++i) {
    std::string sender = "+15550001";
    std::string recipient = "+4471" + std::to_string(i);
    std::string extra;
    ASSERT_TRUE(ProcessInboundSMS(nullptr, sender, recipient, nullptr, "race", 0, 0, 0, false,
                                  nullptr, extra, nullptr, nullptr, nullptr));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (!FilesWithExtension(Inbound(), ".in").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  SetShutdownFlag();
  SetEvent(g_Gateway.inboundSmsEvent);
  SetEvent(g_Gateway.inboundSmsEvent);
  first.join();
  second.join();

  ASSERT_TRUE(FilesWithExtension(Inbound(), ".in").empty());
  const std::string log = ReadDebugLog(dir_);
  const auto started = CountLogLines(log, "Processing ");
  const auto completed = CountLogLines(log, "Processing complete ");
  EXPECT_EQ(completed.size(), static_cast<size_t>(kFiles));
  int twice = 0;
  for (const auto& [name, count] : completed) twice += count != 1;
  for (const auto& [name, count] : started) twice += count != 1;
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(FilesWithExtension(Inbound(), ".SMS").size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(GetStatCounterToday(SMSINQSIZE), 0u);
}

// A file another holder has claimed, or one that is gone, is skipped and left as it is.
TEST_F(InboundWorker, HeldOrMissingFilesAreSkipped) {
  Start();
  const std::string name = Drop("+447700900001", "held");
  const std::string before = ReadTextFile(Inbound() + "/" + name);
  {
    SharedFile holder;
    ASSERT_EQ(ClaimFile(Inbound() + "/" + name, &holder), FileStatus::kOk);
    EXPECT_EQ(Process(name), InboundFileResult::kSkipped);
    holder.Close();
  }
  EXPECT_EQ(ReadTextFile(Inbound() + "/" + name), before);
  EXPECT_EQ(Process("missing.in"), InboundFileResult::kSkipped);
  EXPECT_EQ(Process(name), InboundFileResult::kCompleted);
}

// ---- One file -------------------------------------------------------------------------------

TEST_F(InboundWorker, ReceiveSmsNoLeavesFilesAfterAOneSecondPause) {
  Start("[TOLLAN]\r\nReceiveSMS=No\r\n");
  UseManualClock();
  const std::string name = Drop("+447700900002", "wait");
  const std::string before = ReadTextFile(Inbound() + "/" + name);

  auto result = std::async(std::launch::async, [&] { return Process(name); });
  int advancedMs = 0;
  while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    clock_.AdvanceMs(100);
    advancedMs += 100;
    ASSERT_LT(advancedMs, 100000);
  }
  EXPECT_EQ(result.get(), InboundFileResult::kSkipped);
  EXPECT_GE(advancedMs, 1000);
  EXPECT_EQ(ReadTextFile(Inbound() + "/" + name), before);
  EXPECT_TRUE(FilesWithExtension(Inbound(), ".SMS").empty());
}

TEST_F(InboundWorker, EmptyFileIsDeletedWithoutACopy) {
  Start();
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"NOSENDER.in", "[SMS-IN]\r\nData=nobody\r\n"},
      {"NOSECTION.in", "Data=hello\r\nSender=+1555\r\n"},
      {"ZERO.in", ""},
  };
  ASSERT_TRUE(fs::create_directories(Inbound()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteTextFile(Inbound() + "/" + c.name, c.text));
    EXPECT_EQ(Process(c.name), InboundFileResult::kCompleted);
    EXPECT_FALSE(PathExists(Inbound() + "/" + c.name));
  }
  const std::string log = ReadDebugLog(dir_);
  for (const auto& c : cases) {
    EXPECT_NE(log.find(std::string("Processing complete (empty) ") + c.name + "..."),
              std::string::npos)
        << c.name;
  }
  EXPECT_TRUE(FilesWithExtension(Inbound(), ".SMS").empty());
  EXPECT_TRUE(FilesWithExtension(Inbound(), ".BAD").empty());
}

TEST_F(InboundWorker, NotActedOnIsArchivedAsSmsWithItsFileTimes) {
  Start();
  const std::string name = Drop("+447700900003", "keep me");
  const std::string path = Inbound() + "/" + name;
  const std::string text = ReadTextFile(path);
  const struct timespec times[2] = {{1600000000, 123000000}, {1500000000, 456000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  EXPECT_EQ(Process(name), InboundFileResult::kCompleted);
  EXPECT_FALSE(PathExists(path));
  const auto archived = FilesWithExtension(Inbound(), ".SMS");
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].stem().string(), fs::path(name).stem().string());
  struct stat status {};
  ASSERT_EQ(stat(archived[0].c_str(), &status), 0);  // before reading moves the access time
  EXPECT_EQ(status.st_atim.tv_sec, times[0].tv_sec);
  EXPECT_EQ(status.st_atim.tv_nsec, times[0].tv_nsec);
  EXPECT_EQ(status.st_mtim.tv_sec, times[1].tv_sec);
  EXPECT_EQ(status.st_mtim.tv_nsec, times[1].tv_nsec);
  EXPECT_EQ(ReadTextFile(archived[0].string()), text);
  EXPECT_NE(ReadDebugLog(dir_).find("Processing complete " + name + "..."), std::string::npos);
}

TEST_F(InboundWorker, ActedOnIsDeletedWithoutACopy) {
  Start();
  SetTwoWayCommandsForTest(ActingCommands);
  const std::string name = Drop("+447700900004", "HELP");
  EXPECT_EQ(Process(name), InboundFileResult::kCompleted);
  EXPECT_FALSE(PathExists(Inbound() + "/" + name));
  EXPECT_TRUE(FilesWithExtension(Inbound(), ".SMS").empty());
  EXPECT_TRUE(FilesWithExtension(Inbound(), ".BAD").empty());
}

// Twenty failures are retried with back-off; the twenty-first makes the message ".BAD", whose
// retry section still shows the last count before it.
TEST_F(InboundWorker, TwentyOneFailuresEndAsBad) {
  Start();
  UseManualClock();
  SetTwoWayCommandsForTest(FailingCommands);
  const std::string name = Drop("+447700900005", "fails");
  const std::string path = Inbound() + "/" + name;
  for (int attempt = 1; attempt <= 20; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_EQ(Process(name), InboundFileResult::kKeptForRetry);
    const std::string text = ReadTextFile(path);
    EXPECT_NE(text.find("[ErrorDetail]\r\nRetryCount=" + std::to_string(attempt) +
                        "\r\nLastRetryTime=2026"),
              std::string::npos)
        << text;
    // One section only: the old one is cut before the new one is written.
    EXPECT_EQ(text.find("[ErrorDetail]"), text.rfind("[ErrorDetail]"));
    // Not due right after a failure, once the free first retry is used.
    if (attempt >= 2) {
      EXPECT_EQ(Process(name), InboundFileResult::kSkipped);
    } else {
      // Checked now: the debug log starts a new file when the clock passes midnight.
      EXPECT_NE(ReadDebugLog(dir_).find("Processing incomplete " + name + "..."),
                std::string::npos);
    }
    clock_.AdvanceMs(2LL * 24 * 3600 * 1000);
  }
  EXPECT_EQ(Process(name), InboundFileResult::kCompleted);
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(FilesWithExtension(Inbound(), ".SMS").empty());
  const auto bad = FilesWithExtension(Inbound(), ".BAD");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_NE(ReadTextFile(bad[0].string()).find("RetryCount=20\r\n"), std::string::npos);
}

// A URL command without any answer is retried with the count unchanged, never made bad.
TEST_F(InboundWorker, NoAnswerIsRetriedWithoutLimit) {
  Start();
  UseManualClock();
  SetTwoWayCommandsForTest(NoAnswerCommands);
  const std::string name = Drop("+447700900006", "silent");
  for (int attempt = 0; attempt < 25; ++attempt) {
    ASSERT_EQ(Process(name), InboundFileResult::kKeptForRetry);
    clock_.AdvanceMs(2LL * 24 * 3600 * 1000);
  }
  EXPECT_NE(ReadTextFile(Inbound() + "/" + name).find("RetryCount=0\r\n"), std::string::npos);
  EXPECT_TRUE(FilesWithExtension(Inbound(), ".BAD").empty());
}

// [Inbound SMS Routing] sends the message to bob; with "DuplicateUserMessagesFor2Way" a copy
// marked for the 2-way rules goes back to the inbound folder, and that copy is archived, not
// given to bob a second time.
TEST_F(InboundWorker, LocalUserDeliveryDuplicatesForTwoWay) {
  Start("[TOLLAN]\r\nDuplicateUserMessagesFor2Way=Yes\r\n"
        "[Inbound SMS Routing]\r\nbob=+4477009*\r\n");
  ASSERT_TRUE(fs::create_directories(dir_.File("USERS/bob")));
  ASSERT_TRUE(WriteTextFile(dir_.File("USERS/bob/RECV.FLG"), ""));
  const std::string name = Drop("+447700900007", "for bob");
  const uint32_t queued = GetStatCounterToday(SMSINQSIZE);

  EXPECT_EQ(Process(name), InboundFileResult::kCompleted);
  EXPECT_FALSE(PathExists(Inbound() + "/" + name));
  const auto mailbox = FilesWithExtension(dir_.File("USERS/bob"), ".req");
  ASSERT_EQ(mailbox.size(), 1u);
  EXPECT_NE(ReadTextFile(mailbox[0].string()).find("Data=for bob\r\n"), std::string::npos);

  const auto copies = FilesWithExtension(Inbound(), ".in");
  ASSERT_EQ(copies.size(), 1u);
  const std::string copy = ReadTextFile(copies[0].string());
  EXPECT_EQ(copy.rfind("[SMS-IN]\r\n", 0), 0u) << copy;
  EXPECT_NE(copy.find("DuplicateMessageFor2Way=Yes\r\n"), std::string::npos) << copy;
  EXPECT_EQ(GetStatCounterToday(SMSINQSIZE), queued);  // one done, one new
  const std::string log = ReadDebugLog(dir_);
  EXPECT_NE(log.find("Duplicating message (c)"), std::string::npos);

  EXPECT_EQ(Process(fs::relative(copies[0], Inbound()).string()), InboundFileResult::kCompleted);
  EXPECT_EQ(FilesWithExtension(dir_.File("USERS/bob"), ".req").size(), 1u);
  EXPECT_EQ(FilesWithExtension(Inbound(), ".SMS").size(), 1u);
  EXPECT_TRUE(FilesWithExtension(Inbound(), ".in").empty());
}

// What the commands get: the reply SMPP options (sub-addresses swapped, the named items
// copied), the date and time from a 14-character "SCTS" or else the file's time, and the
// dcs with 0x11 and 0xF1 read as 0.
TEST_F(InboundWorker, CommandsGetReplyOptionsDateAndTime) {
  struct Case {
    const char* name;
    const char* copyOptions;
    const char* smppOptions;
    const char* scts;
    uint8_t dcs;
    std::string expectedOptions;
    std::string expectedDate;
    std::string expectedTime;
    unsigned expectedDcs;
  };
  const Case cases[] = {
      {"swapped and copied", "user_message_reference, missing;SMPPOption_language_indicator",
       "SMPPOption_source_subaddress=A1;SMPPOption_dest_subaddress=B2;"
       "SMPPOption_user_message_reference=77;SMPPOption_other=9;SMPPOption_language_indicator=2",
       "20240305101500", 0x11,
       "SMPPOption_dest_subaddress=A1;SMPPOption_source_subaddress=B2;"
       "SMPPOption_user_message_reference=77;SMPPOption_language_indicator=2",
       "20240305", "101500", 0},
      {"nothing to copy", "", "SMPPOption_other=9", "20231231235959", 0xF1, "", "20231231",
       "235959", 0},
      {"short SCTS: the file time", "", nullptr, "2403051015", 0x08, "", "", "", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(UseDataFolder(dir, std::string("[TOLLAN]\r\n2WayProxy=proxy:3128\r\n"
                                               "2WayReplyCopySMPPOptions=") +
                                       c.copyOptions + "\r\n"));
    OpenInboundEntryState();
    SetTwoWayCommandsForTest(RecordingCommands);
    g_seen = {};
    std::string sender = "+15550001";
    std::string recipient = "+447700900010";
    std::string extra;
    ASSERT_TRUE(ProcessInboundSMS(nullptr, sender, recipient, nullptr, "text", 0, c.dcs, 0,
                                  false, nullptr, extra, c.smppOptions, nullptr, c.scts));
    const auto files = FilesWithExtension(dir.File("SMS-IN"), ".in");
    ASSERT_EQ(files.size(), 1u);
    // 2021-06-01 12:34:56 UTC as the file's time.
    const struct timespec times[2] = {{1622550896, 0}, {1622550896, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, files[0].c_str(), times, 0), 0);
    EXPECT_EQ(Process(files[0].filename().string()), InboundFileResult::kCompleted);
    CloseInboundEntryState();

    ASSERT_TRUE(g_seen.called);
    EXPECT_EQ(g_seen.replySmppOptions, c.expectedOptions);
    EXPECT_EQ(g_seen.proxy, "proxy:3128");
    EXPECT_EQ(g_seen.dcs, c.expectedDcs);
    std::string date = c.expectedDate;
    std::string time = c.expectedTime;
    if (date.empty()) {
      const time_t when = times[1].tv_sec;
      struct tm local {};
      localtime_r(&when, &local);
      char text[16];
      strftime(text, sizeof(text), "%Y%m%d", &local);
      date = text;
      strftime(text, sizeof(text), "%H%M%S", &local);
      time = text;
    }
    EXPECT_EQ(g_seen.date, date);
    EXPECT_EQ(g_seen.time, time);
  }
}

// What the WAP push handler was given, and what it answers.
struct WapPushStub {
  WapPushOutcome outcome = WapPushOutcome::kTakenIn;
  int calls = 0;
  std::string data;
};
WapPushStub g_wapPush;
WapPushOutcome StubWapPushHandler(const SmsMessageRecord& message) {
  ++g_wapPush.calls;
  g_wapPush.data = message.Data;
  return g_wapPush.outcome;
}

// A datagram to port 2948 is offered to the WAP push handler only with "ReceiveMMS", and only
// when one is set; what the handler answers decides whether the commands see it, the file
// is done, or it stays for a retry.
TEST_F(InboundWorker, Port2948IsOfferedToTheWapPushHandlerWithReceiveMms) {
  struct Case {
    const char* name;
    const char* ini;
    bool handlerSet;
    WapPushOutcome outcome;
    int handlerCalls;
    bool commandsCalled;
    InboundFileResult result;
    size_t archived;  // ".SMS" copies of what the commands did not act on
  };
  const char* kReceiveMms = "[TOLLAN]\r\nReceiveMMS=Yes\r\n";
  const Case cases[] = {
      {"without ReceiveMMS the commands get it", "[TOLLAN]\r\n", true, WapPushOutcome::kTakenIn,
       0, true, InboundFileResult::kCompleted, 1},
      {"taken in: done, no commands", kReceiveMms, true, WapPushOutcome::kTakenIn, 1, false,
       InboundFileResult::kCompleted, 0},
      {"not MMS: on to the commands", kReceiveMms, true, WapPushOutcome::kNotMms, 1, true,
       InboundFileResult::kCompleted, 1},
      {"failed: kept for a retry", kReceiveMms, true, WapPushOutcome::kFailed, 1, false,
       InboundFileResult::kKeptForRetry, 0},
      {"no handler set: the commands get it", kReceiveMms, false, WapPushOutcome::kTakenIn, 0, true,
       InboundFileResult::kCompleted, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir, c.ini));
    OpenInboundEntryState();
    g_wapPush = WapPushStub{.outcome = c.outcome, .calls = 0, .data = {}};
    g_seen = SeenByCommands{};
    SetWapPushHandler(c.handlerSet ? StubWapPushHandler : nullptr);
    SetTwoWayCommandsForTest(RecordingCommands);
    std::string sender = "IPNotify";
    std::string recipient = "";
    std::string extra;
    ASSERT_TRUE(ProcessInboundSMS(nullptr, sender, recipient, "0605040B8423F0", "01060A", 0, 4,
                                  0, true, nullptr, extra, nullptr, nullptr, nullptr));
    const auto files = FilesWithExtension(dir.File("SMS-IN"), ".in");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Process(files[0].filename().string()), c.result);
    CloseInboundEntryState();
    SetWapPushHandler(nullptr);
    EXPECT_EQ(g_wapPush.calls, c.handlerCalls);
    if (c.handlerCalls > 0) {
      EXPECT_EQ(g_wapPush.data, "01060A");
    }
    EXPECT_EQ(g_seen.called, c.commandsCalled);
    EXPECT_EQ(FilesWithExtension(dir.File("SMS-IN"), ".SMS").size(), c.archived);
  }
}

// A UDH message that is neither a segment nor a WAP push goes on to the commands.
TEST_F(InboundWorker, UdhMessageWithoutReceiveMmsGoesToTheCommands) {
  Start();
  const std::string name = Drop("+447700900008", "0102", "0605040B8423F0", true);
  EXPECT_EQ(Process(name), InboundFileResult::kCompleted);
  EXPECT_NE(ReadDebugLog(dir_).find("UDH Dest Port = 2948"), std::string::npos);
  EXPECT_EQ(FilesWithExtension(Inbound(), ".SMS").size(), 1u);
}

// Segments are parked as ".SAR" files (the inbound file is complete) and the role-1 scan
// joins them into one message.
TEST_F(InboundWorker, SegmentsAreParkedAndJoinedByTheScan) {
  Start();
  Drop("+447700900009", "AAA", "0500033A0201");
  Drop("+447700900009", "BBB", "0500033A0202");
  InboundWorkerState role1;
  role1.role = kInboundRoleMessages;
  EXPECT_GE(RunInboundScan(&role1), 2u);
  // The joined message is a new inbound file that the next scan archives.
  RunInboundScan(&role1);
  EXPECT_TRUE(FilesWithExtension(Inbound(), ".SAR").empty());
  EXPECT_TRUE(FilesWithExtension(Inbound(), ".in").empty());
  const auto archived = FilesWithExtension(Inbound(), ".SMS");
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_NE(ReadTextFile(archived[0].string()).find("Data=AAABBB\r\n"), std::string::npos);
}

}  // namespace
