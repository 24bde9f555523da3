// What becomes of a VASP queue entry after its batches: retries and their [RetryInfo], give-up
// with non-delivery reports, the route's error marker and its error and recovery alerts, the
// back-off after failures to reach the peer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "relay/vasp/mm1/mm1_out_transport.h"
#include "relay/vasp/vasp_settlement.h"
#include "tests/relay/vasp/vasp_queue_fixture.h"
#include "tests/support/child_process.h"

namespace {

using namespace vasp_test;

// The tests set the peer's answer with NextAnswer, run single passes of the worker with Pass, and
// move the manual clock themselves. A retry wait therefore ends only when a test advances the
// clock.
class VaspSettlement : public VaspQueueFolder {
 protected:
  void SetUp() override {
    VaspQueueFolder::SetUp();
    Route("p", "Protocol=MM7\r\nServer=p.example\r\n");
  }
  // Both recipients belong to route p and travel in one batch, so one refusal writes two activity
  // lines and one give-up makes two non-delivery reports. The expected counts below rest on this.
  void QueueOne(const std::string& name, uint8_t type = 0x80) {
    Queue(name, "[Routing]\r\nMessageID=" + name + "@relay\r\nSenderAddress=+15550001\r\n[Recipients]\r\n"
                "Recip1=+15550101/TYPE=VASP:p\r\nRecip2=+15550102/TYPE=VASP:p\r\n",
          Pdu(type));
  }
  // Non-delivery reports land in ORLIXIN and alert mails in ORLIXOUT, so the two are counted
  // apart. Nothing is removed between checks: the counts cover the whole test so far.
  size_t NonDeliveryReports() { return FilesIn("ORLIXIN", ".RFC").size(); }
  std::vector<std::string> Alerts(const char* text) {
    std::vector<std::string> found;
    for (const std::string& mail : FilesIn("ORLIXOUT", ".RFC")) {
      if (mail.find(text) != std::string::npos) found.push_back(mail);
    }
    return found;
  }
  size_t LinesWith(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : ActivityLines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(VaspSettlement, RefusedEntryIsRetriedThenGivenUpAtTheTwentyFirstRefusal) {
  Orlix("RetryDelay=60\r\n");
  QueueOne("00000010");
  NextAnswer() = Answer::kRefuse;
  // The limit is the default of 20. Refusal n stores RetryCount=n and keeps the entry as long as n
  // is not above the limit, so the entry survives all twenty rounds.
  for (int attempt = 1; attempt <= 20; ++attempt) {
    Pass("p");
    ASSERT_TRUE(Queued("00000010")) << attempt;
    EXPECT_EQ(IniValue("00000010", "RetryInfo", "RetryCount"), std::to_string(attempt));
    clock_.AdvanceMs(20 * 60 * 1000);  // past any retry wait, well inside RetryMaxAge
  }
  EXPECT_EQ(IniValue("00000010", "RetryInfo", "LastErrorInfo"), "Throttled by peer");
  EXPECT_EQ(IniValue("00000010", "RetryInfo", "FirstAttemptTime").size(), 14u);
  EXPECT_EQ(LinesWith(",Retry Pending - Throttled by peer,"), 40u);  // both recipients, 20 times
  EXPECT_EQ(NonDeliveryReports(), 0u);
  // From the eleventh refusal in a row the route is in error: one alert, the marker written.
  EXPECT_EQ(Alerts("Error initializing ORLIX Route 'p'.  Throttled by peer").size(), 1u);
  EXPECT_EQ(RouteMarker("p"), "Throttled by peer");

  // Refusal 21 exceeds the limit: the entry leaves the queue and each of its two recipients gets a
  // report.
  Pass("p");
  EXPECT_FALSE(Queued("00000010"));
  EXPECT_EQ(Batches().size(), 21u);
  EXPECT_EQ(NonDeliveryReports(), 2u);
  EXPECT_EQ(LinesWith(",FAILED - Throttled by peer,00000010@relay"), 2u);

  // The next transmission that goes through clears the route's error.
  NextAnswer() = Answer::kDeliver;
  QueueOne("00000011");
  Pass("p");
  EXPECT_FALSE(Queued("00000011"));
  EXPECT_EQ(RouteMarker("p"), "(none)");
  EXPECT_EQ(Alerts("ORLIX Route 'p' successfully").size(), 1u);
}

// The clock stands still between passes, so a pass that adds no batch proves that the entry is
// still waiting.
TEST_F(VaspSettlement, RefusalWaitsGrowWithTheAttempts) {
  QueueOne("00000012");
  NextAnswer() = Answer::kRefuse;
  Pass("p");  // first refusal: the next attempt may follow at once
  Pass("p");
  EXPECT_EQ(Batches().size(), 2u);
  Pass("p");  // second refusal: 30 s
  EXPECT_EQ(Batches().size(), 2u);
  clock_.AdvanceMs(30 * 1000);
  Pass("p");
  EXPECT_EQ(Batches().size(), 3u);
  // One second short of the wait nothing is sent; at exactly 60 s the entry is due again.
  clock_.AdvanceMs(59 * 1000);  // third refusal: 60 s
  Pass("p");
  EXPECT_EQ(Batches().size(), 3u);
  clock_.AdvanceMs(1000);
  Pass("p");
  EXPECT_EQ(Batches().size(), 4u);
}

TEST_F(VaspSettlement, EntryOlderThanRetryMaxAgeIsGivenUpAtItsNextRefusal) {
  // RetryMaxAge is in minutes, so the 61 minutes added below pass the limit. This is only the
  // second refusal, far below 20 attempts, which leaves age as the reason for giving up.
  Orlix("RetryMaxAge=60\r\n");
  QueueOne("00000013");
  NextAnswer() = Answer::kRefuse;
  Pass("p");
  EXPECT_TRUE(Queued("00000013"));
  clock_.AdvanceMs(61 * 60 * 1000);
  Pass("p");
  EXPECT_FALSE(Queued("00000013"));
  EXPECT_EQ(NonDeliveryReports(), 2u);
  // The entry's INI went with it, so the key reads as empty.
  EXPECT_EQ(IniValue("00000013", "RetryInfo", "RetryCount"), "");
}

TEST_F(VaspSettlement, ReportsAreGivenUpWithoutANonDeliveryReport) {
  Orlix("RetryMaxAttempts=1\r\n");
  const struct {
    uint8_t type;
    // Expected non-delivery reports per type: one for each recipient of a message, none for the
    // other types, since a report that cannot be delivered is not itself reported on.
    size_t reports;
  } cases[] = {{0x80, 2}, {0x86, 0}, {0x87, 0}, {0x88, 0}};
  for (const auto& c : cases) {
    // Reports from earlier rounds stay in the folder, so the difference is compared.
    const size_t before = NonDeliveryReports();
    QueueOne("00000014", c.type);
    NextAnswer() = Answer::kRefuse;
    Pass("p");
    ASSERT_TRUE(Queued("00000014")) << int(c.type);
    // No clock step is needed, because a first refusal brings no wait.
    Pass("p");  // second refusal, above the limit of 1
    EXPECT_FALSE(Queued("00000014")) << int(c.type);
    EXPECT_EQ(NonDeliveryReports() - before, c.reports) << int(c.type);
  }
  // Four entries with two recipients each: the failure is logged for every type, even where no
  // report is made.
  EXPECT_EQ(LinesWith(",FAILED - Throttled by peer,"), 8u);
}

TEST_F(VaspSettlement, UnreachablePeerHoldsTheWorkerAndMarksTheRoute) {
  QueueOne("00000016");
  NextAnswer() = Answer::kUnreachable;
  Pass("p");  // the first two failures in a row wait for nothing (InitRetryDelayAfterAttempts 3)
  Pass("p");
  EXPECT_EQ(Worker("p").connectErrorCount, 2u);
  EXPECT_EQ(RouteMarker("p"), "MM7 - unable to connect to server peer.example");
  EXPECT_EQ(LinesWith(",Retry Pending - MM7 - unable to connect to server peer.example,"), 2u);  // first recipient only
  EXPECT_TRUE(Alerts("Error initializing ORLIX Route").empty());

  // The third puts the route in error as it fails, then holds the worker 10 s, with the entry.
  std::atomic<bool> done{false};
  // The back-off waits on the manual clock, which only this test moves. Run on the test's own
  // thread, the pass would never return.
  std::thread pass([&] {
    Pass("p");
    done = true;
  });
  // The clock has not moved yet, so an alert seen here was written before the back-off, not after
  // it.
  EXPECT_TRUE(WaitUntil(10000, [&] { return !Alerts("Error initializing ORLIX Route").empty(); }))
      << "the alert waits for the back-off";
  EXPECT_FALSE(done);
  int seconds = 0;
  // The clock goes on in steps of one second until the pass returns. The worker thread may need a
  // few steps to notice, so the count has only a lower bound.
  while (!done) {
    clock_.AdvanceMs(1000);
    ++seconds;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pass.join();
  EXPECT_GE(seconds, 10);
  EXPECT_EQ(Alerts("Error initializing ORLIX Route 'p'.  MM7 - unable to connect").size(), 1u);
  EXPECT_EQ(IniValue("00000016", "RetryInfo", "RetryCount"), "") << "a failure to connect costs no attempt";
  EXPECT_EQ(NonDeliveryReports(), 0u);
}

std::vector<std::string> g_resets;
void RecordReset(const std::string& modem) { g_resets.push_back(modem); }

TEST_F(VaspSettlement, EveryFifthFailureToConnectResetsTheRoutesModem) {
  Orlix("", 100);
  Route("p", "Protocol=MM7\r\nServer=p.example\r\nUseModem=USB1\r\n");
  Route("q", "Protocol=MM7\r\nServer=q.example\r\n");
  InstallVaspModemReset(RecordReset);
  g_resets.clear();
  QueueOne("00000017");
  Queue("00000018", "[Routing]\r\nMessageID=q@relay\r\n[Recipients]\r\nRecip1=+15550101/TYPE=VASP:q\r\n");
  NextAnswer() = Answer::kUnreachable;
  // Each route fails ten times in a row. For p the fifth and the tenth failure reset the modem,
  // hence USB1 twice.
  for (int i = 0; i < 10; ++i) {
    Pass("p");
    Pass("q");  // no modem named: never reset
  }
  // The hook is taken out again so that later tests do not record into this list.
  InstallVaspModemReset(nullptr);
  EXPECT_EQ(Worker("p").connectErrorCount, 10u);
  EXPECT_EQ(g_resets, (std::vector<std::string>{"USB1", "USB1"}));
}

std::vector<std::string> g_modemCalls;
void RecordHangUp(const char* profile) { g_modemCalls.push_back(std::string("hangup ") + profile); }
void RecordRelease(uintptr_t handle) { g_modemCalls.push_back("release " + std::to_string(handle)); }
int NoSession(int*, const char*, const char*, void*, const char*) { return 0; }
int NoAnswer(int*, const char*, void*, const char*, unsigned, char**, unsigned*, const char*) { return 0; }
void NoDisconnect(int*, const char*, void*, const char*) {}

TEST_F(VaspSettlement, FailureToConnectGivesTheHeldModemBack) {
  Mm1WapCalls calls;
  calls.connect = NoSession;
  calls.request = NoAnswer;
  calls.disconnect = NoDisconnect;
  calls.rasHangUp = RecordHangUp;
  calls.modemRelease = RecordRelease;
  InstallMm1WapCallsForTest(&calls);
  g_modemCalls.clear();
  QueueOne("00000019");
  NextAnswer() = Answer::kUnreachable;
  VaspWorkerState& worker = Worker("p");
  // The worker is set up as if an earlier dial-up had left it holding a modem.
  worker.modemHandle = 5;
  worker.modemName = "USB1";
  worker.dialUpEntry = "dial1";
  Pass("p");
  InstallMm1WapCallsForTest(nullptr);
  // The order counts: the line is hung up before the modem is released to others.
  EXPECT_EQ(g_modemCalls, (std::vector<std::string>{"hangup dial1", "release 5"}));
  // The cleared handle and dial-up entry show that the worker no longer regards the modem as its
  // own.
  EXPECT_EQ(worker.modemHandle, 0u);
  EXPECT_EQ(worker.dialUpEntry, "");
}

}  // namespace
