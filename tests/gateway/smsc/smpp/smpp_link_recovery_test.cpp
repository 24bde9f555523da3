// test-exports
// The SMPP link with the engine of the build against an SMS centre in the test that stops
// answering right after the log-on, or that answers with a header announcing 200 octets and
// sends only 30 of them. The link must end and reconnect; every message is sent on the new
// link, and one left unanswered is retried once under the link's own rules, never resent in
// a loop; the file a link sending one at a time claimed while it waited goes back to the
// queue untouched. Time runs on a manual clock the test moves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/string_map.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/smpp/smpp_link.h"
#include "gateway/smsc/smpp/smpp_link_internal.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/pondrel/codec/pdu.h"
#include "platform/quillon/quillon.h"
#include "tests/support/fake_smsc.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/pondrel_engine.h"
#include "tests/support/routing_settings.h"
#include "tests/support/test_support.h"

namespace {

using pondrel::SmppPdu;

// What the SMS centre does on its first connection once the log-on is answered.
enum class Misbehaviour {
  kSilent,   // answers nothing more
  kPartial,  // answers the first submit_sm with 30 octets of a 200-octet PDU, then nothing
};

// The engine of the build, as the gateway looks it up.
SmppEngine EngineOfTheBuild() {
  const PondrelEngine& loaded = LoadEngine();
  SmppEngine engine;
  engine.setReceiveMessageCallback = loaded.setCallback;
  engine.connect = loaded.connect;
  engine.bind = loaded.bind;
  engine.submitMessage = loaded.submit;
  engine.enquireLink = loaded.enquireLink;
  engine.yield = loaded.yield;
  engine.checkLinkStatus = loaded.checkLinkStatus;
  engine.unbind = loaded.unbind;
  engine.errorText = loaded.errorText;
  engine.receiveFromAsyncQ = loaded.receiveFromAsyncQ;
  engine.submitMessageAsync = loaded.submitAsync;
  engine.submitMessageWhileWaiting = loaded.submitWhileWaiting;
  return engine;
}

std::string PduHeader(uint32_t length, uint32_t command, uint32_t sequence) {
  std::string header;
  for (const uint32_t field : {length, command, 0u, sequence}) {
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(field >> shift);
  }
  return header;
}

// An SMS centre that misbehaves on its first connection and answers normally on the later
// ones; it records which message texts were submitted on which connection.
class MisbehavingSmsc {
 public:
  explicit MisbehavingSmsc(Misbehaviour how)
      : how_(how), smsc_([this](FakeSmsc& centre, const SmppPdu& pdu) { Handle(centre, pdu); }) {}

  FakeSmsc& centre() { return smsc_; }
  std::vector<std::string> SubmittedOn(int connection) {
    std::lock_guard<std::mutex> hold(lock_);
    return submitted_[connection];
  }

 private:
  void Handle(FakeSmsc& centre, const SmppPdu& pdu) {
    const int connection = centre.connections();
    if (pdu.commandId == pondrel::kSubmitSm) {
      std::lock_guard<std::mutex> hold(lock_);
      submitted_[connection].push_back(pdu.shortMessage);
    }
    const bool bind = pdu.commandId == pondrel::kBindTransceiver;
    if (connection > 1 || bind) return FakeSmsc::Standard(centre, pdu);
    if (how_ == Misbehaviour::kPartial && pdu.commandId == pondrel::kSubmitSm &&
        !partialSent_) {
      partialSent_ = true;
      centre.SendRaw(PduHeader(200, pondrel::kSubmitSmResp, pdu.sequence) +
                     std::string(14, 'x'));
    }
  }

  const Misbehaviour how_;
  bool partialSent_ = false;  // the centre's thread only
  std::mutex lock_;
  std::map<int, std::vector<std::string>> submitted_;
  FakeSmsc smsc_;  // last: its thread stops before the members it uses go
};

// Whether a claim (flock) holds the file, read from the kernel's lock table so that looking
// never takes a lock a claimer could meet.
bool HeldByAClaim(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  while (std::getline(locks, line)) {
    if (line.find("FLOCK") != std::string::npos && (line + " ").find(inode) != std::string::npos)
      return true;
  }
  return false;
}

class SmppLinkRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadEngine().handle, nullptr);
    StringMapInit();
    SetEventSyslogForTest(false);
    g_Gateway.stopFlag.store(0);
    engine_ = EngineOfTheBuild();
    SetSmppEngineForTest(&engine_);
  }

  void TearDown() override {
    SetSmppEngineForTest(nullptr);
    InstallClock(nullptr);
    g_Gateway.stopFlag.store(0);
    if (settings_) {
      CloseInboundEntryState();
      settings_.reset();
    }
    SetEventSyslogForTest(true);
    StringMapTerm();
  }

  // Settings for the centre's connection, three queued messages, and the clock installed.
  void Start(FakeSmsc& smsc, const std::string& connectionKeys) {
    name_ = "SMPP - 127.0.0.1:" + std::to_string(smsc.port());
    settings_ = std::make_unique<RoutingSettings>(
        "[TOLLAN]\r\nDebug=Yes\r\nModem1=" + name_ +
        "\r\nRetryDelay=60\r\nRetryDelayAfterAttempts=1\r\n[" + EncodeConnectionName(name_) +
        "]\r\nUserName=gw\r\nPassword=secret\r\nReceiveSingleConnection=Yes\r\n"
        "CommandTimeout=60\r\n"
        // Without keep-alive only the link's own suspicion can send an enquire_link.
        "KeepAlive=0\r\n" +
        connectionKeys);
    OpenInboundEntryState();
    for (const char* text : {"one", "two", "three"}) {
      ASSERT_TRUE(WriteTextFile(settings_->QueueFolder() + "M-" + text + ".REQ",
                                "[SMS]\r\nPhoneNumber=+15550001\r\nData=" + std::string(text) +
                                    "\r\nSubmitUser=alice\r\n"));
    }
    InstallClock(&clock_);
  }

  // Runs the seat's link cycle (as the frame does) on its own thread while the clock moves,
  // until the condition holds or an hour of the clock passed; then stops it.
  template <typename Condition>
  bool ServeUntil(Condition condition) {
    ConnectionSeat seat;
    seat.connectionNumber = 1;
    seat.threadNumber = 1;
    seat.connectionName = name_;
    seat.sectionName = EncodeConnectionName(name_);
    seat.retryLimit = GetRetryMaxAttempts(name_.c_str());
    seat.kind = &SmppLinkKind();
    seat.link = SmppLinkKind().open(seat);
    if (!seat.link) return false;
    std::atomic<bool> done{false};
    std::thread thread([&] {
      RunLinkCycle(seat);
      seat.link.reset();
      done = true;
    });
    bool held = false;
    for (int step = 0; step < 36000 && !held; ++step) {
      clock_.AdvanceMs(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      held = condition();
    }
    SetShutdownFlag();
    while (!done) {
      clock_.AdvanceMs(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread.join();
    return held;
  }

  std::vector<std::string> Queued() const {
    std::vector<FolderEntry> entries;
    FindFiles(settings_->QueueFolder() + "*", &entries);
    std::vector<std::string> names;
    for (const FolderEntry& entry : entries) {
      if (!entry.isDirectory) names.push_back(entry.name);
    }
    return names;
  }
  std::string OutLog() const {
    std::vector<FolderEntry> entries;
    const std::string logs = settings_->dir().File("LOGS/");
    FindFiles(logs + "SMSOUT-*.LOG", &entries);
    std::string text;
    for (const FolderEntry& entry : entries) text += ReadTextFile(logs + entry.name);
    return text;
  }

  SmppEngine engine_;
  ManualClock clock_;
  std::unique_ptr<RoutingSettings> settings_;
  std::string name_;
};

TEST_F(SmppLinkRecovery, CentreThatStopsAnsweringIsLeftAndEveryMessageSentAfterReconnecting) {
  const struct {
    const char* name;
    Misbehaviour how;
    const char* connectionKeys;
    bool oneAtATime;
  } cases[] = {
      {"silent, one submission at a time", Misbehaviour::kSilent, "WindowSize=0\r\n", true},
      {"silent, with a window", Misbehaviour::kSilent, "WindowSize=5\r\n", false},
      {"PDU cut short, one submission at a time", Misbehaviour::kPartial, "WindowSize=0\r\n",
       true},
      {"PDU cut short, with a window", Misbehaviour::kPartial, "WindowSize=5\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    MisbehavingSmsc smsc(c.how);
    ASSERT_NO_FATAL_FAILURE(Start(smsc.centre(), c.connectionKeys));

    // While the first submission waits unanswered, a link sending one at a time holds the
    // next file's claim.
    bool nextHeldWhileWaiting = false;
    const bool allSent = ServeUntil([&] {
      if (c.oneAtATime && !nextHeldWhileWaiting && smsc.centre().connections() == 1 &&
          smsc.SubmittedOn(1).size() == 1) {
        for (const std::string& name : Queued()) {
          if (name == "M-" + smsc.SubmittedOn(1).front() + ".REQ") continue;
          nextHeldWhileWaiting |= HeldByAClaim(settings_->QueueFolder() + name);
        }
      }
      return smsc.SubmittedOn(2).size() >= 3 && Queued().empty();
    });
    EXPECT_EQ(nextHeldWhileWaiting, c.oneAtATime);
    ASSERT_TRUE(allSent) << "queued: " << Queued().size()
                         << ", connections: " << smsc.centre().connections() << "\n"
                         << settings_->DebugLog();

    // One new connection; nothing submitted twice on one connection.
    EXPECT_EQ(smsc.centre().connections(), 2);
    EXPECT_EQ(smsc.centre().ReceivedOf(pondrel::kBindTransceiver).size(), 2u);
    const std::vector<std::string> first = smsc.SubmittedOn(1);
    ASSERT_FALSE(first.empty());
    const std::string out = OutLog();
    for (const char* text : {"one", "two", "three"}) {
      SCOPED_TRACE(text);
      const size_t unanswered = static_cast<size_t>(std::count(first.begin(), first.end(), text));
      EXPECT_LE(unanswered, 1u);
      const std::vector<std::string> second = smsc.SubmittedOn(2);
      EXPECT_EQ(std::count(second.begin(), second.end(), text), 1);
      const std::string id = std::string("M-") + text;
      // Each submission left unanswered is one retry; then the message went.
      size_t retries = 0;
      size_t sent = 0;
      for (size_t at = out.find(id); at != std::string::npos; at = out.find(id, at + 1)) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? end : end - at);
        retries += line.find("Retry Pending - ") != std::string::npos;
        sent += line.find("OK -- " + name_) != std::string::npos;
      }
      EXPECT_EQ(retries, unanswered) << out;
      EXPECT_EQ(sent, 1u) << out;
    }
  }
}

}  // namespace
