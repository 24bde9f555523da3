// Auto-reset events, unnamed (eventfd) and named (FIFOs shared between processes).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
    for (int fd : plainFds_) close(fd);
  }
  EventHandle Keep(EventHandle handle) {
    if (handle != nullptr) handles_.push_back(handle);
    return handle;
  }
  // Runs a wait in another thread and returns once it has taken its deadline; the test
  // moves the manual clock to end it.
  std::future<int> StartWait(std::vector<EventHandle> events, uint32_t timeoutMs) {
    // A later thread may get an ended one's id: its reads count from those before the wait.
    std::promise<std::pair<std::thread::id, int>> started;
    std::future<std::pair<std::thread::id, int>> waiter = started.get_future();
    std::future<int> wait = std::async(
        std::launch::async, [this, events, timeoutMs, started = std::move(started)]() mutable {
          const std::thread::id self = std::this_thread::get_id();
          started.set_value({self, clock_.ReadsBy(self)});
          return WaitForEvents(events.data(), static_cast<int>(events.size()), timeoutMs);
        });
    const auto [thread, readsBefore] = waiter.get();
    EXPECT_TRUE(clock_.WaitForReadsBy(thread, readsBefore + 2)) << "the wait did not start";
    return wait;
  }
  // Ends a wait that should be over or about to be: gives it real time, then runs out its
  // time-out so a fault fails the test instead of hanging it.
  int Finish(std::future<int>& wait, uint32_t timeoutMs) {
    while (wait.wait_for(10s) != std::future_status::ready) clock_.AdvanceMs(timeoutMs + 1);
    return wait.get();
  }
  // A wait that must end with the clock standing; a fault ends it at its time-out.
  int WaitOnStandingClock(std::vector<EventHandle> events, uint32_t timeoutMs) {
    std::future<int> wait = StartWait(std::move(events), timeoutMs);
    return Finish(wait, timeoutMs);
  }
  // A wait whose whole time-out passes on the clock.
  int WaitRunsOut(std::vector<EventHandle> events, uint32_t timeoutMs) {
    std::future<int> wait = StartWait(std::move(events), timeoutMs);
    clock_.AdvanceMs(timeoutMs + 1);
    return Finish(wait, timeoutMs);
  }

  static std::string FifoPathOf(const char* word, const char* name) {
    return PrivateDataDirectory() + "EVENTS/" + InterfaceEventFileName(word, name);
  }
  // The event's FIFO, made and opened read-write as a holder does but by a plain descriptor
  // (closed by the test's end unless wrapped); -1 on failure.
  int HoldFifo(const char* word, const char* name) {
    mkdir((PrivateDataDirectory() + "EVENTS").c_str(), 0770);
    const std::string path = FifoPathOf(word, name);
    if (mkfifo(path.c_str(), 0660) != 0 && errno != EEXIST) return -1;
    return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  int HoldPlainFifo(const char* word, const char* name) {
    const int fd = HoldFifo(word, name);
    if (fd >= 0) plainFds_.push_back(fd);
    return fd;
  }
  // Bytes written to the FIFO and not read yet.
  static int UnreadBytes(int fd) {
    int unread = -1;
    return ioctl(fd, FIONREAD, &unread) == 0 ? unread : -1;
  }
  int UnreadBytesOf(const char* word, const char* name) {
    const int fd = HoldPlainFifo(word, name);
    return fd >= 0 ? UnreadBytes(fd) : -1;
  }

  TempDir dir_;
  CountingClock clock_;
  std::vector<EventHandle> handles_;
  std::vector<int> plainFds_;
};

// A named event's set either through its name or through a handle.
enum class NamedSet { kByName, kThroughHandle };

void SetNamed(NamedSet how, const char* word, const char* name, EventHandle handle) {
  if (how == NamedSet::kByName) {
    EXPECT_EQ(SetEventForInterface(word, name), 1);
  } else {
    SetEvent(handle);
  }
}

const struct {
  NamedSet how;
  const char* name;
} kNamedSets[] = {{NamedSet::kByName, "By name"}, {NamedSet::kThroughHandle, "Through handle"}};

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
  // Many sets before a wait: each is delivered, and together they are still one signal.
  for (int set = 0; set < 5000; ++set) {
    ASSERT_EQ(SetEventForInterface("SMSOut", "Busy link"), 1) << "set " << set;
  }
  EXPECT_TRUE(WaitForEvent(event, 0));
  EXPECT_FALSE(WaitForEvent(event, 0));
  EXPECT_EQ(SetEventForInterface("SMSOut", "Busy link"), 1);
  EXPECT_TRUE(WaitForEvent(event, 0));
}

TEST_F(Events, ASetWhileNoThreadWaitsWritesNoByteAndTheNextWaitReturnsAtOnce) {
  for (const auto& set : kNamedSets) {
    SCOPED_TRACE(set.name);
    const int fd = HoldFifo("SMSOut", set.name);
    ASSERT_GE(fd, 0);
    EventHandle event = Keep(WrapFifoEvent(fd));
    ASSERT_NE(event, nullptr);
    SetNamed(set.how, "SMSOut", set.name, event);
    EXPECT_EQ(UnreadBytes(fd), 0) << "the set wrote its byte";
    EXPECT_EQ(WaitOnStandingClock({event}, 10000), 0);
    EXPECT_EQ(WaitRunsOut({event}, 50), kWaitTimeout) << "the set was answered twice";
  }
}

TEST_F(Events, AHandleOpenedAfterASetWithoutAByteReturnsAtOnce) {
  // The connection's own handle stays open while a modem link opens one for each wait.
  EventHandle held = Keep(CreateEventForInterface("SMSOut", "Modem A"));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(SetEventForInterface("SMSOut", "Modem A"), 1);
  EXPECT_EQ(UnreadBytesOf("SMSOut", "Modem A"), 0);
  EventHandle later = Keep(OpenEventForInterface("SMSOut", "Modem A"));
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(WaitOnStandingClock({later}, 10000), 0);
  // The answer is the FIFO's: the older handle owes nothing either.
  EXPECT_EQ(WaitRunsOut({held}, 50), kWaitTimeout);
}

TEST_F(Events, TwoHandlesOfOneFifoInOneWaitReturnOnceForOneSet) {
  // A connection without a route name waits on its name twice.
  EventHandle connection = Keep(CreateEventForInterface("SMSOut", "Link B"));
  EventHandle route = Keep(OpenEventForInterface("smsout", "link b"));
  ASSERT_NE(connection, nullptr);
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(SetEventForInterface("SMSOut", "Link B"), 1);
  EXPECT_EQ(WaitOnStandingClock({connection, route}, 10000), 0);
  EXPECT_EQ(WaitRunsOut({connection, route}, 50), kWaitTimeout);
}

TEST_F(Events, ASetWhileAThreadWaitsWakesIt) {
  for (const auto& set : kNamedSets) {
    SCOPED_TRACE(set.name);
    EventHandle event = Keep(CreateEventForInterface("SMSOut", set.name));
    ASSERT_NE(event, nullptr);
    std::future<int> wait = StartWait({event}, 10000);
    SetNamed(set.how, "SMSOut", set.name, event);
    EXPECT_EQ(Finish(wait, 10000), 0);
    EXPECT_EQ(UnreadBytesOf("SMSOut", set.name), 0) << "the byte was not taken";
    EXPECT_EQ(WaitRunsOut({event}, 50), kWaitTimeout);
  }
}

TEST_F(Events, WithoutAHandleOfThisProcessEverySetWritesItsByte) {
  // Held only by a plain descriptor, as by another program.
  const int holder = HoldPlainFifo("SMSOut", "Elsewhere");
  ASSERT_GE(holder, 0);
  // More bytes than one read of the waiter takes.
  for (int set = 0; set < 5000; ++set) {
    ASSERT_EQ(SetEventForInterface("SMSOut", "Elsewhere"), 1) << "set " << set;
  }
  EXPECT_EQ(UnreadBytes(holder), 5000);

  // A handle made now takes them all as one signal.
  EventHandle event = Keep(OpenEventForInterface("SMSOut", "Elsewhere"));
  ASSERT_NE(event, nullptr);
  EXPECT_TRUE(WaitForEvent(event, 0));
  EXPECT_EQ(UnreadBytes(holder), 0);
  EXPECT_FALSE(WaitForEvent(event, 0));
}

TEST_F(Events, AReadableEventAndAnOwedOneReturnLowestIndexFirst) {
  struct Case {
    int readable;  // index of the event with a byte from a plain write end
    int owed;      // index of the event with a set that wrote no byte
  };
  for (const Case& c : {Case{0, 1}, Case{1, 0}}) {
    SCOPED_TRACE(c.readable);
    const std::string names[2] = {"Lowest " + std::to_string(c.readable) + " first",
                                  "Lowest " + std::to_string(c.readable) + " second"};
    EventHandle events[2] = {Keep(CreateEventForInterface("SMSOut", names[0].c_str())),
                             Keep(CreateEventForInterface("SMSOut", names[1].c_str()))};
    ASSERT_NE(events[0], nullptr);
    ASSERT_NE(events[1], nullptr);
    const std::string readablePath = FifoPathOf("SMSOut", names[c.readable].c_str());
    const int writer = open(readablePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(write(writer, "x", 1), 1);
    close(writer);
    EXPECT_EQ(SetEventForInterface("SMSOut", names[c.owed].c_str()), 1);

    EXPECT_EQ(WaitForEvents(events, 2, 0), 0);
    EXPECT_EQ(WaitForEvents(events, 2, 0), 1);
    EXPECT_EQ(WaitForEvents(events, 2, 0), kWaitTimeout);
  }
}

TEST_F(Events, AForkedChildWritesItsSetForTheParent) {
  const int fd = HoldFifo("SMSOut", "Parent");
  ASSERT_GE(fd, 0);
  EventHandle event = Keep(WrapFifoEvent(fd));
  ASSERT_NE(event, nullptr);
  PrivateDataDirectory();  // resolved before the fork

  // The child has the parent's handle but none of its threads: no wait of its own would
  // answer a set that it left out.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(SetEventForInterface("SMSOut", "Parent") == 1 ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(UnreadBytes(fd), 1);
  EXPECT_EQ(WaitOnStandingClock({event}, 10000), 0);
}

TEST_F(Events, ASetOwedToAFifoThatThisProcessLetGoOfIsNotOwedToItsNextHolder) {
  // Once closed, the FIFO's identity may be another file's; with no byte in it, nothing
  // is owed to a handle that comes later.
  EventHandle event = CreateEventForInterface("SMSOut", "Closed link");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(SetEventForInterface("SMSOut", "Closed link"), 1);
  CloseEventHandle(event);
  EventHandle reopened = Keep(OpenEventForInterface("SMSOut", "Closed link"));
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(WaitRunsOut({reopened}, 50), kWaitTimeout);
}

// Waits that run on the system clock, for a test whose threads race for real.
class EventsOnTheSystemClock : public Events {
 protected:
  void SetUp() override {
    Events::SetUp();
    InstallClock(nullptr);
  }
};

TEST_F(EventsOnTheSystemClock, NoSetIsLostBetweenManySettersAndOneWaiter) {
  constexpr int kSetters = 4;
  constexpr uint64_t kSetsEach = 2000;
  constexpr uint64_t kTotal = kSetters * kSetsEach;
  constexpr uint32_t kGenerousWaitMs = 30000;
  EventHandle held = Keep(CreateEventForInterface("SMSOut", "Stress"));
  ASSERT_NE(held, nullptr);
  std::atomic<uint64_t> queued{0};
  std::atomic<uint64_t> seen{0};
  std::atomic<bool> lost{false};

  std::vector<std::thread> setters;
  for (int setter = 0; setter < kSetters; ++setter) {
    setters.emplace_back([&, setter] {
      for (uint64_t i = 0; i < kSetsEach && !lost.load(); ++i) {
        const uint64_t mine = queued.fetch_add(1) + 1;
        if ((i + setter) % 2 == 0) {
          SetEventForInterface("SMSOut", "Stress");
        } else {
          SetEvent(held);
        }
        // Each set must be seen before this setter makes its next, so that few later sets
        // can make good a lost wake; the others' sets meet the waiter blocked, about to
        // block and busy alike.
        while (seen.load() < mine && !lost.load()) std::this_thread::yield();
      }
    });
  }
  for (uint64_t wait = 0;; ++wait) {
    const uint64_t now = queued.load();
    seen.store(now);
    if (now == kTotal) break;
    // Every other wait on a handle of its own, opened for it as a modem link does.
    EventHandle fresh = wait % 2 != 0 ? OpenEventForInterface("SMSOut", "Stress") : nullptr;
    const bool woken = WaitForEvent(fresh != nullptr ? fresh : held, kGenerousWaitMs);
    CloseEventHandle(fresh);
    if (!woken) {
      lost = true;
      break;
    }
  }
  for (std::thread& setter : setters) setter.join();
  EXPECT_FALSE(lost.load()) << "a wait ran out with " << queued.load() << " sets made and "
                            << seen.load() << " seen";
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
