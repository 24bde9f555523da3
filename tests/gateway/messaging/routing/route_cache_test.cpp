// Route cache: what is recorded for a queued file, whom it wakes (real waiters on the
// "SMSOut" named events, also from a forked process), which connection may take a file,
// and the per-number queue-full markers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/records/sms_message_record.h"
#include "foundation/text/string_map.h"
#include "gateway/messaging/routing/route_cache.h"
#include "platform/events/events.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/routing_settings.h"

namespace {

constexpr char kA[] = "SMPP - A:1";
constexpr char kB[] = "SMPP - B:2";
constexpr uint32_t kWakeLimitMs = 10000;

const std::string kTwoDefaults = "[TOLLAN]\r\nModem1=SMPP - A:1\r\nModem2=SMPP - B:2\r\n";

std::string Value(const std::string& key) {
  std::string value;
  return StringMapLookup(key.c_str(), value) ? value : "<absent>";
}

class RouteCache : public ::testing::Test {
 protected:
  void SetUp() override { StringMapInit(); }
  void TearDown() override {
    for (EventHandle handle : handles_) CloseEventHandle(handle);
    StringMapTerm();
    settings_.reset();
  }

  void Use(const std::string& tollan) {
    settings_.reset();
    settings_ = std::make_unique<RoutingSettings>(tollan);
  }
  std::string Queue(const std::string& name) const { return settings_->QueueFolder() + name; }

  // The event a connection thread waits on.
  EventHandle Listen(const char* name) {
    EventHandle handle = CreateEventForInterface("SMSOut", name);
    if (handle == nullptr) handle = OpenEventForInterface("SMSOut", name);
    if (handle != nullptr) handles_.push_back(handle);
    return handle;
  }

  // A thread waiting on the events, as a connection thread does between its scans.
  static std::future<int> StartWaiter(std::vector<EventHandle> events) {
    auto waiter = std::async(std::launch::async, [events] {
      return WaitForEvents(events.data(), static_cast<int>(events.size()), kWakeLimitMs);
    });
    // Give it time to block; a set before the wait would be kept for it anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return waiter;
  }

  std::unique_ptr<RoutingSettings> settings_;
  std::vector<EventHandle> handles_;
};

TEST_F(RouteCache, TwoCandidatesWakeTheWaiterAndAreRecordedInOrder) {
  Use(kTwoDefaults);
  EventHandle a = Listen(kA);
  EventHandle b = Listen(kB);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::future<int> waiter = StartWaiter({a, b});

  MessageRoutesAdd(Queue("00000001.req").c_str(), "", "", "+1", "+15550001", false, "");

  ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(kWakeLimitMs)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
  EXPECT_TRUE(WaitForEvent(b, 0)) << "the second candidate was not woken";
  EXPECT_EQ(Value("00000001.req"), "SMPP - A:1\tSMPP - B:2");

  bool found = false;
  EXPECT_TRUE(IsMessageForConnection("00000001.req", "", kB, "", "", &found));
  EXPECT_TRUE(found);
  EXPECT_FALSE(IsMessageForConnection("00000001.req", "", "SMPP - C:3", "", "", &found));
  EXPECT_FALSE(found);
  // A file the cache never saw is open to everybody, and not "found".
  EXPECT_TRUE(IsMessageForConnection("00000002.req", "", "SMPP - C:3", "", "", &found));
  EXPECT_FALSE(found);
}

TEST_F(RouteCache, ForkedChildWakesTheParentsWaiter) {
  Use(kTwoDefaults);
  EventHandle b = Listen(kB);
  ASSERT_NE(b, nullptr);
  PrivateDataDirectory();  // resolved before the fork
  std::future<int> waiter = StartWaiter({b});

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MessageRoutesAdd(Queue("00000003.req").c_str(), "", "", "", "+15550003", false, "");
    _exit(Value("00000003.req") == "SMPP - A:1\tSMPP - B:2" ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(kWakeLimitMs)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
}

TEST_F(RouteCache, FixedRouteInItsRouteFolderIsNotRecorded) {
  Use(kTwoDefaults);  // "UseRouteQueues" defaults to Yes
  EventHandle a = Listen(kA);
  MessageRoutesAdd(Queue("RT_-_smpp - a-1_-_/00000004.req").c_str(), kA, "", "", "+1", false, "");
  EXPECT_EQ(StringMapCount(), 0u);
  EXPECT_FALSE(WaitForEvent(a, 0));

  // Outside its route folder the file is recorded under its fixed route.
  MessageRoutesAdd(Queue("00000005.req").c_str(), kA, "", "", "+1", false, "");
  EXPECT_EQ(Value("00000005.req"), "*=SMPP - A:1");
  EXPECT_TRUE(WaitForEvent(a, 0));
}

TEST_F(RouteCache, WakeBatchWakesEachConnectionOnceAfterRecording) {
  Use(kTwoDefaults + "UseRouteQueues=No\r\n");
  EventHandle a = Listen(kA);
  EventHandle b = Listen(kB);
  {
    RouteWakeBatch batch;
    for (int i = 0; i < 3; ++i) {
      const std::string name = "0000001" + std::to_string(i) + ".req";
      MessageRoutesAdd(Queue(name).c_str(), kA, "", "", "+1", false, "");
      EXPECT_EQ(Value(name), "*=SMPP - A:1") << "recorded at once, only the wake waits";
    }
    EXPECT_FALSE(WaitForEvent(a, 0));
  }
  EXPECT_TRUE(WaitForEvent(a, 0));
  EXPECT_FALSE(WaitForEvent(a, 0)) << "one wake for the three files";
  EXPECT_FALSE(WaitForEvent(b, 0));

  // A batch inside another hands its wakes on: they wait for the outer one to end.
  {
    RouteWakeBatch outer;
    {
      RouteWakeBatch inner;
      MessageRoutesAdd(Queue("00000020.req").c_str(), kA, "", "", "+1", false, "");
    }
    EXPECT_FALSE(WaitForEvent(a, 0)) << "the inner batch ended inside the outer one";
    MessageRoutesAdd(Queue("00000021.req").c_str(), kA, "", "", "+1", false, "");
  }
  EXPECT_TRUE(WaitForEvent(a, 0));
  EXPECT_FALSE(WaitForEvent(a, 0)) << "one wake for both files";

  // A long batch wakes on the way, every kMaxHeldWakes held-back wakes.
  RouteWakeBatch batch;
  for (unsigned i = 0; i < RouteWakeBatch::kMaxHeldWakes; ++i) {
    MessageRoutesAdd(Queue("1" + std::to_string(i) + ".req").c_str(), kB, "", "", "+1", false, "");
  }
  EXPECT_TRUE(WaitForEvent(b, 0));
}

TEST_F(RouteCache, FixedRouteWithoutRouteQueuesIsRecordedAndWakesTheRoute) {
  Use(kTwoDefaults + "UseRouteQueues=No\r\n");
  EventHandle a = Listen(kA);
  EventHandle b = Listen(kB);
  std::future<int> waiter = StartWaiter({a, b});
  MessageRoutesAdd(Queue("00000006.req").c_str(), kA, "", "", "+1", false, "");
  ASSERT_EQ(waiter.wait_for(std::chrono::milliseconds(kWakeLimitMs)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
  EXPECT_FALSE(WaitForEvent(b, 0));
  EXPECT_EQ(Value("00000006.req"), "*=SMPP - A:1");

  EXPECT_TRUE(IsMessageForConnection("00000006.req", "", kA, "", ""));
  EXPECT_FALSE(IsMessageForConnection("00000006.req", "", kB, "", ""));
  // A connection answers to its route name and to the names it backs up.
  EXPECT_TRUE(IsMessageForConnection("00000006.req", "smpp - a:1", kB, "", ""));
  EXPECT_TRUE(IsMessageForConnection("00000006.req", "", kB, kA, ""));
}

TEST_F(RouteCache, LocalUserAndInvalidRoutesRecordNothing) {
  Use(kTwoDefaults + "UseRouteQueues=No\r\n");
  EventHandle a = Listen(kA);
  MessageRoutesAdd(Queue("00000007.req").c_str(), "LocalUser:alice", "", "", "+1", false, "");
  MessageRoutesAdd(Queue("00000008.req").c_str(), "~~INVALID~~", "", "", "+1", false, "");
  EXPECT_EQ(StringMapCount(), 0u);
  EXPECT_FALSE(WaitForEvent(a, 0));
}

TEST_F(RouteCache, BackupRouteIsServedThroughACandidatesRouteName) {
  // C bears the route name R; D backs up R, which is no connection's name, and is never a
  // candidate itself.
  Use("[TOLLAN]\r\nModem1=SMPP - C:3\r\nModem2=SMPP - D:4\r\n"
      "[SMPP - C:3]\r\nRouteName=R\r\n[SMPP - D:4]\r\nRoutePrefOnly=Yes\r\n");
  MessageRoutesAdd(Queue("00000009.req").c_str(), "", "", "", "+1", false, "");
  ASSERT_EQ(Value("00000009.req"), "SMPP - C:3");

  bool found = false;
  EXPECT_TRUE(IsMessageForConnection("00000009.req", "SMPP - D:4", "SMPP - D:4", "", "R", &found));
  EXPECT_TRUE(found);
  EXPECT_FALSE(IsMessageForConnection("00000009.req", "SMPP - D:4", "SMPP - D:4", "", "Q", &found));
  // With a backed-up connection named, the route-name rule does not apply.
  EXPECT_FALSE(
      IsMessageForConnection("00000009.req", "SMPP - D:4", "SMPP - D:4", "SMPP - E:5", "r", &found));

  EXPECT_TRUE(MatchesConnectionOrRouteName("SMPP - C:3", "r"));
  EXPECT_TRUE(MatchesConnectionOrRouteName("SMPP - C:3", "smpp - c:3"));
  EXPECT_FALSE(MatchesConnectionOrRouteName("SMPP - D:4", ""));
}

TEST_F(RouteCache, QueueFullMarkerHoldsWhileTheFirstFileExists) {
  Use(kTwoDefaults);
  const std::string first = Queue("00000010.req");
  ASSERT_TRUE(WriteTextFile(first, "[SMS]\r\nPhoneNumber=+1555\r\n"));
  SetQueueFullByNumber("+1555", kA, first.c_str());
  SetQueueFullByNumber("+1555", kA, Queue("00000011.req").c_str());  // one marker only
  EXPECT_EQ(Value(BuildQueueFullKey("+1555", kA)), "00000010.req");
  EXPECT_EQ(BuildQueueFullKey("+1555", kA), "+1555**SMPP - A:1");

  EXPECT_TRUE(CheckQueueFullByNumber("+1555", kA, "00000011.req"));
  EXPECT_FALSE(CheckQueueFullByNumber("+1555", kA, "00000010.REQ"));  // the marked file itself
  EXPECT_FALSE(CheckQueueFullByNumber("+1555", kB, "00000011.req"));
  EXPECT_FALSE(CheckQueueFullByNumber("+1666", kA, "00000011.req"));

  ASSERT_EQ(unlink(first.c_str()), 0);
  EXPECT_FALSE(CheckQueueFullByNumber("+1555", kA, "00000011.req"));
  EXPECT_EQ(Value(BuildQueueFullKey("+1555", kA)), "<absent>");
}

TEST_F(RouteCache, QueueFullMarkersOffKeepNothing) {
  Use(kTwoDefaults + "RMSGQFULByNumber=No\r\n");
  const std::string first = Queue("00000012.req");
  ASSERT_TRUE(WriteTextFile(first, "[SMS]\r\n"));
  SetQueueFullByNumber("+1555", kA, first.c_str());
  EXPECT_EQ(StringMapCount(), 0u);
  EXPECT_FALSE(CheckQueueFullByNumber("+1555", kA, "00000013.req"));
}

TEST_F(RouteCache, CacheOffAnswersYesAndRecordsNothing) {
  Use(kTwoDefaults + "UseRouteCache=No\r\n");
  ASSERT_TRUE(StringMapAdd("00000014.req", "*=SMPP - A:1"));
  MessageRoutesAdd(Queue("00000015.req").c_str(), "", "", "", "+1", false, "");
  EXPECT_EQ(StringMapCount(), 1u);
  EXPECT_TRUE(IsMessageForConnection("00000014.req", "", kB, "", ""));
  MessageRoutesRemove("00000014.req");
  EXPECT_EQ(StringMapCount(), 1u);
}

TEST_F(RouteCache, FirstValueIsKeptAndRemovalUsesTheKey) {
  Use(kTwoDefaults + "UseRouteQueues=No\r\n");
  const std::string path = Queue("SUB/00000016.req");
  MessageRoutesAdd(path.c_str(), kA, "", "", "+1", false, "");
  MessageRoutesAdd(path.c_str(), kB, "", "", "+1", false, "");
  EXPECT_EQ(Value("SUB/00000016.req"), "*=SMPP - A:1");
  EXPECT_EQ(RouteCacheKey("/elsewhere/x.req"), "/elsewhere/x.req");
  MessageRoutesRemoveFile(path.c_str());
  EXPECT_EQ(StringMapCount(), 0u);
}

TEST_F(RouteCache, RecordOfAQueuedFile) {
  Use(kTwoDefaults);
  SmsMessageRecord record;
  snprintf(record.SMSCRoute, sizeof(record.SMSCRoute), "%s", kB);
  MessageRoutesAddFromMessage("RT_-_SMPP - B-2_-_/00000017.req", record);  // no folder test
  EXPECT_EQ(Value("RT_-_SMPP - B-2_-_/00000017.req"), "*=SMPP - B:2");

  snprintf(record.SMSCRoute, sizeof(record.SMSCRoute), "~~invalid~~");
  MessageRoutesAddFromMessage("00000018.req", record);
  EXPECT_EQ(Value("00000018.req"), "<absent>");

  SmsMessageRecord chosen;
  snprintf(chosen.PhoneNumber, sizeof(chosen.PhoneNumber), "+15550019");
  MessageRoutesAddFromMessage("00000019.req", chosen);
  EXPECT_EQ(Value("00000019.req"), "SMPP - A:1\tSMPP - B:2");
}

}  // namespace
