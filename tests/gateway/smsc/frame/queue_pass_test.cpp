// The queue pass of a connection seat against a scripted kind of link on a temporary queue:
// selection, segment order, retries and rejects, re-routing, folder limits, counters and the
// files that must leave the queue (or stay in it) after each outcome.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/log/event_log.h"
#include "foundation/accounting/link_counters.h"
#include "foundation/accounting/statistics.h"
#include "foundation/text/string_map.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/queue/error_queue.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/messaging/file/segment_locks.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/sdk/sdk_link.h"
#include "gateway/smsc/smpp/session/smpp_settings.h"
#include "platform/clock/clock.h"
#include "foundation/files/unique_files.h"
#include "platform/files/files.h"
#include "platform/files/queue_file_pool.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/routing_settings.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/scripted_link_kind.h"
#include "tests/support/test_support.h"

namespace {

// Runs RunQueuePass and ServeWithQueuePasses over real files in a temporary queue and checks what
// was submitted, what stayed and what was logged and counted. Start writes the settings, fills the
// seat for kAlpha and opens a scripted link, which records the submissions and answers with the
// outcomes a test has lined up. Queue puts message files in place, Pass walks them, and the tests
// then look at folders, logs and counters. Settings, clock, counters and the record of opened
// files are process-wide, so SetUp and TearDown bracket each test, and tests with several cases
// call both again for a fresh start.
constexpr const char* kAlpha = "SMPP - alpha";
constexpr const char* kBeta = "SMPP - beta";
// "RetryDelay" (30 s) applies from the first retry on.
constexpr const char* kDelayFromFirstRetry = "RetryDelayAfterAttempts=1\r\n";

// Every path a claim or lock-file hold opened, in order (the platform's test seam).
std::mutex g_openedLock;
std::vector<std::string> g_opened;

// Installed as the claim hook by SetUp. It takes the lock because a claim need not come from the
// thread that reads the list.
void RecordOpened(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_openedLock);
  g_opened.push_back(path);
}

// Returns a copy, so callers can walk it without holding the lock while further files are opened.
std::vector<std::string> OpenedFiles() {
  std::lock_guard<std::mutex> hold(g_openedLock);
  return g_opened;
}

// Compares whole paths, so callers pass the path exactly as the pass builds it, which is what Q
// returns.
size_t TimesOpened(const std::string& path) {
  const std::vector<std::string> opened = OpenedFiles();
  return static_cast<size_t>(std::count(opened.begin(), opened.end(), path));
}

// The SMPP link's retry decision, as the test's kind makes it.
FailureDecision SmppDecision(const OutcomeRules& rules, const SmsMessageRecord& record,
                             int code, int fd) {
  const char* connection = rules.connectionName.c_str();
  // Listed reject codes and too old messages come first, so they are rejected even when their code
  // would otherwise be retried without limit.
  if (IsSMPPRejectError(connection, code) || IsMessageTooOld(fd, connection)) {
    return FailureDecision::kReject;
  }
  // These codes return before the retry limit is looked at. A message with 29 retries behind it
  // that gets 0x58 is therefore kept, although 0x45 with only 20 behind it is rejected below.
  if (code == 0x58 || code == 0x14 || IsSMPPQFullError(connection, code)) {
    return FailureDecision::kRetry;
  }
  // The attempt that just failed is not in the record yet, hence the added one: with a limit of
  // 20, a RetryCount of 19 gives 20 and is retried, while 20 gives 21 and is rejected.
  if (static_cast<uint32_t>(record.RetryCount) + 1 > rules.retryLimit || code == 0x0B ||
      code == 0x0A || code == 0x66) {
    return FailureDecision::kReject;
  }
  return FailureDecision::kRetry;
}

// The extra text lands inside [SMS], so it can be more keys of that section, or it can open a
// section of its own such as [ErrorDetail]. The submitting user is fixed, which is why the
// expected log texts name alice.
std::string Message(const std::string& recipient, const std::string& more = "") {
  return "[SMS]\r\nPhoneNumber=" + recipient + "\r\nData=hello\r\nSubmitUser=alice\r\n" + more;
}

size_t CountOccurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search goes on one character after each match, so overlapping matches would count
  // separately.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class QueuePass : public ::testing::Test {
 protected:
  void SetUp() override {
    StringMapInit();
    ResetPendingLockDeletesForTest();
    SetEventSyslogForTest(false);
    {
      // The list is emptied before the hook is installed, so TimesOpened sees only opens made
      // since this SetUp. The block ends the lock before the hook can ask for it.
      std::lock_guard<std::mutex> hold(g_openedLock);
      g_opened.clear();
    }
    SetClaimRaceHookForTest(&RecordOpened);
    // The seat first: its link still refers to the kind it came from.
    seat_ = ConnectionSeat{};
    // Both connection names of these tests begin with this prefix.
    link_ = std::make_unique<ScriptedLinkKind>("SMPP - ");
    // Failed submissions are judged by SmppDecision from here on, which gives the retry and reject
    // tests known rules.
    link_->MutableKind().classify = &SmppDecision;
  }

  void TearDown() override {
    // The pool is process-wide and only two tests open it; closing it here keeps its files from
    // being handed out in the next test.
    CloseQueueFilePool();
    SetClaimRaceHookForTest(nullptr);
    // Settings exist only after Start. The tests with several cases call TearDown before their
    // first Start, so this part must be skippable.
    if (settings_) {
      // The skip queue and the inbound state are closed first, while the settings and the data
      // folder behind them still exist.
      SkipQFree(&seat_.skipQueue);
      CloseInboundEntryState();
      settings_.reset();
    }
    // The installed clock is a member of this fixture, so it must be taken out before the fixture
    // is destroyed.
    InstallClock(nullptr);
    SetEventSyslogForTest(true);
    StringMapTerm();
  }

  // tollanKeys and alphaKeys are "Key=Value\r\n" lines of [TOLLAN] and of alpha's section.
  void Start(const std::string& tollanKeys = "", const std::string& alphaKeys = "",
             const std::string& betaKeys = "") {
    // The three texts are spliced between section headers, so each must end in a line break or be
    // empty. The [TOLLAN] part may even close its section and open others, as the SDK link test
    // does.
    settings_ = std::make_unique<RoutingSettings>(
        "[TOLLAN]\r\nModem1=" + std::string(kAlpha) + "\r\nModem2=" + kBeta +
        "\r\n" + tollanKeys + "[" + kAlpha + "]\r\n" + alphaKeys + "[" + kBeta + "]\r\n" +
        betaKeys);
    // From here on time moves only when a test advances the clock, so retry delays pass without
    // waiting.
    InstallClock(&clock_);
    OpenInboundEntryState();
    // Number 1 matches the Modem1 row above, which names alpha.
    seat_.connectionNumber = 1;
    seat_.threadNumber = 1;
    seat_.connectionName = kAlpha;
    seat_.sectionName = kAlpha;
    // Read only now, because the limit comes from the settings text installed above.
    seat_.retryLimit = GetRetryMaxAttempts(kAlpha);
    // Opened last, when the seat already has its numbers, names and retry limit.
    link_->OpenOn(seat_);
  }

  // Joins without adding a separator, so the queue folder must end in a slash; with no argument
  // the result is the folder itself.
  std::string Q(const std::string& relative = "") const {
    return settings_->QueueFolder() + relative;
  }
  std::string Data(const std::string& relative) const {
    return settings_->dir().File(relative);
  }
  // Writes the file only and leaves SMSQSIZE alone. A test that checks the queue size raises the
  // counter itself, as a submission would be expected to.
  void Queue(const std::string& relative, const std::string& text) {
    const size_t slash = relative.rfind('/');
    if (slash != std::string::npos) MakeFolder(Q(relative.substr(0, slash)));
    ASSERT_TRUE(WriteTextFile(Q(relative), text)) << relative;
  }
  static void MakeFolder(const std::string& path) {
    // Makes each parent in turn: for /a/b it creates /a and then /a/b. Starting at 1 skips the
    // leading slash, and results are ignored because most parents exist already.
    for (size_t at = 1; at <= path.size(); ++at) {
      if (at == path.size() || path[at] == '/') mkdir(path.substr(0, at).c_str(), 0770);
    }
  }
  // A search that fails and a search that finds nothing both give an empty list. Folders are left
  // out, so a subfolder whose name matches the pattern does not count as a file.
  std::vector<std::string> FilesIn(const std::string& pattern) const {
    std::vector<FolderEntry> entries;
    FindFiles(pattern, &entries);
    std::vector<std::string> names;
    for (const FolderEntry& entry : entries) {
      if (!entry.isDirectory) names.push_back(entry.name);
    }
    return names;
  }
  // Files with the extension (any case) anywhere below the folder.
  static size_t CountFilesBelow(const std::string& folder, const std::string& extension) {
    std::error_code error;
    // A folder that does not exist gives 0, since the iterator then reports an error and the loop
    // never starts. The extension is compared with its dot, so callers pass ".req" and not "req".
    size_t count = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file() && EqualsNoCase(it->path().extension().string(), extension)) {
        ++count;
      }
    }
    return count;
  }
  std::string OutLog() const {
    std::string text;
    // Joins every outgoing log in the folder, so the tests need not know the part of the name that
    // the pattern leaves open.
    for (const std::string& name : FilesIn(Data("LOGS/SMSOUT-*.LOG"))) {
      text += ReadTextFile(Data("LOGS/" + name));
    }
    return text;
  }
  std::string EventLog() const { return ReadTextFile(Data("LOGS/EVENTLOG.LOG")); }

  // A kind that hands the SMS centre a whole "SAR-" group of three as one message: the merge
  // claims the group's other files and the pass completes them with the message's outcome.
  void MergeSegmentGroups() {
    link_->Hooks().mergeSegments = [](ConnectionSeat&, Submission& request,
                                      std::vector<MergedSegment>* others) {
      // Segment 1 is the request itself, so only 2 and 3 are claimed here.
      for (int segment = 2; segment <= 3; ++segment) {
        const std::string name = "SAR-alice-3c-3-" + std::to_string(segment) + ".REQ";
        SharedFile claim;
        // When one file cannot be claimed, clearing the list closes the descriptors gathered so
        // far. That releases the files already claimed, so an incomplete group stays free for a
        // later pass.
        if (ClaimFile(request.folderPath + name, &claim) != FileStatus::kOk) {
          others->clear();
          return MergeResult::kWaiting;
        }
        // A duplicate keeps the claim's lock after the claim object closes its own descriptor.
        others->push_back(
            MergedSegment{UniqueFd(::dup(claim.Fd())), name, request.folderPath + name});
      }
      return MergeResult::kMerged;
    };
  }
  void QueueGroup() {
    // One count for each file, because the pass takes the group off the queue size file by file
    // even when it is sent as one message.
    IncrementStatCounter(SMSQSIZE, 3);
    for (int segment = 1; segment <= 3; ++segment) {
      Queue("alice/SAR-alice-3c-3-" + std::to_string(segment) + ".REQ",
            Message("+15550001", "ReceiptRequested=Yes\r\n"));
    }
  }

  void Pass() { RunQueuePass(seat_); }

  // Members are destroyed in reverse order: the seat goes before the link kind its open link
  // refers to, and the clock goes last.
  ManualClock clock_;
  std::unique_ptr<RoutingSettings> settings_;
  std::unique_ptr<ScriptedLinkKind> link_;
  ConnectionSeat seat_;
};

// ---- Selection and order --------------------------------------------------------------------

// Segment 1 is sent first; segments 2 and 3 appear only after the folder was listed, so the
// pass can reach them only through the chain, and each is opened after its predecessor left.
TEST_F(QueuePass, SegmentChainSendsTheGroupInOrderWithoutListingAgain) {
  Start();
  const std::string group = "alice/SAR-alice-1f-3-";
  Queue(group + "1.REQ", Message("+15550001"));
  std::vector<std::string> presentAtSubmit;
  // Runs while segment 1 is being submitted, after the pass has listed the folder.
  link_->SetOnSubmit([&](const Submission& request) {
    if (request.fileName == "SAR-alice-1f-3-1.REQ") {
      Queue(group + "2.REQ", Message("+15550001"));
      Queue(group + "3.REQ", Message("+15550001"));
    }
    // The file being submitted is still in the folder at this point, so the listing cannot be
    // empty. Comparing its first name with the submitted one shows that the predecessor was
    // removed before the next segment was sent.
    presentAtSubmit.push_back(FilesIn(Q("alice/*.REQ")).front());
  });

  Pass();

  EXPECT_EQ(link_->SubmittedFiles(),
            (std::vector<std::string>{"SAR-alice-1f-3-1.REQ", "SAR-alice-1f-3-2.REQ",
                                      "SAR-alice-1f-3-3.REQ"}));
  // At each submission the file being sent is the first of the group still queued.
  EXPECT_EQ(presentAtSubmit, link_->SubmittedFiles());
  EXPECT_TRUE(FilesIn(Q("alice/*.REQ")).empty());
  // One open each means the pass claimed them once through the chain and did not try them again
  // afterwards.
  for (int segment = 2; segment <= 3; ++segment) {
    EXPECT_EQ(TimesOpened(Q(group + std::to_string(segment) + ".REQ")), 1u) << segment;
  }
  EXPECT_EQ(GetStatCounterToday(SMSSENT), 3u);
}

TEST_F(QueuePass, LaterSegmentIsNeverOpenedWhileAnEarlierOneWaits) {
  Start(kDelayFromFirstRetry);
  const std::string group = "alice/SAR-alice-2a-3-";
  // Segment 1 failed just now: its retry delay has not passed.
  Queue(group + "1.REQ", Message("+15550001") + "[ErrorDetail]\r\nRetryCount=1\r\n" +
                              "LastRetryTime=" + [] {
                                // Fourteen digits and the terminator. Writing the current time as
                                // the last retry leaves the 30 second delay wholly ahead.
                                char now[15];
                                FormatTimestamp14(now);
                                return std::string(now);
                              }() + "\r\n");
  Queue(group + "2.REQ", Message("+15550001"));
  Queue(group + "3.REQ", Message("+15550001"));

  Pass();

  EXPECT_TRUE(link_->Submissions().empty());
  // Checking opens is stricter than checking submissions: a pass that claimed segment 2 and then
  // put it back would send nothing and still fail here.
  EXPECT_EQ(TimesOpened(Q(group + "2.REQ")), 0u);
  EXPECT_EQ(TimesOpened(Q(group + "3.REQ")), 0u);
  EXPECT_EQ(FilesIn(Q("alice/*.REQ")).size(), 3u);
}

// A file with another connection's fixed route: with the skip queue it is opened once, and
// passes after that do not touch it; without, every pass loads it and passes it on.
TEST_F(QueuePass, SkipQueueKeepsAnotherConnectionsFileClosed) {
  struct Case {
    const char* experimental;
    size_t opensInThreePasses;
  };
  for (const Case& c : {Case{"Yes", 1}, Case{"No", 3}}) {
    SCOPED_TRACE(c.experimental);
    // The framework has already run SetUp once, so each case first undoes that or the case before
    // it; otherwise opens and files of one case would count in the next.
    TearDown();
    SetUp();
    Start("UseRouteCache=No\r\nUseExperimentalLogic=" + std::string(c.experimental) + "\r\n");
    // The file asks for beta while the seat serves alpha, so this pass may never send it.
    Queue("M1.REQ", Message("+15550001", "SMSCRoute=" + std::string(kBeta) + "\r\n"));
    for (int pass = 0; pass < 3; ++pass) Pass();
    // With the skip queue the first pass opens the file and the other two leave it closed, giving
    // 1; without it each of the three passes opens it once.
    EXPECT_EQ(TimesOpened(Q("M1.REQ")), c.opensInThreePasses);
    EXPECT_TRUE(link_->Submissions().empty());
    EXPECT_TRUE(PathExists(Q("M1.REQ")));
  }
}

TEST_F(QueuePass, FileHeldByAnotherThreadIsLeftAloneUntilReleased) {
  Start();
  Queue("M1.REQ", Message("+15550001"));
  {
    // The claim ends with this block, so the second pass below finds the file free.
    SharedFile held;
    ASSERT_EQ(ClaimFile(Q("M1.REQ"), &held), FileStatus::kOk);
    Pass();
    EXPECT_TRUE(link_->Submissions().empty());
    EXPECT_TRUE(PathExists(Q("M1.REQ")));
  }
  Pass();
  EXPECT_EQ(link_->SubmittedFiles(), std::vector<std::string>{"M1.REQ"});
  EXPECT_FALSE(PathExists(Q("M1.REQ")));
}

TEST_F(QueuePass, UserQueueThresholdEndsAFolderAndThePassGoesOn) {
  Start("UserQueueThreshold=10\r\n");
  for (int i = 0; i < 50; ++i) {
    char name[32];
    snprintf(name, sizeof(name), "alice/A%02d.REQ", i);
    Queue(name, Message("+15550001"));
  }
  for (int i = 0; i < 3; ++i) Queue("bob/B" + std::to_string(i) + ".REQ", Message("+15550002"));

  Pass();

  const std::vector<ScriptedSubmission> sent = link_->Submissions();
  const auto fromAlice = std::count_if(sent.begin(), sent.end(), [](const auto& s) {
    return s.fileName[0] == 'A';
  });
  // The folder is left only once the count has gone past the threshold: with 10 set, 11 of the 50
  // files go and 39 stay. Together with the three of the next folder that makes 14.
  EXPECT_EQ(fromAlice, 11);
  EXPECT_EQ(sent.size(), 14u);
  EXPECT_EQ(FilesIn(Q("alice/*.REQ")).size(), 39u);
  EXPECT_TRUE(FilesIn(Q("bob/*.REQ")).empty());
}

TEST_F(QueuePass, ServingRepeatsPassesUntilTheLinkFails) {
  Start();
  Queue("M1.REQ", Message("+15550001"));
  int passes = 0;
  link_->Hooks().endOfPassUpkeep = [&](ConnectionSeat& seat, unsigned) {
    ++passes;
    // Queued at the end of the first pass, so only a second pass can send it. The third finds
    // nothing and reports the link failure that ends the serving loop.
    if (passes == 1) Queue("M2.REQ", Message("+15550002"));
    if (passes == 3) seat.linkFailure = true;
  };

  ServeWithQueuePasses(seat_);

  EXPECT_EQ(passes, 3);
  EXPECT_EQ(link_->SubmittedFiles(), (std::vector<std::string>{"M1.REQ", "M2.REQ"}));
}

// A file that arrives while the pass walks its folder, or while a link that keeps sending
// waits once the pass has caught up, goes out in that same pass; wakes that bring nothing
// end the pass.
TEST_F(QueuePass, FilesArrivingDuringThePassAreTakenInIt) {
  Start();
  Queue("M1.REQ", Message("+15550001"));
  link_->SetOnSubmit([&](const Submission& submission) {
    if (submission.fileName == "M1.REQ") Queue("M2.REQ", Message("+15550002"));
  });
  int waits = 0;
  // Claims new work at each call but brings a file only at the first. A pass that trusted the
  // answer alone would never end.
  link_->Hooks().awaitMoreWork = [&](ConnectionSeat&) {
    if (++waits == 1) Queue("M3.REQ", Message("+15550003"));
    return true;
  };
  Pass();
  EXPECT_EQ(link_->SubmittedFiles(), (std::vector<std::string>{"M1.REQ", "M2.REQ", "M3.REQ"}));
  // Upkeep runs at the end of a pass, so one call shows that all three files went out in a single
  // pass.
  EXPECT_EQ(link_->upkeepCalls.load(), 1);
  EXPECT_GT(waits, 1);

  // A link that does not wait: the pass ends once it has taken what it found.
  link_->Hooks().awaitMoreWork = nullptr;
  Queue("M4.REQ", Message("+15550004"));
  Pass();
  EXPECT_EQ(link_->SubmittedFiles().back(), "M4.REQ");
  EXPECT_EQ(link_->upkeepCalls.load(), 2);
}

// A pass caught up with one folder and awaiting no answer goes on to files waiting in the next
// instead of waiting for more in the one it finished (writers go on to a new folder when one
// fills): only a new file could end that wait. While answers are awaited, which end a wait
// soon, it waits there as before.
TEST_F(QueuePass, CaughtUpPassGoesOnToFilesWaitingInTheNextFolder) {
  Start();
  std::vector<size_t> sentAtWaits;
  link_->Hooks().awaitMoreWork = [&](ConnectionSeat&) {
    // Notes how many files were out at the moment of each wait, which tells in which folder the
    // pass was waiting.
    sentAtWaits.push_back(link_->SubmittedFiles().size());
    return true;
  };
  bool answersAwaited = false;
  // Captures the flag by reference, so changing it below changes the link's answer without a new
  // hook.
  link_->Hooks().awaitsAnswers = [&] { return answersAwaited; };
  for (const bool awaited : {false, true}) {
    SCOPED_TRACE(awaited ? "answers awaited" : "no answer awaited");
    answersAwaited = awaited;
    sentAtWaits.clear();
    // The link's record keeps growing through the test, so each round counts from where the last
    // one ended.
    const size_t before = link_->SubmittedFiles().size();
    Queue("alice/A1.REQ", Message("+15550001"));
    Queue("bob/B1.REQ", Message("+15550002"));
    Pass();
    ASSERT_EQ(link_->SubmittedFiles().size(), before + 2);
    ASSERT_FALSE(sentAtWaits.empty()) << "a link that keeps sending waits once all is sent";
    // Without awaited answers both files are out before the first wait. With them the pass waits
    // in the first folder, so only A1 has been sent by then.
    EXPECT_EQ(sentAtWaits.front(), before + (awaited ? 1 : 2));
  }

  // A file that came into a folder the pass has already walked waits for the next pass; the
  // pass waits in its own folder as before.
  answersAwaited = false;
  sentAtWaits.clear();
  link_->SetOnSubmit([&](const Submission& submission) {
    // Arrives while the pass is in bob, after alice has been walked.
    if (submission.fileName == "B2.REQ") Queue("alice/A2.REQ", Message("+15550003"));
  });
  Queue("bob/B2.REQ", Message("+15550004"));
  Pass();
  EXPECT_EQ(link_->SubmittedFiles().back(), "B2.REQ");
  EXPECT_FALSE(sentAtWaits.empty());
  Pass();
  EXPECT_EQ(link_->SubmittedFiles().back(), "A2.REQ");
}

// ---- Preparation ------------------------------------------------------------------------------

TEST_F(QueuePass, SenderChoiceFollowsOverrideAndTheSenderList) {
  // The list is 555,666 in each case. The sender 666 shows that a listed address is kept even when
  // it is not the first.
  struct Case {
    const char* sender;
    bool override;
    const char* expected;
  };
  const Case cases[] = {
      {"+111", true, "+111"},  // override on: the message's own sender
      {"+111", false, "555"},  // not in the list: the first listed sender
      {"666", false, "666"},   // in the list
      {"", true, "555"},       // none given
  };
  Start();
  for (const Case& c : cases) {
    PassLinkSettings link;
    link.senderAddress = "555,666";
    link.senderAddressOverride = c.override;
    link_->SetPassSettings(link);
    // All cases share one Start, so submissions add up and each case must add exactly one.
    const size_t before = link_->Submissions().size();
    Queue("M1.REQ", Message("+15550001", "Sender=" + std::string(c.sender) + "\r\n"));
    Pass();
    const std::vector<ScriptedSubmission> sent = link_->Submissions();
    ASSERT_EQ(sent.size(), before + 1) << c.sender;
    EXPECT_EQ(sent.back().sender, c.expected) << c.sender << " override " << c.override;
  }
}

TEST_F(QueuePass, SubmissionCarriesCleanedNumberOptionsAndLinkDefaults) {
  Start();
  PassLinkSettings link;
  link.validity = "2d";
  link.outRecipPrefixConvert = "0:+44";
  link.outSenderPrefixConvert = "00:+";
  link.blockDeliveryReceiptRequest = true;
  link_->SetPassSettings(link);
  // Clean-up turns the number into 07700900, and the rule 0:+44 then replaces the leading 0 to
  // give +447700900. The sender 0049123 becomes +49123 through 00:+ in the same way.
  Queue("M1.REQ", Message("0 7700-900", "Sender=0049123\r\nServiceType=WAP\r\n"
                                        "SMPPOptions=SMPPOption_x=1\r\nReceiptRequested=Yes\r\n"));

  Pass();

  const std::vector<ScriptedSubmission> sent = link_->Submissions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].recipient, "+447700900");
  EXPECT_EQ(sent[0].sender, "+49123");
  // The message's own options come first, then the submitting user, the service type and the
  // validity, which the message lacks and the link supplies.
  EXPECT_EQ(sent[0].options, "SMPPOption_x=1; LocalUser=alice; ServiceType=WAP; Validity=2d");
  EXPECT_EQ(sent[0].localMessageId, "M1");
  // The file does ask for a receipt; the flags are clear because the link settings block such
  // requests.
  EXPECT_EQ(sent[0].flags & (kSmsFlagReceiptRequested | kSmsFlagNonDelReceiptRequested), 0u);
}

// ---- Outcomes ---------------------------------------------------------------------------------

TEST_F(QueuePass, SuccessIsLoggedCountedAndTheFileDeleted) {
  Start();
  Queue("M1.REQ", Message("+15550001"));
  // Stands for the count a submission would have made, so that the pass can take it back to 0.
  IncrementStatCounter(SMSQSIZE, 1);
  link_->QueueSubmitOutcome(SubmitOutcome{0, "", "abc123", ""});

  Pass();

  EXPECT_FALSE(PathExists(Q("M1.REQ")));
  EXPECT_NE(OutLog().find("OK -- SMPP - alpha"), std::string::npos);
  EXPECT_NE(OutLog().find("abc123"), std::string::npos);
  EXPECT_EQ(GetStatCounterToday(SMSSENT), 1u);
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 0u);
  EXPECT_EQ(GetLinkCounterToday(kAlpha, kLinkCounterSent), 1u);
}

// ---- Pool of spent files --------------------------------------------------------------------

// Writes a new queue file as the submissions do, into a pooled file when there is one.
std::string WriteQueueFile(const std::string& folder, const std::string& text) {
  std::string name;
  SharedFile file;
  // An empty name reports a failure at any step, including a short write or a failed close. On
  // success the name is the full path, which callers can test directly.
  if (!CreateUniqueQueueFile(&name, folder, "REQ", &file)) return "";
  const bool written = ::write(file.Fd(), text.data(), text.size()) ==
                       static_cast<ssize_t>(text.size());
  return written && file.Close() == FileStatus::kOk ? name : "";
}

// The sent file goes to the pool emptied, and the next message, written into it, reaches the
// link with its own keys only: the first one's receipt request, past the end of the second's
// text, must not come back.
TEST_F(QueuePass, SentFileIsPooledAndTheNextMessageWrittenIntoItCarriesOnlyItsOwnText) {
  Start();
  // Needs Start first, because the pool folder is derived from the settings.
  ASSERT_TRUE(OpenQueueFilePool(QueueFilePoolFolder()));
  Queue("M1.REQ", Message("+15550001", "ReceiptRequested=Yes\r\n"));
  IncrementStatCounter(SMSQSIZE, 1);
  Pass();
  EXPECT_FALSE(PathExists(Q("M1.REQ")));
  EXPECT_EQ(PooledQueueFileCount(), 1u);

  // The two numbers have the same length, so this text ends exactly where the receipt line of the
  // first one began. Old bytes left in the file would thus read as a valid key of the new message.
  const std::string second = WriteQueueFile(Q(), Message("+15550002"));
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(PooledQueueFileCount(), 0u) << "the new message was not written into the sent file";
  IncrementStatCounter(SMSQSIZE, 1);
  Pass();

  const std::vector<ScriptedSubmission> sent = link_->Submissions();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].flags & kSmsFlagReceiptRequested, 0u);
  EXPECT_EQ(sent[1].recipient, "+15550002");
  EXPECT_EQ(sent[1].flags & kSmsFlagReceiptRequested, 0u);
  EXPECT_FALSE(PathExists(second));
  EXPECT_EQ(PooledQueueFileCount(), 1u);
}

// After a crash the pool may hold a sent file not yet emptied, a new one half-written or one
// written but not published: the restarted gateway's start and queue pass never send any of
// them, and the next message goes out alone.
TEST_F(QueuePass, WhatACrashLeftInThePoolIsNeverSentAfterTheRestart) {
  Start();
  const std::string pool = QueueFilePoolFolder();
  const std::string whole = Message("+15550009", "ReceiptRequested=Yes\r\n");
  // In order: a complete message, one cut off halfway and another complete one. They are written
  // before the pool is opened, since opening is what a restart does with files that already lie
  // there.
  const std::string leftovers[] = {whole, whole.substr(0, whole.size() / 2), Message("+15550008")};
  ASSERT_TRUE(CreateDirectoryPath(pool));
  for (size_t i = 0; i < std::size(leftovers); ++i) {
    ASSERT_TRUE(WriteTextFile(pool + "0000000" + std::to_string(i), leftovers[i]));
  }

  ASSERT_TRUE(OpenQueueFilePool(pool));
  Pass();
  EXPECT_TRUE(link_->Submissions().empty());
  // No leftover may stay behind either, or a later message could be written into one of them.
  EXPECT_EQ(FilesIn(pool + "*"), std::vector<std::string>{});

  ASSERT_FALSE(WriteQueueFile(Q(), Message("+15550002")).empty());
  IncrementStatCounter(SMSQSIZE, 1);
  Pass();
  const std::vector<ScriptedSubmission> sent = link_->Submissions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].recipient, "+15550002");
  EXPECT_EQ(sent[0].flags & kSmsFlagReceiptRequested, 0u);
}

TEST_F(QueuePass, RetryKeepsOneErrorDetailAndCountsTheRetryOnce) {
  Start(kDelayFromFirstRetry);
  Queue("M1.REQ", Message("+15550001"));
  // 0x45 is not in a reject list here and has no rule of its own in SmppDecision, so it is retried
  // up to the limit.
  const SubmitOutcome busy{0x45, "Submit failed", "", ""};
  link_->QueueSubmitOutcome(busy);
  // The second outcome is for the attempt after the delay; the pass in between submits nothing and
  // must leave it unused.
  link_->QueueSubmitOutcome(busy);

  Pass();
  const std::string first = ReadTextFile(Q("M1.REQ"));
  EXPECT_NE(first.find("RetryCount=1\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("LastErrorInfo=Submit failed -- SMPP - alpha"), std::string::npos);

  Pass();  // the retry delay has not passed: untouched
  EXPECT_EQ(link_->Submissions().size(), 1u);

  // One second more than the 30 second delay.
  clock_.AdvanceMs(31'000);
  Pass();
  ASSERT_EQ(link_->Submissions().size(), 2u);
  const std::string second = ReadTextFile(Q("M1.REQ"));
  EXPECT_EQ(CountOccurrences(second, "[ErrorDetail]"), 1u) << second;
  EXPECT_NE(second.find("RetryCount=2\r\n"), std::string::npos) << second;
  // Each failed attempt writes its own line, so there are two, while the retry counters below stay
  // at 1 because they count the message once.
  EXPECT_EQ(CountOccurrences(OutLog(), "Retry Pending - Submit failed -- SMPP - alpha"), 2u);
  EXPECT_EQ(GetStatCounterToday(SMSRETRY), 1u);
  EXPECT_EQ(GetLinkCounterToday(kAlpha, kLinkCounterRetry), 1u);
  EXPECT_EQ(GetStatCounterToday(SMSFAILED), 0u);
}

TEST_F(QueuePass, SmppDecisionRetriesOrRejects) {
  struct Case {
    const char* name;
    int code;
    int retryCount;
    const char* alphaKeys;
    bool rejected;
  };
  const Case cases[] = {
      {"throttled at the 30th attempt", 0x58, 29, "", false},
      {"invalid destination at the first", 0x0B, 0, "", true},
      {"listed reject code at the first", 0x45, 0, "SMPPRejectErrorCodes=0x45\r\n", true},
      {"unlisted code at the first", 0x45, 0, "", false},
      {"over the retry limit", 0x45, 20, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start("", c.alphaKeys);
    std::string text = Message("+15550001", "ReceiptRequested=Yes\r\n");
    if (c.retryCount != 0) {
      // A last retry in the year 2000 makes sure that no retry delay keeps the file from being
      // submitted.
      text += "[ErrorDetail]\r\nRetryCount=" + std::to_string(c.retryCount) +
              "\r\nLastRetryTime=20000101000000\r\n";
    }
    Queue("M1.REQ", text);
    link_->QueueSubmitOutcome(SubmitOutcome{c.code, "Refused", "", ""});

    Pass();

    ASSERT_EQ(link_->Submissions().size(), 1u);
    // The file must be in exactly one place, either still queued or in the error queue.
    EXPECT_EQ(PathExists(Q("M1.REQ")), !c.rejected);
    EXPECT_EQ(PathExists(BuildErrorQueuePath(Q("M1.REQ"))), c.rejected);
    EXPECT_EQ(GetStatCounterToday(SMSFAILED), c.rejected ? 1u : 0u);
    // Only a final rejection answers the requested receipt; a retry must not produce one yet.
    EXPECT_EQ(FilesIn(Data("SMS-IN/*.REC")).size(), c.rejected ? 1u : 0u);
    if (c.rejected) {
      EXPECT_NE(OutLog().find("Refused -- SMPP - alpha"), std::string::npos);
      EXPECT_NE(EventLog().find("SMS message could not be sent to +15550001 for alice "
                                "(SMPP - alpha), Refused"),
                std::string::npos);
    } else {
      const std::string kept = ReadTextFile(Q("M1.REQ"));
      // The stored count includes the attempt just made: 29 becomes 30 for the throttled case, and
      // a file without any detail gets 1.
      EXPECT_NE(kept.find("RetryCount=" + std::to_string(c.retryCount + 1) + "\r\n"),
                std::string::npos)
          << kept;
    }
  }
}

TEST_F(QueuePass, ReRouteOnErrorMovesTheFileWithoutCountingAFailure) {
  struct Case {
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {"M1.REQ", "M1.REQ"},  // not a route folder: rewritten in place
      {"RT_-_SMPP - alpha_-_alice/M1.REQ", "RT_-_SMPP - beta_-_alice/M1.REQ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    TearDown();
    SetUp();
    Start("", "ReRouteOnError=" + std::string(kBeta) + "\r\n");
    IncrementStatCounter(SMSQSIZE, 1);
    Queue(c.from, Message("+15550001"));
    // 0x0B is rejected at the first attempt by SmppDecision, so a file that survives it shows that
    // re-routing takes precedence over the rejection.
    link_->QueueSubmitOutcome(SubmitOutcome{0x0B, "Bad number", "", ""});

    Pass();

    // A folder name that carries the route gets the new connection in place of the old, so the
    // file changes folders; elsewhere only its text changes.
    ASSERT_TRUE(PathExists(Q(c.to)));
    if (std::string(c.from) != c.to) {
      EXPECT_FALSE(PathExists(Q(c.from)));
    }
    const std::string moved = ReadTextFile(Q(c.to));
    EXPECT_NE(moved.find("SMSCRoute=SMPP - beta"), std::string::npos) << moved;
    EXPECT_FALSE(PathExists(BuildErrorQueuePath(Q(c.from))));
    EXPECT_EQ(GetStatCounterToday(SMSFAILED), 0u);
    // The message is still waiting, now for beta, so it must stay in the queue size.
    EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 1u);

    // The next pass leaves it to its new route.
    Pass();
    // Still the one submission from before: the rewritten route keeps alpha from taking the file
    // again.
    EXPECT_EQ(link_->Submissions().size(), 1u);
  }
}

TEST_F(QueuePass, QueueFullKeepsLaterFilesToTheSameNumberWaiting) {
  Start();
  Queue("M1.REQ", Message("+15550001"));
  Queue("M2.REQ", Message("+15550001"));
  Queue("M3.REQ", Message("+15550002"));
  // Only the first submission gets this answer. M2 goes to the same number and is held back
  // without being submitted, while M3 goes to another number and is sent.
  link_->QueueSubmitOutcome(SubmitOutcome{0x14, "Queue full", "", ""});

  Pass();

  EXPECT_EQ(link_->SubmittedFiles(), (std::vector<std::string>{"M1.REQ", "M3.REQ"}));
  EXPECT_TRUE(PathExists(Q("M1.REQ")));
  EXPECT_TRUE(PathExists(Q("M2.REQ")));
}

TEST_F(QueuePass, StatusReportsAreNotSubmittedWhenTheLinkBlocksThem) {
  for (bool block : {true, false}) {
    SCOPED_TRACE(block);
    TearDown();
    SetUp();
    Start();
    PassLinkSettings link;
    // Blocking applies to messages that are themselves receipts, marked by ReceiptDelivered;
    // requests for a receipt have a switch of their own.
    link.blockDeliveryReceipt = block;
    link_->SetPassSettings(link);
    Queue("R1.REQ", Message("+15550001", "ReceiptDelivered=Yes\r\n"));

    Pass();

    EXPECT_EQ(link_->Submissions().size(), block ? 0u : 1u);
    EXPECT_FALSE(PathExists(Q("R1.REQ")));
    // A blocked report ends like a sent one: the file is gone, the log says OK and the sent
    // counter rises.
    EXPECT_NE(OutLog().find("OK -- SMPP - alpha"), std::string::npos);
    EXPECT_EQ(GetStatCounterToday(SMSSENT), 1u);
  }
}

TEST_F(QueuePass, QueueSizeCountsBaseFilesButNotMmsNotificationFolders) {
  Start();
  IncrementStatCounter(SMSQSIZE, 2);
  Queue("M1.REQ", Message("+15550001"));
  Queue("MMSQ__relay/M2.REQ", Message("+15550002"));

  Pass();

  EXPECT_EQ(link_->Submissions().size(), 2u);
  EXPECT_EQ(GetStatCounterToday(SMSSENT), 2u);
  // Both messages were counted in and both were sent, but only the one in the base folder is taken
  // off, so 2 becomes 1.
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 1u);
}

TEST_F(QueuePass, MessageWithoutAnyRouteIsRejectedAtOnce) {
  struct Case {
    const char* name;
    const char* more;
    const char* alphaKeys;
    const char* betaKeys;
  };
  const Case cases[] = {
      {"invalid route marker", "SMSCRoute=~~invalid~~\r\n", "", ""},
      {"no connection takes it", "", "RoutePrefOnly=Yes\r\n", "RoutePrefOnly=Yes\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // In the second case both connections take only messages with a route preference. Beta needs
    // the key too, otherwise the file would simply be left for it.
    Start("", c.alphaKeys, c.betaKeys);
    IncrementStatCounter(SMSQSIZE, 1);
    Queue("M1.REQ", Message("+15550001", std::string(c.more) + "ReceiptRequested=Yes\r\n"));

    Pass();

    EXPECT_TRUE(link_->Submissions().empty());
    EXPECT_FALSE(PathExists(Q("M1.REQ")));
    EXPECT_TRUE(PathExists(BuildErrorQueuePath(Q("M1.REQ"))));
    EXPECT_NE(OutLog().find("Error:  No SMSC defined to route message -- SYSTEM"),
              std::string::npos);
    EXPECT_NE(EventLog().find("SMS message could not be sent to +15550001 for alice, "
                              "Error:  No SMSC defined to route message"),
              std::string::npos);
    EXPECT_EQ(FilesIn(Data("SMS-IN/*.REC")).size(), 1u);
    EXPECT_EQ(GetStatCounterToday(SMSFAILED), 1u);
    EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 0u);
  }
}

// A recipient that cleans to nothing can never be sent: rejected at once, not retried and not
// re-routed, with a line and a receipt that show the recipient as the file held it.
TEST_F(QueuePass, ARecipientWithoutDigitsAfterCleanUpIsNeverSubmitted) {
  // Re-routing is switched on so that a pass that treated this as an ordinary failure would move
  // the files to beta, which the count below would show.
  Start("", "ReRouteOnError=" + std::string(kBeta) + "\r\n");
  IncrementStatCounter(SMSQSIZE, 2);
  Queue("M1.REQ", Message("../../x", "ReceiptRequested=Yes\r\n"));
  // A lone plus sign also cleans to nothing, so the check has to look at the result and not at
  // whether the field was empty.
  Queue("M2.REQ", Message("+"));

  Pass();

  EXPECT_TRUE(link_->Submissions().empty());
  for (const char* name : {"M1.REQ", "M2.REQ"}) {
    EXPECT_FALSE(PathExists(Q(name))) << name;
    EXPECT_TRUE(PathExists(BuildErrorQueuePath(Q(name)))) << name;
  }
  EXPECT_EQ(CountFilesBelow(Q(), ".REQ"), 0u) << "nothing waits for another route";
  EXPECT_EQ(CountOccurrences(OutLog(), "Error:  Recipient is empty after clean-up -- SMPP - alpha"), 2u)
      << OutLog();
  EXPECT_NE(OutLog().find("../../x"), std::string::npos) << OutLog();
  // Only M1 asked for a receipt, so two rejections give one.
  EXPECT_EQ(FilesIn(Data("SMS-IN/*.REC")).size(), 1u);
  EXPECT_EQ(GetStatCounterToday(SMSFAILED), 2u);
  EXPECT_EQ(GetStatCounterToday(SMSRETRY), 0u);
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 0u);
}

TEST_F(QueuePass, LocalUserReceivesTheMessageInsteadOfTheNetwork) {
  // The key asks for a second copy of messages delivered to a local user, which the .in file below
  // confirms.
  Start("DuplicateUserMessagesFor2Way=Yes\r\n");
  MakeFolder(Data("USERS/bob"));
  ASSERT_TRUE(WriteTextFile(Data("USERS/bob/RECV.FLG"), ""));
  IncrementStatCounter(SMSQSIZE, 1);
  Queue("M1.REQ", Message("+15550001", "RouteToLocalUser=bob\r\n"));

  Pass();

  // The delivery happens inside the gateway, so the link sees nothing, yet the file leaves the
  // queue and its size count as after a sending.
  EXPECT_TRUE(link_->Submissions().empty());
  EXPECT_FALSE(PathExists(Q("M1.REQ")));
  EXPECT_EQ(CountFilesBelow(Data("USERS/bob/Q"), ".req"), 1u);
  EXPECT_EQ(FilesIn(Data("SMS-IN/*.in")).size(), 1u);  // the copy for the 2-way rules
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 0u);
}

// ---- Merged segment groups --------------------------------------------------------------------

TEST_F(QueuePass, MergedGroupSentLeavesWithOneLinePerFile) {
  MergeSegmentGroups();
  Start();
  QueueGroup();

  Pass();

  // The link is handed the group once, under the name of segment 1; the other two files are
  // completed from the merge's list.
  EXPECT_EQ(link_->SubmittedFiles(), std::vector<std::string>{"SAR-alice-3c-3-1.REQ"});
  EXPECT_TRUE(FilesIn(Q("alice/*.REQ")).empty());
  const std::string log = OutLog();
  for (int segment = 1; segment <= 3; ++segment) {
    EXPECT_NE(log.find("SAR-alice-3c-3-" + std::to_string(segment)), std::string::npos);
  }
  // The counters and the log follow the files, not the submission: one message sent, three lines
  // and three counts.
  EXPECT_EQ(CountOccurrences(log, "OK -- SMPP - alpha"), 3u);
  EXPECT_EQ(GetStatCounterToday(SMSSENT), 3u);
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 0u);
}

TEST_F(QueuePass, MergedGroupRejectedGoesToTheErrorQueueAndCountsOnce) {
  MergeSegmentGroups();
  Start();
  QueueGroup();
  link_->QueueSubmitOutcome(SubmitOutcome{0x0B, "Bad number", "", ""});

  Pass();

  ASSERT_EQ(link_->Submissions().size(), 1u);
  EXPECT_TRUE(FilesIn(Q("alice/*.REQ")).empty());
  for (int segment = 1; segment <= 3; ++segment) {
    const std::string path = Q("alice/SAR-alice-3c-3-" + std::to_string(segment) + ".REQ");
    EXPECT_TRUE(PathExists(BuildErrorQueuePath(path))) << segment;
  }
  // Log lines, error queue files and the queue size go by file, so three each. The failure
  // counters and the receipt go by message, so one each, although every file asks for a receipt.
  EXPECT_EQ(CountOccurrences(OutLog(), "Bad number -- SMPP - alpha"), 3u);
  EXPECT_EQ(GetStatCounterToday(SMSFAILED), 1u);
  EXPECT_EQ(GetLinkCounterToday(kAlpha, kLinkCounterFailed), 1u);
  EXPECT_EQ(FilesIn(Data("SMS-IN/*.REC")).size(), 1u);
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 0u);
}

TEST_F(QueuePass, MergedGroupRetriedStaysQueuedAndIsSentAsAWholeLater) {
  MergeSegmentGroups();
  Start(kDelayFromFirstRetry);
  QueueGroup();
  link_->QueueSubmitOutcome(SubmitOutcome{0x45, "Try later", "", ""});

  Pass();
  EXPECT_EQ(FilesIn(Q("alice/*.REQ")).size(), 3u);
  // After the failure the claimed files are given back but must not be tried on their own in the
  // same pass.
  EXPECT_EQ(link_->Submissions().size(), 1u);  // segments 2 and 3 wait for segment 1

  clock_.AdvanceMs(31'000);
  Pass();
  // The second submission carries the same first name, so the whole group was merged again instead
  // of its parts going out singly.
  EXPECT_EQ(link_->SubmittedFiles(),
            (std::vector<std::string>{"SAR-alice-3c-3-1.REQ", "SAR-alice-3c-3-1.REQ"}));
  EXPECT_TRUE(FilesIn(Q("alice/*.REQ")).empty());
}

TEST_F(QueuePass, MergedGroupIncompleteWaitsWithoutSending) {
  MergeSegmentGroups();
  Start();
  Queue("alice/SAR-alice-3c-3-1.REQ", Message("+15550001"));
  // Segment 3 is left out. The merge claims 2, fails on 3 and lets go of 2, so neither file may be
  // sent alone.
  Queue("alice/SAR-alice-3c-3-2.REQ", Message("+15550001"));

  Pass();

  EXPECT_TRUE(link_->Submissions().empty());
  EXPECT_EQ(FilesIn(Q("alice/*.REQ")).size(), 2u);
  EXPECT_EQ(GetStatCounterToday(SMSSENT), 0u);
}

// ---- The SDK link's virtual SMS centre ---------------------------------------------------------

class VirtualSmsc : public QueuePass {
 protected:
  // The pass runs for the virtual SMS centre, as main starts it, with SDKLinkEnabled as given.
  void StartVirtual(bool sdkLinkEnabled, const std::string& tollanKeys = "") {
    // Fills the seat for alpha and opens the scripted link; the lines below replace both.
    Start(tollanKeys);
    SetStartupOnlyOptions(sdkLinkEnabled);
    seat_.connectionNumber = 0;
    seat_.threadNumber = 0;
    seat_.connectionName = "SDKLINK - VirtualSMSC";
    seat_.sectionName = "Modem - SDKLINK - VirtualSMSC";
    // Read again, because the limit taken by Start was the one for alpha.
    seat_.retryLimit = GetRetryMaxAttempts(seat_.connectionName.c_str());
    seat_.kind = &SdkLinkKind();
    // The open gets the seat itself, so names, numbers and kind are set before it. Assigning the
    // new link drops the scripted one.
    seat_.link = SdkLinkKind().open(seat_);
    seat_.link->LoadSettings();
  }
};

TEST_F(VirtualSmsc, LocalUserMessageReachesTheMailboxWithItsTwoWayCopy) {
  // Debug is on because the duplicate is checked through its debug log line.
  StartVirtual(false, "Debug=Yes\r\nDuplicateUserMessagesFor2Way=Yes\r\nEnableLocalRoutingThread=Yes\r\n");
  MakeFolder(Data("USERS/bob"));
  ASSERT_TRUE(WriteTextFile(Data("USERS/bob/RECV.FLG"), ""));
  IncrementStatCounter(SMSQSIZE, 1);
  Queue("M1.REQ", Message("+15550002", "RouteToLocalUser=bob\r\n"));
  // A message for the network: the SMS centre connections take it, not this one.
  Queue("M2.REQ", Message("+15550003"));

  RunQueuePass(seat_);

  EXPECT_FALSE(PathExists(Q("M1.REQ")));
  EXPECT_EQ(CountFilesBelow(Data("USERS/bob/Q"), ".req"), 1u);
  EXPECT_NE(settings_->DebugLog().find("Duplicating message (j)"), std::string::npos);
  EXPECT_TRUE(PathExists(Q("M2.REQ")));
  EXPECT_FALSE(PathExists(BuildErrorQueuePath(Q("M2.REQ"))));
  // Nothing may be decided about M2 here, so it stays queued without an error queue copy and
  // without a line in the outgoing log.
  EXPECT_EQ(OutLog().find("M2"), std::string::npos);
}

TEST_F(VirtualSmsc, MessageWithoutAnyRouteIsRejectedWithTheLinksText) {
  StartVirtual(false);
  IncrementStatCounter(SMSQSIZE, 1);
  Queue("M1.REQ", Message("+15550001", "SMSCRoute=~~invalid~~\r\n"));

  RunQueuePass(seat_);

  EXPECT_FALSE(PathExists(Q("M1.REQ")));
  EXPECT_TRUE(PathExists(BuildErrorQueuePath(Q("M1.REQ"))));
  // The virtual centre writes "from alice" where the pass of an SMPP seat writes "for alice", so
  // the two texts must not be merged.
  EXPECT_NE(EventLog().find("SMS message could not be sent to +15550001 from alice, "
                            "Error:  No SMSC defined to route message"),
            std::string::npos);
}

TEST_F(VirtualSmsc, RegisteredRecipientGoesToItsApplicationOnlyWhileTheLinkIsEnabled) {
  ScriptedHttpPeer peer({HttpAnswer(200, "OK")});
  // Start splices this text into [TOLLAN], so it opens a section of its own and then returns to
  // [TOLLAN] for whatever follows.
  const std::string registration =
      "[SDKLink]\r\n+15550009=127.0.0.1:" + std::to_string(peer.port()) + "\r\n[TOLLAN]\r\n";
  // The disabled round comes first and the peer is shared by both, so it must end with no request;
  // the enabled round then brings the total to 1.
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    TearDown();
    SetUp();
    StartVirtual(enabled, registration);
    IncrementStatCounter(SMSQSIZE, 1);
    Queue("M1.REQ", Message("+15550009"));

    const unsigned sent = RunQueuePass(seat_);

    // The return value of the pass counts this delivery as a sent message.
    EXPECT_EQ(sent, enabled ? 1u : 0u);
    EXPECT_EQ(PathExists(Q("M1.REQ")), !enabled);
    EXPECT_EQ(peer.Requests().size(), enabled ? 1u : 0u);
  }
  // Read after the loop, so this is the log of the enabled round; the data folder of the first one
  // was replaced by the restart.
  EXPECT_NE(OutLog().find("OK"), std::string::npos);
}

}  // namespace
