// Auto-reset events, unnamed (eventfd) and named (FIFOs shared between processes).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/events/events.h"
#include "platform/quillon/interface_events.h"
#include "platform/digest/md5.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/counting_clock.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

std::atomic<bool> g_stopRequested{false};

// Each test gets its own data folder and runs its waits on a manual clock.
class Events : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    unsetenv("SARVO_PRIVATE_DIR");
    ResetDataDirectoriesForTest();
    InstallClock(&clock_);
  }
  void TearDown() override {
    SetSleepStopCheck(nullptr);
    g_stopRequested = false;
    InstallClock(nullptr);
    for (EventHandle handle : handles_) CloseEventHandle(handle);
  }
  EventHandle Keep(EventHandle handle) {
    if (handle != nullptr) handles_.push_back(handle);
    return handle;
  }
  // Runs a wait in another thread and returns once it has taken its deadline; the test
  // moves the manual clock to end it.
  std::future<int> StartWait(std::vector<EventHandle> events, uint32_t timeoutMs) {
    std::promise<std::thread::id> started;
    std::future<std::thread::id> waiter = started.get_future();
    std::future<int> wait =
        std::async(std::launch::async, [events, timeoutMs, started = std::move(started)]() mutable {
          started.set_value(std::this_thread::get_id());
          return WaitForEvents(events.data(), static_cast<int>(events.size()), timeoutMs);
        });
    EXPECT_TRUE(clock_.WaitForReadsBy(waiter.get(), 2)) << "the wait did not start";
    return wait;
  }
  // Ends a wait that should be over or about to be: gives it real time, then runs out its
  // time-out so a fault fails the test instead of hanging it.
  int Finish(std::future<int>& wait, uint32_t timeoutMs) {
    while (wait.wait_for(10s) != std::future_status::ready) clock_.AdvanceMs(timeoutMs + 1);
    return wait.get();
  }

  TempDir dir_;
  CountingClock clock_;
  std::vector<EventHandle> handles_;
};

// The kinds of event a waiter may hold; the named pair stands for two programs that each
// opened the same FIFO.
enum class Kind { kUnnamed, kNamedOneHandle, kNamedTwoHandles };

class AllKindsOfEvents : public Events, public ::testing::WithParamInterface<Kind> {
 protected:
  // Two handles to one event (the same handle twice unless the kind has two).
  std::pair<EventHandle, EventHandle> MakeEvent() {
    switch (GetParam()) {
      case Kind::kUnnamed: {
        EventHandle event = Keep(CreateUnnamedEvent());
        return {event, event};
      }
      case Kind::kNamedOneHandle: {
        EventHandle event = Keep(CreateEventForInterface("SMSOut", "Route A"));
        return {event, event};
      }
      case Kind::kNamedTwoHandles:
        return {Keep(CreateEventForInterface("SMSOut", "Route A")),
                Keep(OpenEventForInterface("smsout", "route a"))};
    }
    return {nullptr, nullptr};
  }
};

INSTANTIATE_TEST_SUITE_P(Kinds, AllKindsOfEvents,
                         ::testing::Values(Kind::kUnnamed, Kind::kNamedOneHandle,
                                           Kind::kNamedTwoHandles),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           switch (info.param) {
                             case Kind::kUnnamed: return std::string("Unnamed");
                             case Kind::kNamedOneHandle: return std::string("NamedOneHandle");
                             case Kind::kNamedTwoHandles: return std::string("NamedTwoHandles");
                           }
                           return std::string("Unknown");
                         });

TEST_P(AllKindsOfEvents, OneSetWakesExactlyOneOfTwoWaiters) {
  auto [first, second] = MakeEvent();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::future<int> waitA = StartWait({first}, 5000);
  std::future<int> waitB = StartWait({second}, 5000);
  SetEvent(first);

  // One waiter wakes although the clock stands still; the other keeps waiting.
  const auto start = std::chrono::steady_clock::now();
  while (waitA.wait_for(1ms) != std::future_status::ready &&
         waitB.wait_for(1ms) != std::future_status::ready &&
         std::chrono::steady_clock::now() - start < 10s) {
  }
  std::this_thread::sleep_for(100ms);
  const bool aDone = waitA.wait_for(0s) == std::future_status::ready;
  const bool bDone = waitB.wait_for(0s) == std::future_status::ready;
  EXPECT_NE(aDone, bDone) << "exactly one waiter must wake";

  clock_.AdvanceMs(5001);
  const int a = Finish(waitA, 5000);
  const int b = Finish(waitB, 5000);
  EXPECT_EQ((a == 0 ? 1 : 0) + (b == 0 ? 1 : 0), 1);
  EXPECT_EQ((a == kWaitTimeout ? 1 : 0) + (b == kWaitTimeout ? 1 : 0), 1);
}

TEST_P(AllKindsOfEvents, SetBeforeAnyWaitIsKeptForTheNextWaitThenReset) {
  auto [setter, waiter] = MakeEvent();
  ASSERT_NE(setter, nullptr);
  SetEvent(setter);
  SetEvent(setter);  // two sets before a wait still make one signal
  EXPECT_TRUE(WaitForEvent(waiter, 0));
  EXPECT_FALSE(WaitForEvent(waiter, 0));
  EXPECT_FALSE(WaitForEvent(setter, 0));
}

TEST_P(AllKindsOfEvents, WaitRunsOutOnTheInstalledClock) {
  auto [event, unused] = MakeEvent();
  ASSERT_NE(event, nullptr);
  std::future<int> wait = StartWait({event}, 60000);
  clock_.AdvanceMs(59000);
  std::this_thread::sleep_for(50ms);
  EXPECT_NE(wait.wait_for(0s), std::future_status::ready);
  clock_.AdvanceMs(1000);
  EXPECT_EQ(wait.wait_for(10s), std::future_status::ready) << "not ended at its time-out";
  EXPECT_EQ(Finish(wait, 60000), kWaitTimeout);
}

TEST_F(Events, WaitForEventsReturnsLowestSignalledIndexAndLeavesTheOthers) {
  EventHandle events[3] = {Keep(CreateUnnamedEvent()), Keep(CreateEventForInterface("SMPP", "x")),
                           Keep(CreateUnnamedEvent())};
  for (EventHandle event : events) ASSERT_NE(event, nullptr);
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForEvents(events, 3, 0), 1);
  EXPECT_EQ(WaitForEvents(events, 3, 0), 2);
  EXPECT_EQ(WaitForEvents(events, 3, 0), kWaitTimeout);

  // A set while waiting on several wakes the wait with that index.
  std::future<int> wait = StartWait({events[0], events[1], events[2]}, 5000);
  SetEvent(events[2]);
  EXPECT_EQ(Finish(wait, 5000), 2);
}

TEST_F(Events, LongWaitEndsAtStopRequest) {
  EventHandle event = Keep(CreateUnnamedEvent());
  SetSleepStopCheck([] { return g_stopRequested.load(); });
  std::future<int> wait = StartWait({event}, 60000);
  g_stopRequested = true;
  EXPECT_EQ(Finish(wait, 60000), kWaitTimeout);
}

TEST_F(Events, BadArgumentsFailWithoutWaiting) {
  EventHandle none = nullptr;
  EXPECT_EQ(WaitForEvents(&none, 1, 5000), kWaitFailed);
  EXPECT_EQ(WaitForEvents(nullptr, 0, 5000), kWaitFailed);
  SetEvent(nullptr);
  CloseEventHandle(nullptr);
  EXPECT_EQ(WrapFifoEvent(-1), nullptr);
}

TEST_F(Events, ChildProcessSetWakesParentWaitingUnderAnotherLetterCase) {
  ASSERT_NE(Keep(CreateEventForInterface("SMSOut", "Route A")), nullptr);
  EventHandle event = Keep(OpenEventForInterface("smsout", "route a"));
  ASSERT_NE(event, nullptr);
  PrivateDataDirectory();  // resolved before the fork

  std::future<int> wait = StartWait({event}, 5000);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(SetEventForInterface("SMSOut", "Route A") == 1 ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the set was not delivered";
  // Woken on the standing manual clock: well before the 5 s time-out.
  EXPECT_EQ(Finish(wait, 5000), 0);
}

TEST_F(Events, SetThatNobodyHoldsIsANoOp) {
  // Never created: nothing is made by the set.
  EXPECT_EQ(SetEventForInterface("SMSOut", "Nobody"), 0);
  EXPECT_EQ(OpenEventForInterface("SMSOut", "Nobody"), nullptr);

  // Created, then given up by its holder: the set is lost, not kept for a later holder.
  EventHandle event = CreateEventForInterface("SMSOut", "Gone");
  ASSERT_NE(event, nullptr);
  CloseEventHandle(event);
  EXPECT_EQ(SetEventForInterface("SMSOut", "Gone"), 0);
  EventHandle reopened = Keep(OpenEventForInterface("SMSOut", "Gone"));
  ASSERT_NE(reopened, nullptr);
  EXPECT_FALSE(WaitForEvent(reopened, 0));

  // Held: the set is delivered and kept.
  EXPECT_EQ(SetEventForInterface("smsout", "GONE"), 1);
  EXPECT_TRUE(WaitForEvent(reopened, 0));
}

TEST_F(Events, ManySetsByNameBeforeAWaitAreOneSignal) {
  EventHandle event = Keep(CreateEventForInterface("SMSOut", "Busy link"));
  ASSERT_NE(event, nullptr);
  // More sets than one read of the waiter takes: each is delivered, and together they are
  // still one signal.
  for (int set = 0; set < 5000; ++set) {
    ASSERT_EQ(SetEventForInterface("SMSOut", "Busy link"), 1) << "set " << set;
  }
  EXPECT_TRUE(WaitForEvent(event, 0));
  EXPECT_FALSE(WaitForEvent(event, 0));
  EXPECT_EQ(SetEventForInterface("SMSOut", "Busy link"), 1);
  EXPECT_TRUE(WaitForEvent(event, 0));
}

TEST_F(Events, CreateGivesNoneWhenTheEventExistsAndOpenGivesNoneWhenMissing) {
  EXPECT_EQ(OpenEventForInterface("VASP", "Shop"), nullptr);
  ASSERT_NE(Keep(CreateEventForInterface("VASP", "Shop")), nullptr);
  EXPECT_EQ(CreateEventForInterface("vasp", "SHOP"), nullptr);
  EXPECT_NE(Keep(OpenEventForInterface("VASP", "Shop")), nullptr);
  EXPECT_EQ(CreateEventForInterface(nullptr, "x"), nullptr);
  EXPECT_EQ(SetEventForInterface("VASP", nullptr), 0);

  struct stat info {};
  ASSERT_EQ(stat((PrivateDataDirectory() + "EVENTS/vasp.shop").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(Events, SomethingOtherThanAFifoUnderTheNameIsNoEvent) {
  ASSERT_NE(Keep(CreateEventForInterface("SMPP", "probe")), nullptr);  // makes the folder
  ASSERT_TRUE(WriteTextFile(PrivateDataDirectory() + "EVENTS/smpp.plain", "x"));
  EXPECT_EQ(OpenEventForInterface("SMPP", "plain"), nullptr);
  EXPECT_EQ(SetEventForInterface("SMPP", "plain"), 0);
  EXPECT_EQ(ReadTextFile(PrivateDataDirectory() + "EVENTS/smpp.plain"), "x");
}

TEST(NamedEvents, FoldedAndEscapedIntoOneSafeFileName) {
  struct Case {
    const char* word;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"SMSOut", "Route A", "smsout.route%20a"},
      {"smsout", "ROUTE A", "smsout.route%20a"},
      {"SMPP", "SMPP - host:99", "smpp.smpp%20-%20host%3A99"},
      {"SMPP", "../../etc/passwd", "smpp...%2F..%2Fetc%2Fpasswd"},
      {"VASP", "a\\b\x01\xC3\xA9", "vasp.a%5Cb%01%C3%A9"},
      {"x", "", "x."},
      {"Modem", "keep_these-1.2", "modem.keep_these-1.2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InterfaceEventFileName(c.word, c.name), c.expected) << c.name;
  }
}

TEST(NamedEvents, LongNamesBecomeTheirMd5InEitherCase) {
  const std::string longName(250, 'A');
  const std::string fileName = InterfaceEventFileName("SMPP", longName.c_str());
  char expected[33];
  MD5HexString(("smpp." + std::string(250, 'a')).c_str(), expected);
  EXPECT_EQ(fileName, expected);
  EXPECT_EQ(fileName.size(), 32u);
  EXPECT_EQ(InterfaceEventFileName("smpp", std::string(250, 'a').c_str()), fileName);
  // Short enough raw, too long once escaped.
  EXPECT_EQ(InterfaceEventFileName("SMPP", std::string(80, ' ').c_str()).size(), 32u);
  EXPECT_EQ(InterfaceEventFileName("SMPP", std::string(195, 'b').c_str()).size(), 200u);
}

}  // namespace
