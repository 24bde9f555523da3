// test-labels: e2e
// Two gateways on one data folder, each with a private folder of its own and no
// "MessageIDPrefix", bound to one SMS centre: long and short texts posted to both, one of
// them killed (SIGKILL) half-way and started again, and every segment of every accepted
// text reaches the SMS centre.
//
// Subtle: the second gateway runs as another machine would: in a network and mount
// namespace of its own (its own loopback, web port and /dev/shm, so its status block is its
// own), reaching the simulator and the test through socat bridges over Unix sockets in the
// shared folder. Where namespaces cannot be made the test is skipped.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/test_support.h"

namespace {

// Two segments each, half to each machine; SARVO_SHARED_FOLDER_TEXTS sets another count for a
// longer run by hand. Short texts (one segment each) are half as many.
int LongTexts() {
  const char* count = std::getenv("SARVO_SHARED_FOLDER_TEXTS");
  return count != nullptr && std::atoi(count) > 1 ? std::atoi(count) : 120;
}

class SharedDataFolder : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override {
    if (other_.Running()) {
      other_.Signal(SIGTERM);
      int status = 0;
      if (!other_.Wait(30000, &status)) other_.Signal(SIGKILL);
    }
    for (ChildProcess* bridge : {&smscBridge_, &webBridge_}) {
      if (bridge->Running()) bridge->Signal(SIGTERM);
    }
    // The other machine's bridges, should its shell have been killed before it ended them.
    RunAndCapture({"pkill", "-f", sockets_.path() + "/"});
    Finish();
  }

  // The second machine: the built tollans in namespaces of its own, with its private folder.
  void StartOtherMachine() {
    const std::string sim = std::to_string(port_);
    const std::string web = std::to_string(webPort_);
    const std::string sockets = sockets_.path();
    const std::string script =
        "mount -t tmpfs tmpfs /dev/shm && ip link set lo up || exit 97\n"
        "socat TCP-LISTEN:" + sim + ",bind=127.0.0.1,fork,reuseaddr UNIX-CONNECT:" + sockets +
        "/smsc.sock & smsc=$!\n"
        "socat UNIX-LISTEN:" + sockets + "/web.sock,fork TCP:127.0.0.1:" + web + " & web=$!\n"
        "\"$TOLLANS\" & gateway=$!\n"
        "trap 'kill -TERM $gateway' TERM\n"
        "wait $gateway; wait $gateway; status=$?\n"
        "kill $smsc $web\n"
        "exit $status\n";
    ASSERT_TRUE(smscBridge_.Start("/usr/bin/socat",
                                  {"UNIX-LISTEN:" + sockets + "/smsc.sock,fork",
                                   "TCP:127.0.0.1:" + sim},
                                  {}, sockets + "/smsc-bridge.out"));
    otherWebPort_ = FindFreePort();
    ASSERT_TRUE(webBridge_.Start("/usr/bin/socat",
                                 {"TCP-LISTEN:" + std::to_string(otherWebPort_) +
                                      ",bind=127.0.0.1,fork,reuseaddr",
                                  "UNIX-CONNECT:" + sockets + "/web.sock"},
                                 {}, sockets + "/web-bridge.out"));
    ASSERT_TRUE(other_.Start("/usr/bin/unshare", {"-mn", "/bin/sh", "-c", script},
                             {"SARVO_DATA_DIR=" + data_.path(),
                              "SARVO_PRIVATE_DIR=" + privateB_.path(),
                              "TOLLANS=" + BuildBinDir() + "/tollans"},
                             sockets + "/other.out"));
  }

  // Any HTTP answer means the web listener (and, for the other machine, its bridge) is up.
  static bool WaitForWeb(unsigned short port) {
    return WaitUntil(kGatewayBindWaitMs, [&] {
      int status = 0;
      const std::string code = RunAndCapture(
          {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "2",
           "http://127.0.0.1:" + std::to_string(port) + "/"},
          &status);
      return status == 0 && code != "000" && !code.empty();
    });
  }

  // Posts the text with the loop-back account; true when it was accepted (200).
  bool Post(unsigned short port, const std::string& recipient, const std::string& text) {
    const std::string code = RunAndCapture(
        {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30", "-u",
         "localsystem:vokt", "--data-urlencode", "PhoneNumber=" + recipient, "--data-urlencode",
         "Text=" + text, "http://127.0.0.1:" + std::to_string(port) + "/"});
    return code == "200";
  }

  TempDir privateA_, privateB_, sockets_;
  ChildProcess other_, smscBridge_, webBridge_;
  unsigned short otherWebPort_ = 0;
};

std::string Padded(const std::string& head, size_t length) {
  std::string text = head;
  while (text.size() < length) text += static_cast<char>('a' + text.size() % 26);
  return text;
}

TEST_F(SharedDataFolder, TwoMachinesWithoutAPrefixSendEverySegmentOfWhatTheyAccepted) {
  const int kLongTexts = LongTexts();
  const int kShortTexts = kLongTexts / 2;
  if (std::system("unshare -mn sh -c 'mount -t tmpfs tmpfs /dev/shm && ip link set lo up' "
                  ">/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no private network and mount namespaces on this machine";
  }
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  debugLog_ = false;
  ASSERT_NO_FATAL_FAILURE(WriteSettings({{"TransmitterCount", "1"}, {"ReceiverCount", "0"}}));
  ASSERT_NO_FATAL_FAILURE(StartGateway({"SARVO_PRIVATE_DIR=" + privateA_.path()}));
  ASSERT_NO_FATAL_FAILURE(StartOtherMachine());
  ASSERT_TRUE(WaitForWeb(webPort_)) << Diagnostics();
  ASSERT_TRUE(WaitForWeb(otherWebPort_)) << ReadTextFile(sockets_.File("other.out"));

  // Each text's segments start with a mark of their own, so every segment sent is known.
  std::set<std::string> expected;  // "<recipient> <mark>"
  int accepted = 0;
  auto send = [&](int i, bool longText) {
    const unsigned short port = i % 2 == 0 ? webPort_ : otherWebPort_;
    const std::string recipient = "4790000" + std::to_string(100 + i % 10);
    char mark[16];
    std::snprintf(mark, sizeof(mark), "%c%04d", longText ? 'L' : 'S', i);
    const std::string text = longText ? Padded(std::string(mark) + "A-", 153) +
                                            Padded(std::string(mark) + "B-", 100)
                                      : Padded(std::string(mark) + "-", 60);
    if (!Post(port, recipient, text)) return;
    ++accepted;
    if (longText) {
      expected.insert(recipient + " " + mark + "A");
      expected.insert(recipient + " " + mark + "B");
    } else {
      expected.insert(recipient + " " + mark);
    }
  };
  for (int i = 0; i < kLongTexts / 2; ++i) send(i, true);
  for (int i = 0; i < kShortTexts / 2; ++i) send(i, false);
  // The first machine stops dead and comes back.
  gateway_.Signal(SIGKILL);
  int status = 0;
  gateway_.Wait(10000, &status);
  gatewayRunning_ = false;
  ASSERT_NO_FATAL_FAILURE(StartGateway({"SARVO_PRIVATE_DIR=" + privateA_.path()}));
  ASSERT_TRUE(WaitForWeb(webPort_)) << Diagnostics();
  for (int i = kLongTexts / 2; i < kLongTexts; ++i) send(i, true);
  for (int i = kShortTexts / 2; i < kShortTexts; ++i) send(i, false);
  EXPECT_GE(accepted, (kLongTexts + kShortTexts) * 9 / 10) << "most posts should be accepted";

  // Every accepted segment reaches the SMS centre; what was in flight at the kill may come twice.
  std::set<std::string> seen;
  std::map<std::string, int> times;
  EXPECT_TRUE(WaitUntil(120000, [&] {
    seen.clear();
    times.clear();
    for (const JsonValue& event : simulator_.EventsNamed("submit_sm")) {
      // GSM text travels one septet per octet, after any header: the mark opens the body.
      const std::string hex = event["message_hex"].Str();
      std::string text;
      for (size_t at = 0; at + 1 < hex.size() && text.size() < 6; at += 2) {
        text += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
      }
      const std::string mark = text.size() == 6 && text[0] == 'L' ? text : text.substr(0, 5);
      const std::string key = event["destination_addr"].Str() + " " + mark;
      seen.insert(key);
      ++times[key];
    }
    for (const std::string& key : expected) {
      if (seen.count(key) == 0) return false;
    }
    return true;
  })) << "segments missing at the SMS centre; seen " << seen.size() << ": "
         << (seen.empty() ? std::string("none") : *seen.begin()) << Diagnostics();
  for (const std::string& key : expected) EXPECT_EQ(seen.count(key), 1u) << key << " never sent";
  int repeats = 0;
  for (const auto& [key, count] : times) repeats += count - 1;
  EXPECT_LE(repeats, 20) << "sent twice beyond what a window in flight holds";
  std::printf("%d of %d texts accepted, %zu segments sent, %d sent twice\n", accepted,
              kLongTexts + kShortTexts, seen.size(), repeats);
}

}  // namespace
