// The window stress case of smpp_window_stress.h: queue files written before the program
// starts, the simulator answering a seeded mix and dropping the link twice, then a census of
// every file against the program's counters and the simulator's own count of acceptances.
//
// Subtle: a file is "sent" only when an "OK -- " line names it and it is gone from the queue;
// the simulator's count of answered acceptances must equal SMSSENT, which catches both a lost
// response (sent, but kept for a retry) and a double submission.
#include "tests/support/smpp_window_stress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gateway_run.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMix[] = "0:90,0x58:3,0x14:3,0x0B:2,none:2";
// The end state stands once the simulator has seen no submission for this long (the
// throttle resubmissions and the 1 s command time-out are well inside it).
constexpr auto kQuietPeriod = std::chrono::seconds(5);

std::string FileName(size_t index) {
  char name[32];
  std::snprintf(name, sizeof(name), "ST%06zu", index);
  return name;
}

std::string Recipient(size_t index) {
  char number[32];
  std::snprintf(number, sizeof(number), "+1555%07zu", index);
  return number;
}

// True when no file is still waiting for its first offer: each is gone (sent), in the error
// queue or queued with a retry section. The simulator's count alone cannot tell: a file taken
// into the window just as the link drops fails before it reaches the simulator.
bool EveryFileSettled(GatewayRun& run, size_t files) {
  for (size_t i = 0; i < files; ++i) {
    const std::string queued = run.QueueFolder() + FileName(i) + ".req";
    if (!fs::exists(queued)) continue;
    if (ReadTextFile(queued).find("[ErrorDetail]") == std::string::npos) return false;
  }
  return true;
}

}  // namespace

void RunWindowStress(GatewayRun& run, const WindowStressPlan& plan) {
  const size_t files = plan.files;
  ASSERT_GE(files, 3u);
  ASSERT_NO_FATAL_FAILURE(run.StartSimulator(
      {"--quiet", "--mix", kMix, "--seed", std::to_string(plan.seed), "--close-at",
       std::to_string(files / 3) + "," + std::to_string(2 * files / 3)}));
  run.debugLog_ = false;  // tens of thousands of files: the debug log would dominate the run
  ASSERT_NO_FATAL_FAILURE(run.WriteSettings({{"WindowSize", std::to_string(plan.windowSize)},
                                             {"CommandTimeout", "1"},
                                             {"SMPPThrottleErrorDelay", "0"},
                                             {"RetryDelay", "3600"},
                                             {"RetryDelayAfterAttempts", "0"},
                                             {"TransmitterCount", "1"},
                                             {"ReceiverCount", "0"}}));
  // Written before the program starts, so plain writes are whole when it first looks.
  std::error_code error;
  fs::create_directories(run.QueueFolder(), error);
  for (size_t i = 0; i < files; ++i) {
    ASSERT_TRUE(WriteTextFile(run.QueueFolder() + FileName(i) + ".req",
                              "[SMS]\r\nPhoneNumber=" + Recipient(i) + "\r\nSender=+4790000001\r\nData=Stress " +
                                  std::to_string(i) + "\r\n"));
  }
  ASSERT_NO_FATAL_FAILURE(run.StartGateway());

  // Wait until every file was offered and the submissions have stood still for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120 + files / 50);
  int64_t lastSubmits = -1;
  auto lastChange = std::chrono::steady_clock::now();
  std::optional<JsonValue> stats;
  for (;;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "no stable end state in time; simulator: " << (stats ? stats->Source() : "none") << run.Diagnostics();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stats = run.simulator_.Stats();
    ASSERT_TRUE(stats) << run.Diagnostics();
    const int64_t submits = (*stats)["submits"].Int();
    if (submits != lastSubmits) {
      lastSubmits = submits;
      lastChange = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastChange >= kQuietPeriod && EveryFileSettled(run, files)) {
      break;
    }
  }
  run.StopGateway();

  EXPECT_EQ(run.simulator_.EventsNamed("close_at").size(), 2u) << "the link was dropped twice" << run.Diagnostics();
  EXPECT_GE(run.simulator_.EventsNamed("bind", BoundAs("transmitter")).size(), 3u) << run.Diagnostics();

  // Every file in exactly one state: sent (an OK line, gone), waiting with a retry section,
  // or in the error queue.
  std::set<std::string> sentNames;
  const std::regex nameInLine("\\bST[0-9]{6}\\b");
  std::vector<std::string> okLines = LinesContaining(run.SmsOut(), "OK -- " + run.Connection());
  for (const std::string& line : okLines) {
    std::smatch match;
    if (std::regex_search(line, match, nameInLine)) sentNames.insert(match.str());
  }
  EXPECT_EQ(sentNames.size(), okLines.size()) << "one OK line per sent file";

  size_t waiting = 0;
  size_t rejected = 0;
  size_t faults = 0;
  for (size_t i = 0; i < files && faults < 20; ++i) {
    const std::string name = FileName(i);
    const std::string queued = run.QueueFolder() + name + ".req";
    const bool isQueued = fs::exists(queued);
    const bool isRejected = fs::exists(run.QueueFolder() + name + ".ERR");
    const bool isSent = sentNames.count(name) != 0;
    if (isQueued + isRejected + isSent != 1) {
      ++faults;
      ADD_FAILURE() << name << ": queued " << isQueued << ", in the error queue " << isRejected << ", sent "
                    << isSent;
      continue;
    }
    if (isQueued) {
      ++waiting;
      const std::string text = ReadTextFile(queued);
      if (text.find("[ErrorDetail]") == std::string::npos) {
        ++faults;
        ADD_FAILURE() << name << " is queued without a retry section:\n" << text;
      }
    }
    rejected += isRejected;
  }
  ASSERT_EQ(faults, 0u) << run.Diagnostics();

  const uint64_t sent = CounterTotal(run.StatsFolder(), "SMSSENT-");
  const uint64_t failed = CounterTotal(run.StatsFolder(), "SMSFAILED-");
  EXPECT_EQ(sent, sentNames.size());
  EXPECT_EQ(failed, rejected);
  EXPECT_EQ(sent + failed + waiting, files) << "SMSSENT " << sent << ", SMSFAILED " << failed << ", queued "
                                            << waiting;
  // What the simulator accepted and answered is exactly what the program counted sent.
  EXPECT_EQ(static_cast<uint64_t>((*stats)["submits_ok"].Int()), sent) << stats->Source();
  EXPECT_GT(rejected, 0u) << "the mix rejects some";
  EXPECT_GT(waiting, 0u) << "the mix throttles or leaves some unanswered";

  const std::string output = ReadTextFile(run.data_.File("tollans.out"));
  EXPECT_EQ(output.find("ThreadSanitizer"), std::string::npos) << output.substr(0, 20000);
  EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output.substr(0, 20000);
}
