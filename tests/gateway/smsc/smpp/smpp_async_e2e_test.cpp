// test-labels: e2e
// The built tollans program with an SMPP submission window ("WindowSize" not 0) against the
// SMS centre simulator: submissions in flight up to the window, throttling and queue-full
// answers, a broken link with entries in flight, receipts, helpers on and off, inbound
// messages while the window is full, a reconnect with entries in flight, and the answer-mix
// stress case on 5,000 files.
//
// Every case sets "CommandTimeout" and "SMPPThrottleErrorDelay" itself, so an unanswered
// submission cannot hold the window for minutes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/gateway_run.h"
#include "tests/support/smpp_window_stress.h"
#include "tests/support/smsc_simulator.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The window keys every case starts from; the case's keys replace or add to them. A file
// with a retry section waits a minute, its first retry too, so whatever is sent again within
// a case was resubmitted by the window.
SettingKeys WindowKeys(const std::string& windowSize, const SettingKeys& extra = {}) {
  SettingKeys keys = {{"WindowSize", windowSize},    {"CommandTimeout", "2"},
                      {"SMPPThrottleErrorDelay", "1"}, {"RetryDelay", "60"},
                      {"RetryDelayAfterAttempts", "0"}};
  for (const auto& [name, value] : extra) {
    auto same = std::find_if(keys.begin(), keys.end(), [&](const auto& key) { return key.first == name; });
    if (same != keys.end()) {
      same->second = value;
    } else {
      keys.emplace_back(name, value);
    }
  }
  return keys;
}

std::string MessageKeys(const std::string& number, const std::string& data) {
  return "PhoneNumber=+" + number + "\r\nSender=+4790000001\r\nData=" + data + "\r\n";
}

SmscSimulator::Predicate TextIs(const std::string& text) { return FieldIs("text", text); }

class SmppAsync : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override { Finish(); }

  // True once no queue file is left without a retry section (every file sent, waiting for a
  // retry, or moved to the error queue).
  bool QueueSettled() {
    for (const std::string& path : FilesUnder(QueueFolder(), {".req"})) {
      if (ReadTextFile(path).find("[ErrorDetail]") == std::string::npos) return false;
    }
    return true;
  }
};

// ---- The window ----------------------------------------------------------------------------------

TEST_F(SmppAsync, WindowKeepsAtMostItsSizeInFlightAndReportsTheWait) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--response-delay-ms", "50"}));
  ASSERT_NO_FATAL_FAILURE(WriteSettings(WindowKeys("10"), "DebugAsyncSMPP=Yes\r\n"));
  constexpr size_t kFiles = 25;
  for (size_t i = 0; i < kFiles; ++i) {
    QueueMessage("WIN" + std::to_string(i) + ".req", MessageKeys("47900001" + std::to_string(10 + i), "Window"));
  }
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  ASSERT_TRUE(WaitForLogLines("SMSOUT", "OK -- " + Connection(), kFiles, 30000)) << Diagnostics();
  EXPECT_TRUE(WaitUntil(5000, [&] { return FilesUnder(QueueFolder(), {".req"}).empty(); })) << Diagnostics();
  const auto stats = simulator_.Stats();
  ASSERT_TRUE(stats) << Diagnostics();
  EXPECT_EQ((*stats)["submits"].Int(), static_cast<int64_t>(kFiles)) << "each file once";
  EXPECT_LE((*stats)["max_outstanding"].Int(), 10) << stats->Source();
  EXPECT_GT((*stats)["max_outstanding"].Int(), 1) << "submissions did not overlap: " << stats->Source();
  const auto waits = LinesContaining(SmsOut(), " ms wait time for SMPP window size 10");
  ASSERT_FALSE(waits.empty()) << Diagnostics();
  EXPECT_NE(waits[0].find("Info -- "), std::string::npos) << waits[0];
  EXPECT_NE(waits[0].find("System"), std::string::npos) << "written as the system user: " << waits[0];
  EXPECT_GE(CountLines(DebugLog(), " ms wait time for SMPP window size 10"), 1u);

  StopGateway();
  EXPECT_EQ(CounterTotal(StatsFolder(), "SMSSENT-"), kFiles);
}

// ---- Throttling and queue-full answers -------------------------------------------------------------

TEST_F(SmppAsync, ThrottledAnswerPausesTheLinkThenResubmitsWithoutTheRetryDelay) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--throttle-first", "1"}));
  // The file's own retry would wait a minute; the resubmission must not.
  ASSERT_NO_FATAL_FAILURE(WriteSettings(WindowKeys("10", {{"SMPPThrottleErrorDelay", "1"}})));
  QueueMessage("THR1.req", MessageKeys("4790000002", "Throttled once"));
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  ASSERT_TRUE(WaitForLogLines("SMSOUT", "OK -- " + Connection(), 1, 30000)) << Diagnostics();
  const auto submits = Submits(2);
  ASSERT_EQ(submits.size(), 2u) << Diagnostics();
  EXPECT_EQ(submits[0]["status"].Int(), 0x58);
  EXPECT_EQ(submits[1]["status"].Int(), 0);
  // The throttle flag held the next submission for "SMPPThrottleErrorDelay".
  EXPECT_GE(submits[1]["ms"].Int() - submits[0]["ms"].Int(), 900) << Diagnostics();

  std::vector<std::string> outcome;
  for (const std::string& line : SplitLines(SmsOut())) {
    if (line.find("Retry Pending - ") != std::string::npos) outcome.push_back("retry");
    if (line.find("OK -- " + Connection()) != std::string::npos) outcome.push_back("ok");
  }
  EXPECT_EQ(outcome, (std::vector<std::string>{"retry", "ok"})) << SmsOut();
  EXPECT_GE(CountLines(DebugLog(), "AddToThrottleResubmitQ"), 1u) << Diagnostics();
  EXPECT_GE(CountLines(DebugLog(), "CheckThrottleResubmitQ"), 1u) << Diagnostics();
  EXPECT_TRUE(WaitUntil(5000, [&] { return FilesUnder(QueueFolder(), {".req"}).empty(); })) << Diagnostics();
}

TEST_F(SmppAsync, FiveThrottleResubmissionsThenTheFileWaitsForItsRetryTime) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--throttle-first", "100"}));
  ASSERT_NO_FATAL_FAILURE(WriteSettings(WindowKeys("10", {{"SMPPThrottleErrorDelay", "0"}})));
  const std::string file = QueueMessage("THR5.req", MessageKeys("4790000002", "Always throttled"));
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  ASSERT_TRUE(WaitUntil(30000, [&] { return CountLines(DebugLog(), "ThrottleResubmitQCoun Exceeded") >= 1; }))
      << Diagnostics();
  // Nothing more until the retry time (a minute away).
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  const auto submits = simulator_.EventsNamed("submit_sm");
  EXPECT_EQ(submits.size(), 6u) << "the first submission and five resubmissions" << Diagnostics();
  for (const JsonValue& submit : submits) EXPECT_EQ(submit["status"].Int(), 0x58);
  EXPECT_EQ(CountLines(DebugLog(), "AddToThrottleResubmitQ"), 5u) << Diagnostics();
  const std::string text = ReadTextFile(file);
  EXPECT_NE(text.find("[ErrorDetail]"), std::string::npos) << text;
  EXPECT_EQ(CountLines(SmsOut(), "OK -- "), 0u) << SmsOut();
}

TEST_F(SmppAsync, QueueFullAnswerThrottlesOrHoldsBackTheNumberAsThrottleForQFullSays) {
  struct Case {
    const char* throttleForQFull;
    bool resubmitted;     // the file is resubmitted through the throttle-resubmit list
    bool laterHeldBack;   // a later file to the same number waits behind it
  };
  for (const Case c : {Case{"No", false, true}, Case{"Yes", true, false}}) {
    SCOPED_TRACE(std::string("ThrottleForQFull=") + c.throttleForQFull);
    GatewayRun run;
    ASSERT_NO_FATAL_FAILURE(run.StartSimulator({"--status", "4790000020=0x14"}));
    ASSERT_NO_FATAL_FAILURE(run.WriteSettings(WindowKeys(
        "10", {{"ThrottleForQFull", c.throttleForQFull}, {"SMPPThrottleErrorDelay", "0"}})));
    run.QueueMessage("QFA.req", MessageKeys("4790000020", "First to a full queue"));
    ASSERT_NO_FATAL_FAILURE(run.StartGateway());
    ASSERT_TRUE(run.WaitForLogLines("SMSOUT", "Retry Pending - ", 1, 30000)) << run.Diagnostics();

    run.QueueMessage("QFB.req", MessageKeys("4790000020", "Second to the same number"));
    run.QueueMessage("QFC.req", MessageKeys("4790000021", "Another number"));
    ASSERT_TRUE(run.WaitForLogLines("SMSOUT", "OK -- " + run.Connection(), 1, kGatewayEventWaitMs))
        << run.Diagnostics();
    if (c.resubmitted) {
      EXPECT_TRUE(WaitUntil(30000, [&] {
        return CountLines(run.DebugLog(), "ThrottleResubmitQCoun Exceeded") >= 1;
      })) << run.Diagnostics();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const size_t firstSubmits = run.simulator_.EventsNamed("submit_sm", TextIs("First to a full queue")).size();
    EXPECT_EQ(firstSubmits, c.resubmitted ? 6u : 1u) << run.Diagnostics();
    EXPECT_EQ(CountLines(run.DebugLog(), "AddToThrottleResubmitQ") > 0, c.resubmitted) << run.Diagnostics();
    const size_t laterSubmits = run.simulator_.EventsNamed("submit_sm", TextIs("Second to the same number")).size();
    if (c.laterHeldBack) {
      EXPECT_EQ(laterSubmits, 0u) << run.Diagnostics();
      EXPECT_EQ(ReadTextFile(run.QueueFolder() + "QFB.req").find("[ErrorDetail]"), std::string::npos)
          << "held back, not tried";
    } else {
      EXPECT_GE(laterSubmits, 1u) << run.Diagnostics();
    }
    EXPECT_EQ(run.simulator_.EventsNamed("submit_sm", TextIs("Another number")).size(), 1u) << run.Diagnostics();
    run.Finish();
  }
}

// ---- A broken link and a reconnect ----------------------------------------------------------------

TEST_F(SmppAsync, BrokenLinkCompletesAllSevenInFlightWithRetrySectionsAndReleasesTheirFiles) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--no-response"}));
  ASSERT_NO_FATAL_FAILURE(WriteSettings(WindowKeys("10")));
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_TRUE(WaitForBind()) << Diagnostics();
  ASSERT_TRUE(WaitForBind("receiver")) << Diagnostics();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::vector<std::string> descriptorsBefore = GatewayOpenDescriptors();
  ASSERT_FALSE(descriptorsBefore.empty());

  std::vector<std::string> files;
  for (int i = 0; i < 7; ++i) {
    files.push_back(QueueMessage("BRK" + std::to_string(i) + ".req", MessageKeys("479000003" + std::to_string(i), "In flight")));
  }
  ASSERT_TRUE(simulator_.WaitForEvents("submit_sm", 7, kGatewayEventWaitMs)) << Diagnostics();
  // Counted while the window is surely up: on a loaded machine the first window may not
  // have opened its events yet when the snapshot above was taken.
  const auto eventCount = [](const std::vector<std::string>& targets) {
    return std::count(targets.begin(), targets.end(), std::string("anon_inode:[eventfd]"));
  };
  const auto eventsInFlight = eventCount(GatewayOpenDescriptors());
  const size_t from = simulator_.EventCount();
  ASSERT_TRUE(simulator_.Send(R"({"cmd":"close"})"));

  ASSERT_TRUE(WaitForLogLines("SMSOUT", "Retry Pending - ", 7, kGatewayEventWaitMs)) << Diagnostics();
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const std::string text = ReadTextFile(file);
    EXPECT_TRUE(fs::exists(file)) << "never deleted";
    EXPECT_NE(text.find("[ErrorDetail]"), std::string::npos) << text;
  }
  EXPECT_EQ(CountLines(SmsOut(), "Retry Pending - "), 7u) << "each entry completed once" << SmsOut();
  EXPECT_EQ(CountLines(SmsOut(), "OK -- "), 0u) << SmsOut();
  EXPECT_TRUE(FilesUnder(QueueFolder(), {".ERR"}).empty());

  ASSERT_TRUE(WaitForBind("transmitter", from)) << Diagnostics();
  ASSERT_TRUE(WaitForBind("receiver", from)) << Diagnostics();
  // The claimed message files were released and the new sessions replace the old ones. The
  // counter files opened by the first retries (".CTR"), the write ends of event FIFOs (kept
  // for the next set, dropped once their readers are gone) and the folder-notice handles of the
  // waiting-files list (opened by the first queue pass, which a loaded machine may run late)
  // stay open by design and are left out; unnamed events are counted on their own below.
  const auto withoutCounters = [](std::vector<std::string> targets) {
    std::erase_if(targets, [](const std::string& target) {
      return (target.size() >= 4 && target.compare(target.size() - 4, 4, ".CTR") == 0) ||
             target.find("/PRIVATE/EVENTS/") != std::string::npos || target == "anon_inode:inotify" ||
             target == "anon_inode:[eventfd]";
    });
    return targets;
  };
  const auto listed = [](const std::vector<std::string>& targets) {
    std::string text;
    for (const std::string& target : targets) text += "  " + target + "\n";
    return text;
  };
  std::vector<std::string> descriptorsAfter;
  std::vector<std::string> allAfter;
  // The old window's events close when its helpers have ended, which a loaded machine may
  // run late: the wait allows for that. The new window has the same number as the old one.
  EXPECT_TRUE(WaitUntil(30000, [&] {
    allAfter = GatewayOpenDescriptors();
    descriptorsAfter = withoutCounters(allAfter);
    return descriptorsAfter.size() <= withoutCounters(descriptorsBefore).size() &&
           eventCount(allAfter) <= eventsInFlight;
  })) << "open descriptors before the link broke:\n" << listed(descriptorsBefore) << "after:\n"
      << listed(allAfter) << "unnamed events while in flight: " << eventsInFlight;
  for (const std::string& target : descriptorsAfter) {
    EXPECT_EQ(target.find(QueueFolder()), std::string::npos) << "a message file is still open: " << target;
  }
  EXPECT_EQ(simulator_.EventsNamed("submit_sm").size(), 7u) << "nothing sent twice" << Diagnostics();
}

TEST_F(SmppAsync, PasswordChangeReconnectsWithEntriesInFlightAndNothingIsLostOrSentTwice) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--response-delay-ms", "1500"}));
  ASSERT_NO_FATAL_FAILURE(WriteSettings(WindowKeys("10")));
  constexpr size_t kFiles = 8;
  for (size_t i = 0; i < kFiles; ++i) {
    QueueMessage("PWD" + std::to_string(i) + ".req", MessageKeys("479000004" + std::to_string(i), "Reconnect"));
  }
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  const auto bind = WaitForBind();
  ASSERT_TRUE(bind) << Diagnostics();
  const int64_t session = (*bind)["session"].Int();
  ASSERT_TRUE(simulator_.WaitForEvents("submit_sm", 3, kGatewayEventWaitMs)) << Diagnostics();

  const size_t from = simulator_.EventCount();
  ASSERT_TRUE(simulator_.Send(R"({"cmd":"password","password":"secret2"})"));
  ASSERT_NO_FATAL_FAILURE(WriteSettings(WindowKeys("10", {{"Password", "secret2"}})));
  EXPECT_TRUE(simulator_.WaitForEvent("unbind", kGatewayEventWaitMs, FieldIs("session", session), from))
      << Diagnostics();
  ASSERT_TRUE(simulator_.WaitForEvent("bind", kGatewayBindWaitMs,
                                      [](const JsonValue& e) {
                                        return BoundAs("transmitter")(e) && e["password"].Str() == "secret2";
                                      },
                                      from))
      << Diagnostics();
  ASSERT_TRUE(WaitUntil(30000, [&] { return QueueSettled(); })) << Diagnostics();

  // The new link works.
  QueueMessage("PWDNEW.req", MessageKeys("4790000049", "After the reconnect"));
  ASSERT_TRUE(simulator_.WaitForEvent("submit_sm", kGatewayEventWaitMs, TextIs("After the reconnect"), from))
      << Diagnostics();
  ASSERT_TRUE(WaitUntil(kGatewayEventWaitMs, [&] { return !fs::exists(QueueFolder() + "PWDNEW.req"); }))
      << Diagnostics();
  StopGateway();

  // Every file of the window: sent once (an OK line, gone) or waiting with its retry section.
  const std::string smsOut = SmsOut();
  const std::vector<std::string> okLines = LinesContaining(smsOut, "OK -- " + Connection());
  size_t sent = 0;
  for (size_t i = 0; i < kFiles; ++i) {
    const std::string name = "PWD" + std::to_string(i);
    SCOPED_TRACE(name);
    const bool queued = fs::exists(QueueFolder() + name + ".req");
    const auto okForName = static_cast<size_t>(std::count_if(okLines.begin(), okLines.end(), [&](const std::string& line) {
      return line.find(name) != std::string::npos;
    }));
    if (queued) {
      EXPECT_EQ(okForName, 0u) << smsOut;
      EXPECT_NE(ReadTextFile(QueueFolder() + name + ".req").find("[ErrorDetail]"), std::string::npos);
    } else {
      EXPECT_EQ(okForName, 1u) << smsOut;
      ++sent;
    }
    EXPECT_LE(simulator_.EventsNamed("submit_sm", FieldIs("destination_addr", "479000004" + std::to_string(i))).size(),
              1u)
        << "submitted twice";
  }
  EXPECT_EQ(CounterTotal(StatsFolder(), "SMSSENT-"), sent + 1);
}

// ---- Receipts ---------------------------------------------------------------------------------------

TEST_F(SmppAsync, ReceiptRequestedIdIsStoredAndItsReceiptArrivesAsAnRctFile) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--receipts", "delivered"}));
  ASSERT_NO_FATAL_FAILURE(WriteSettings(WindowKeys("10"), "EnableReceiptProcessing=No"));
  QueueMessage("ARCPT1.req", MessageKeys("4790000002", "Tell me") + "ReceiptRequested=Yes\r\n");
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  ASSERT_NO_FATAL_FAILURE(ExpectReceiptQueuedAndMapped("ARCPT1"));
}

TEST_F(SmppAsync, BlockedStatusReportIsLoggedOkAndDeletedWithoutASubmission) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(WriteSettings(WindowKeys("10", {{"BlockDeliveryReceipt", "Yes"}})));
  const std::string report = QueueMessage("BLKRPT.req", MessageKeys("4790000051", "Delivered") + "ReceiptDelivered=Yes\r\n");
  const std::string normal = QueueMessage("BLKMSG.req", MessageKeys("4790000052", "Normal"));
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  ASSERT_TRUE(WaitForLogLines("SMSOUT", "OK -- " + Connection(), 2, 30000)) << Diagnostics();
  EXPECT_TRUE(WaitUntil(5000, [&] { return !fs::exists(report) && !fs::exists(normal); })) << Diagnostics();
  const auto okLines = LinesContaining(SmsOut(), "OK -- " + Connection());
  EXPECT_EQ(std::count_if(okLines.begin(), okLines.end(),
                          [](const std::string& line) { return line.find("BLKRPT") != std::string::npos; }),
            1)
      << SmsOut();
  const auto submits = Submits(1);
  ASSERT_EQ(submits.size(), 1u) << Diagnostics();
  EXPECT_EQ(submits[0]["destination_addr"].Str(), "4790000052");
}

// ---- Completion threads and the receive side ---------------------------------------------------------

TEST_F(SmppAsync, HelpersOnAndOffReachTheSameEndState) {
  // A file name and what became of it: "sent", "retry" (queued with a retry section) or "error".
  using EndState = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    const char* tollanLines;
  };
  const Case cases[] = {
      {"three helpers", "SmppSubmitAsyncHelperThread=Yes\r\nAsyncCallbackThreads=3\r\n"},
      {"one helper", "SmppSubmitAsyncHelperThread=Yes\r\n"},
      {"no helper", "SmppSubmitAsyncHelperThread=No\r\n"},
  };
  std::vector<EndState> ends;
  std::vector<uint64_t> sentCounts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewayRun run;
    // 0x0B rejects; 0x45 (submit failed) and an unanswered one wait for their retry.
    ASSERT_NO_FATAL_FAILURE(run.StartSimulator(
        {"--response-delay-ms", "20", "--status", "4790000061=0x0B", "--status", "4790000062=0x45"}));
    ASSERT_NO_FATAL_FAILURE(run.WriteSettings(WindowKeys("4"), c.tollanLines));
    for (int i = 0; i < 16; ++i) {
      run.QueueMessage("HLP" + std::to_string(i) + ".req", MessageKeys("47900000" + std::to_string(60 + i), "Helpers"));
    }
    ASSERT_NO_FATAL_FAILURE(run.StartGateway());
    ASSERT_TRUE(run.WaitForLogLines("SMSOUT", "OK -- " + run.Connection(), 14, 30000)) << run.Diagnostics();
    ASSERT_TRUE(WaitUntil(kGatewayEventWaitMs, [&] {
      for (const std::string& path : FilesUnder(run.QueueFolder(), {".req"})) {
        if (ReadTextFile(path).find("[ErrorDetail]") == std::string::npos) return false;
      }
      return true;
    })) << run.Diagnostics();
    run.StopGateway();

    EndState end;
    for (int i = 0; i < 16; ++i) {
      const std::string name = "HLP" + std::to_string(i);
      const bool queued = fs::exists(run.QueueFolder() + name + ".req");
      const bool rejected = fs::exists(run.QueueFolder() + name + ".ERR");
      end[name] = queued ? "retry" : rejected ? "error" : "sent";
    }
    EXPECT_EQ(end["HLP1"], "error");
    EXPECT_EQ(std::count_if(end.begin(), end.end(), [](const auto& e) { return e.second == "sent"; }), 14);
    ends.push_back(end);
    sentCounts.push_back(CounterTotal(run.StatsFolder(), "SMSSENT-"));
    run.Finish();
  }
  for (size_t i = 1; i < ends.size(); ++i) {
    EXPECT_EQ(ends[i], ends[0]) << cases[i].name << " vs " << cases[0].name;
    EXPECT_EQ(sentCounts[i], sentCounts[0]) << cases[i].name;
  }
}

TEST_F(SmppAsync, InboundMessagesWhileTheWindowIsFullAreStoredThenAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--response-delay-ms", "800"}));
  ASSERT_NO_FATAL_FAILURE(WriteSettings(WindowKeys("5")));
  constexpr size_t kFiles = 20;
  for (size_t i = 0; i < kFiles; ++i) {
    QueueMessage("FULL" + std::to_string(i) + ".req", MessageKeys("47900001" + std::to_string(10 + i), "Busy window"));
  }
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_TRUE(WaitForBind("receiver")) << Diagnostics();
  ASSERT_TRUE(simulator_.WaitForEvents("submit_sm", 5, kGatewayBindWaitMs)) << Diagnostics();
  const auto busy = simulator_.Stats();
  ASSERT_TRUE(busy) << Diagnostics();
  EXPECT_EQ((*busy)["outstanding"].Int(), 5) << "the window is full while the messages arrive";

  constexpr int kInbound = 10;
  for (int i = 0; i < kInbound; ++i) {
    ASSERT_TRUE(simulator_.Send(R"({"cmd":"deliver","ref":"mo)" + std::to_string(i) +
                                R"(","source_addr":"47900002)" + std::to_string(10 + i) +
                                R"(","destination_addr":"1234","text":"While busy"})"));
  }
  ASSERT_TRUE(simulator_.WaitForEvents("deliver_sm_resp", kInbound, kGatewayEventWaitMs)) << Diagnostics();
  for (const JsonValue& answer : simulator_.EventsNamed("deliver_sm_resp")) {
    EXPECT_EQ(answer["status"].Int(), 0) << answer.Source();
  }
  for (int i = 0; i < kInbound; ++i) {
    const std::string sender = "Sender=+47900002" + std::to_string(10 + i);
    EXPECT_TRUE(WaitUntil(kGatewayEventWaitMs, [&] { return FilesWithLine(data_.path(), sender).size() == 1; }))
        << sender << " stored once" << Diagnostics();
  }
  EXPECT_TRUE(WaitForLogLines("SMSOUT", "OK -- " + Connection(), kFiles, 30000)) << Diagnostics();
}

// ---- Stress ----------------------------------------------------------------------------------------------

TEST_F(SmppAsync, FiveThousandFilesUnderTheAnswerMixEachEndInExactlyOneState) {
  RunWindowStress(*this, WindowStressPlan{5000, 100, 1});
}

}  // namespace
