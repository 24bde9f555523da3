// Submission of the URL interface: admission refusals, the message files byte by byte, files
// that only ever appear complete, the bulk job layout, scheduled messages, client-split
// segments, the answer page and a queue folder that cannot be made (answered, and reported in
// the event log once a minute). Each test builds the request record and the segment plan
// directly and reads the answer from a socket pair.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/base/memory.h"
#include "foundation/accounting/quotas.h"
#include "foundation/accounting/statistics.h"
#include "foundation/text/string_list.h"
#include "foundation/text/string_map.h"
#include "foundation/files/unique_files.h"
#include "foundation/files/message_writer.h"
#include "foundation/state/gateway_state.h"
#include "gateway/messaging/routing/route_cache.h"
#include "gateway/messaging/file/sms_encoding.h"
#include "gateway/web/submit/bulk_submit.h"
#include "gateway/web/submit/submission_files.h"
#include "gateway/web/submit/url_submit.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/quota_test_files.h"
#include "tests/support/sms_centre_text.h"
#include "tests/support/test_support.h"

namespace {

// What a client sees of one submission, cut out of the raw bytes by SubmissionTest::Submit. The
// header keeps the status line and the line end of its last field, so a test can compare it as one
// string. The body starts after the blank line and is empty when no blank line arrived.
struct Answer {
  std::string status;  // the status line without CRLF
  std::string header;
  std::string body;
};

// Every file below folder (recursive) whose name ends with suffix, as paths.
void ListFiles(const std::string& folder, const std::string& suffix,
               std::vector<std::string>* out) {
  // A missing folder, or a plain file in its place, yields no entries instead of an error. Tests
  // lean on this to assert that nothing was written, for instance that BULKQ holds nothing after a
  // small submission.
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat info {};
    // While other threads are publishing, a name can vanish between readdir and lstat, so such an
    // entry is skipped. lstat does not follow links, so a link to a folder is not descended into.
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      ListFiles(path, suffix, out);
    } else if (name.size() >= suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      // An empty suffix lets each non-folder entry through, which is how the bulk test lists
      // BULKQ. The length test comes first because the subtraction would wrap for a name shorter
      // than the suffix.
      out->push_back(path);
    }
  }
  closedir(dir);
  // readdir gives no fixed order. The outermost call sorts the complete list last, so callers may
  // index into it and compare it with an ordered list of names.
  std::sort(out->begin(), out->end());
}

std::vector<std::string> FilesBelow(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> files;
  ListFiles(folder, suffix, &files);
  return files;
}

// Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so a bare name comes back
// whole.
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// A request record as the parameter reader leaves it.
std::unique_ptr<UrlSubmission> MakeSubmission(const std::string& account,
                                              const std::vector<std::string>& recipients) {
  // An empty account stands for a request without a user: the expected file texts then have no
  // SubmitUser line. http11 goes with the HTTP/1.1 status lines the tests compare. Recipients keep
  // the order given, which the answer page test relies on.
  auto submission = std::make_unique<UrlSubmission>();
  submission->peerAddress = "127.0.0.1";
  submission->submitUser = account;
  submission->http11 = true;
  submission->continueUrl = kDefaultContinueUrl;
  for (const std::string& recipient : recipients) {
    StringListAdd(&submission->recipients, recipient.c_str());
  }
  return submission;
}

// One segment with an empty header and the text as its data; the other fields keep their defaults.
// A submission with this plan makes one message per recipient.
SmsSegmentPlan TextPlan(const std::string& text) {
  SmsSegmentPlan plan;
  plan.segments.push_back({"", text});
  return plan;
}

// A long GSM text already split in two (the encoding has its own tests).
SmsSegmentPlan TwoSegmentPlan() {
  // The two headers differ in their last byte alone, the segment's place in the group.
  // admissionSegments matches the number of segments, so two recipients count as 2 x 2 = 4
  // messages for quota, credit and statistics.
  SmsSegmentPlan plan;
  plan.path = SmsEncodingPath::LongText;
  plan.kind = "LongText";
  plan.binary = true;
  plan.admissionBinary = true;
  plan.admissionSegments = 2;
  plan.segments.push_back({"0500030F0201", "C8329BFD06"});
  plan.segments.push_back({"0500030F0202", "E8329BFD06"});
  return plan;
}

// Gives each test a manual clock, its own data and program folders and freshly loaded settings,
// and runs submissions without a network. Much of the state behind it is global to the process
// (options, counters, string map, clock), so SetUp, Configure and TearDown must install and undo
// it in step. The extra parameter list is not among what they reset; tests that set it clear it
// themselves.
class SubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The date is part of the expectations: quota tests look at kMarch5Slot in the 2025 file, and
    // the schedule test takes 12:30 on this day as still to come.
    clock_.SetLocal(2025, 3, 5, 10, 0, 0);
    InstallClock(&clock_);
    Configure("");
  }

  void TearDown() override {
    // The counters are closed while the data folder is still in place; the folders themselves go
    // later, when the fixture's members are destroyed.
    CloseStatCounters();
    StringMapTerm();
    // The count is a process-wide global that the queue limit case raises to 5. Left standing, it
    // would reach the tests that follow.
    g_Gateway.outboundSmsQueueCount = 0;
    // The installed clock is a member of this fixture, so the global pointer has to be withdrawn
    // before the fixture is destroyed.
    InstallClock(nullptr);
    unsetenv("SARVO_PROGRAM_DIR");
    ResetDataDirectoriesForTest();
    PublishGatewayOptions(nullptr);
  }

  // A fresh data and program folder whose TOLLAN.INI holds these [TOLLAN] lines.
  void Configure(const std::string& tollanLines) {
    // On a second call within a test the counters still belong to the earlier folder. They are
    // closed before InitStatistics runs for the new one, so each table case starts counting from
    // zero.
    if (!dirs_.empty()) CloseStatCounters();
    // Earlier folders stay in the vector until the fixture ends, and dir() and ProgramFolder()
    // take the newest. Paths kept from a previous call therefore point into the old folder.
    dirs_.push_back(std::make_unique<TempDir>());
    programs_.push_back(std::make_unique<TempDir>());
    setenv("SARVO_PROGRAM_DIR", programs_.back()->path().c_str(), 1);
    // Both queue options are off so that message files land directly in Q, where tests look for
    // exact paths. The caller's lines are appended to the same section, so they must not open
    // another one unless that is meant.
    ASSERT_TRUE(UseDataFolder(dir(), "[TOLLAN]\r\nSeparateUserQueues=No\r\nUseRouteQueues=No\r\n" +
                                         tollanLines));
    // Comes after the program folder variable is set and the settings file is written, since it
    // has to load this call's values.
    LoadGatewaySettings();
    InitStatistics();
    // Ending and restarting the map empties it. Cached routes live there, so an entry from an
    // earlier table case cannot satisfy a later lookup.
    StringMapTerm();
    StringMapInit();
  }

  const TempDir& dir() const { return *dirs_.back(); }
  std::string QueueFolder() const { return dir().path() + "/Q"; }
  std::string ProgramFolder() const { return programs_.back()->path(); }

  // Runs the submission over a socket pair and returns what the client read.
  static Answer Submit(UrlSubmission& submission, const SmsSegmentPlan& plan) {
    // The submission writes to pair[0] and the test plays the client on pair[1]. Nothing reads
    // until SubmitSegmentPlan returns, so the answer has to fit in the socket's buffer.
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const WebConnection connection{pair[0], nullptr, submission.peerAddress};
    SubmitSegmentPlan(connection, submission, plan);
    // Holds for refusals as well as for accepted messages: each path that a test takes through
    // here must mark the request as answered.
    EXPECT_TRUE(submission.handled);
    // Closing the writing end is what ends the loop below: read returns 0 once the buffered bytes
    // are used up. With it open, the last read would block for good.
    close(pair[0]);
    std::string raw;
    char block[4096];
    ssize_t got;
    while ((got = read(pair[1], block, sizeof(block))) > 0) raw.append(block, got);
    close(pair[1]);
    Answer answer;
    // The + 2 keeps the line end of the last header field and drops the blank line; the + 4 steps
    // over both line ends to the first byte of the body.
    const size_t headerEnd = raw.find("\r\n\r\n");
    answer.header = raw.substr(0, headerEnd + 2);
    answer.body = headerEnd == std::string::npos ? "" : raw.substr(headerEnd + 4);
    answer.status = raw.substr(0, raw.find("\r\n"));
    return answer;
  }

  ManualClock clock_;
  // Held by pointer so that a TempDir stays where it is while the vector grows; the reference
  // dir() handed out earlier remains valid.
  std::vector<std::unique_ptr<TempDir>> dirs_;
  std::vector<std::unique_ptr<TempDir>> programs_;
};

// ---- Admission -------------------------------------------------------------------------------

struct AdmissionCase {
  const char* name;
  const char* account;
  // Extra settings lines for Configure. The pointer may come from a std::string's c_str(), so that
  // string has to outlive the table, as quotaLimits does.
  const char* tollan;
  // Prepares the account's files or the queue state in the data folder.
  std::function<void(const TempDir&)> prepare;
  // Expected as the page title in full. For an admitted case the test instead demands 200, four
  // files and a submit count of four.
  const char* refusal;  // null: admitted
};

TEST_F(SubmissionTest, AdmissionRefusesQuotaCreditAndQueueLimitsButNeverLocalSystem) {
  // The numbers meet in the quota case: eight messages already booked plus the four of this
  // submission make 12, over the daily 10.
  const std::string quotaLimits = "DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=1000\r\n";
  // Returns the preparation step instead of running it, because the data folder does not exist
  // until Configure has run for the case. The account is captured by value, since the parameter is
  // gone by the time the step is called.
  const auto eightSentToday = [](const std::string& account) {
    return [account](const TempDir& data) {
      ASSERT_TRUE(WriteFileBytes(data.path() + "/USERS/" + account + "/2025.QTA",
                                 QuotaFileBytes({{kMarch5Slot, 8}})));
    };
  };
  // The file that has just been created holds no credit, so the submission exceeds it. Having no
  // credit file is a different state: alice is admitted without one in the file text test.
  const auto emptyCredit = [](const std::string& account) {
    return [account](const TempDir&) { ASSERT_TRUE(CreateUserCreditFile(account)); };
  };
  // Five waiting messages against a configured limit of 1. This preparation touches a global and
  // not the folder, which is why the loop sets the count back before each case.
  const auto fullQueue = [](const TempDir&) { g_Gateway.outboundSmsQueueCount = 5; };
  const std::vector<AdmissionCase> cases = {
      {"quota", "alice", quotaLimits.c_str(), eightSentToday("alice"),
       "Account alice:  message quota exceeded.  Account can send no more than 10 messages per "
       "day."},
      {"credit", "alice", "", emptyCredit("alice"), "Account alice:  credit limit exceeded."},
      {"queue limit", "alice", "OutboundQueueLimit=1\r\n", fullQueue,
       "Please try again later.  Outbound message queue exceeds configured limits."},
      {"localsystem quota", "localsystem", quotaLimits.c_str(), eightSentToday("localsystem"),
       nullptr},
      {"localsystem credit", "localsystem", "", emptyCredit("localsystem"), nullptr},
      {"no account", "", quotaLimits.c_str(), eightSentToday("alice"), nullptr},
  };
  for (const AdmissionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: the count left by the case before is cleared, Configure makes the new
    // folder, and then prepare fills that folder or raises the count again.
    g_Gateway.outboundSmsQueueCount = 0;
    Configure(c.tollan);
    c.prepare(dir());
    auto submission = MakeSubmission(c.account, {"+447700900001", "+447700900002"});
    // Two recipients with two segments each, so four messages are weighed at admission and four
    // files are expected when it succeeds.
    const Answer answer = Submit(*submission, TwoSegmentPlan());
    const std::vector<std::string> files = FilesBelow(QueueFolder(), ".req");
    if (c.refusal != nullptr) {
      EXPECT_EQ(answer.status, "HTTP/1.1 503 Service Unavailable");
      EXPECT_NE(answer.body.find(std::string("<TITLE>\r\n") + c.refusal + "\r\n</TITLE>"),
                std::string::npos)
          << answer.body;
      // A refusal covers the whole submission. No file is written for part of it, and the submit
      // counter stays at zero.
      EXPECT_TRUE(files.empty());
      EXPECT_EQ(GetStatCounterToday(SMSSUBMIT), 0u);
    } else {
      EXPECT_EQ(answer.status, "HTTP/1.1 200 OK");
      EXPECT_EQ(files.size(), 4u);
      EXPECT_EQ(GetStatCounterToday(SMSSUBMIT), 4u);
    }
  }
}

TEST_F(SubmissionTest, AdmittedAccountIsChargedAndCountedForTheFilesWritten) {
  Configure("DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=1000\r\n");
  // The bytes are little-endian: 88 13 is 0x1388, or 5000, which stands for 5.000. An eight-byte
  // file of this kind gives the account a credit to draw on.
  ASSERT_TRUE(WriteFileBytes(CreditFilePath("alice"), {0x88, 0x13, 0, 0, 0, 0, 0, 0}));  // 5.000
  auto submission = MakeSubmission("alice", {"1001", "1002"});
  const Answer answer = Submit(*submission, TwoSegmentPlan());
  ASSERT_EQ(answer.status, "HTTP/1.1 200 OK");
  // The day's slot had no entry before, so 4 is the charge for this submission alone: two
  // recipients times two segments, not one per recipient.
  EXPECT_EQ(QuotaSlotOnDisk(QuotaFilePath("alice", 2025), kMarch5Slot), 4u);
  // Four messages took 4.000 from 5.000. What is left is 1000, or 0x03E8, stored as E8 03.
  EXPECT_EQ(HexOfFile(CreditFilePath("alice"), 0, 8), "E8 03 00 00 00 00 00 00");  // 1.000
}

// ---- File texts ------------------------------------------------------------------------------

TEST_F(SubmissionTest, FileTextsKeepTheirKeyOrderAndEscapeLineBreaks) {
  struct TextCase {
    const char* name;
    SmsSegmentPlan plan;
    const char* account;
    const char* expected;  // the one file's text
  };
  // The break inside the text must appear in the file as the characters \r\n, because a real line
  // break would end the Data line and turn the rest into a line of its own.
  SmsSegmentPlan text = TextPlan("Hello\r\nthere");
  // pid and dcs are set to zero here, yet the expected text has no line for either. The
  // per-recipient form below does write pid=00 for the same value.
  text.pid = 0x00;
  text.dcs = 0x00;

  // A non-zero dcs is written, and the data is already hexadecimal, marked by Binary=1. In this
  // form ReceiptRequested follows SMPPOptions, whereas the plain text has it right after Sender.
  SmsSegmentPlan unicode;
  unicode.path = SmsEncodingPath::Unicode;
  unicode.kind = "Binary";
  unicode.binary = true;
  unicode.dcs = 0x08;
  unicode.segments.push_back({"", "041F0440"});

  SmsSegmentPlan longBinary;
  longBinary.path = SmsEncodingPath::LongBinary;
  longBinary.kind = "Binary";
  longBinary.binary = true;
  // Selects the layout that is built for each recipient: PhoneNumber moves up before Sender, and
  // the segment header appears as a UDH line after the data.
  longBinary.perRecipientText = true;
  longBinary.pid = 0x00;
  longBinary.dcs = 0xF5;
  longBinary.segments.push_back({"050003070101", "0A0B"});

  // Whole files are compared, so a moved, added or missing key fails the case. The sender carries
  // a line break followed by SMSCRoute=Evil; escaped, it stays inside the Sender value, and the
  // one real route line is LinkA.
  const std::vector<TextCase> cases = {
      {"shared text", text, "",
       "[SMS]\r\nSubmittedBy=127.0.0.1\r\nSender=Shop\\r\\nSMSCRoute=Evil\r\n"
       "ReceiptRequested=Yes\r\nValidity=60\r\nServiceType=WAP\r\nBillingInfo=B1\r\n"
       "AcctInfo=A1\r\nSMPPOptions=SMPPOption_x=1\r\nData=Hello\\r\\nthere\r\n"
       "PhoneNumber=+447700900123\r\nSMSCRoute=LinkA\r\nUserData=ud-1\r\n"},
      {"UCS-2 shared text", unicode, "alice",
       "[SMS]\r\nSubmitUser=alice\r\nSubmittedBy=127.0.0.1\r\nSender=Shop\\r\\nSMSCRoute=Evil\r\n"
       "Validity=60\r\nServiceType=WAP\r\nBillingInfo=B1\r\nAcctInfo=A1\r\n"
       "SMPPOptions=SMPPOption_x=1\r\nReceiptRequested=Yes\r\nData=041F0440\r\ndcs=08\r\n"
       "Binary=1\r\nPhoneNumber=+447700900123\r\nSMSCRoute=LinkA\r\n"},
      {"per-recipient text", longBinary, "",
       "[SMS]\r\nSubmittedBy=127.0.0.1\r\nPhoneNumber=+447700900123\r\n"
       "Sender=Shop\\r\\nSMSCRoute=Evil\r\nReceiptRequested=Yes\r\nValidity=60\r\n"
       "ServiceType=WAP\r\nBillingInfo=B1\r\nAcctInfo=A1\r\nUserData=ud-1\r\n"
       "SMSCRoute=LinkA\r\nSMPPOptions=SMPPOption_x=1\r\nData=0A0B\r\nUDH=050003070101\r\n"
       "pid=00\r\ndcs=F5\r\nBinary=1\r\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    Configure("");
    auto submission = MakeSubmission(c.account, {"+447700900123"});
    submission->sender = "Shop\r\nSMSCRoute=Evil";
    submission->receiptRequested = true;
    submission->validity = "60";
    submission->serviceType = "WAP";
    submission->billingInfo = "B1";
    submission->acctInfo = "A1";
    submission->smppOptions = "SMPPOption_x=1";
    submission->smscRoute = "LinkA";
    // Without an account nothing refills the per-recipient lists, so given user data stays.
    if (c.account[0] == '\0') StringListAdd(&submission->recipientUserData, "ud-1");
    const Answer answer = Submit(*submission, c.plan);
    ASSERT_EQ(answer.status, "HTTP/1.1 200 OK");
    const std::vector<std::string> files = FilesBelow(QueueFolder(), ".req");
    // One recipient and one segment make one file. The check must be fatal, since the next line
    // reads files[0].
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadTextFile(files[0]), c.expected);
  }
}

TEST_F(SubmissionTest, ExtraRequestParametersFollowTheFileText) {
  // Missing does not occur in the request and must leave no line behind. The list is global, so it
  // is set for the duration of this test only.
  g_Gateway.extraHttpArgList = {"Campaign", "Missing"};
  auto submission = MakeSubmission("", {"1001"});
  const std::string request = "GET /?PhoneNumber=1001&Campaign=spring%0D%0ASMSCRoute=x HTTP/1.0\r\n\r\n";
  // The record frees the request with GWfree.
  submission->request = static_cast<char*>(GWmalloc(request.size() + 1));
  // std::copy brings over the characters without a terminator, which is why one more byte was
  // allocated and is set to zero next.
  std::copy(request.begin(), request.end(), submission->request);
  submission->request[request.size()] = '\0';
  submission->requestLength = static_cast<unsigned>(request.size());
  const Answer answer = Submit(*submission, TextPlan("Hi"));
  // Cleared before the first fatal check, so that a failing test does not leave the names in place
  // for those after it.
  g_Gateway.extraHttpArgList.clear();
  const std::vector<std::string> files = FilesBelow(QueueFolder(), ".req");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadTextFile(files[0]),
            "[SMS]\r\nSubmittedBy=127.0.0.1\r\nData=Hi\r\nPhoneNumber=1001\r\n"
            "Campaign=spring\\r\\nSMSCRoute=x\r\n");
}

// Each listed name read as the URL interface reads a parameter: decoded, trailing blanks cut,
// an empty or missing one left out, a body field found too, a decoded %00 ending the value.
TEST_F(SubmissionTest, ExtraRequestParametersAreReadOneLineEach) {
  // What the fields turn into: %0D%0A becomes an escaped break within one line, %20 alone is
  // trimmed to nothing and dropped, b%26c from the body becomes b&c, and a%00b stops at a.
  std::string request =
      "GET /?To=123&Text=line1%0D%0ASender=evil&Empty=&Blank=%20&Cut=a%00b HTTP/1.1\r\n"
      "Host: gw\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\nBody=b%26c";
  MessageFileText text;
  // The names form one block, each ended by a zero byte and the block by an empty name. Output
  // follows this list and not the request: Body is written before Cut, although Cut stands earlier
  // in the request.
  WriteRequestParametersToFile(&text, ParseRequestParameters(request.data()),
                               "To\0Text\0Empty\0Blank\0Missing\0Body\0Cut\0\0");
  EXPECT_EQ(text.Text(), "To=123\r\nText=line1\\r\\nSender=evil\r\nBody=b&c\r\nCut=a\r\n");
}

// A file that cannot be written is never published, whatever extra lines it was to get.
TEST_F(SubmissionTest, UnwritableQueueFileIsReportedAndLeavesNothing) {
  g_Gateway.extraHttpArgList = {"Campaign"};
  auto submission = MakeSubmission("", {"1001"});
  const std::string request = "GET /?Campaign=x HTTP/1.0\r\n\r\n";
  submission->request = static_cast<char*>(GWmalloc(request.size() + 1));
  std::memcpy(submission->request, request.c_str(), request.size() + 1);
  // Default-constructed and not opened on any file, so the write has nowhere to go and must come
  // back as kError.
  SharedFile closed;
  EXPECT_EQ(WriteQueueFileText(closed, "[SMS]\r\n", *submission, ExtraRequestParameterNames()),
            FileStatus::kError);
  g_Gateway.extraHttpArgList.clear();
}

// ---- Queue files appear only complete ----------------------------------------------------

TEST_F(SubmissionTest, QueueFilesOnlyEverAppearComplete) {
  // Eight threads with 25 submissions each. Each submission has one recipient and one segment, so
  // 200 is at once the number of answers, files and queue counts expected.
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;  // 200 submissions
  const std::string data(600, 'x');
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  std::atomic<int> incomplete{0};
  // Written by the watcher thread alone and read after watcher.join(), so it needs no lock.
  std::string firstBad;

  // Reads every new ".req" file the moment the folder shows it.
  std::thread watcher([&] {
    std::set<std::string> read;
    while (true) {
      // The flag is read before the folder is listed. A pass that sees it set therefore starts
      // after the last file was published and misses none; read after the listing, it could end
      // the loop with files unseen.
      const bool last = done.load();
      for (const std::string& path : FilesBelow(QueueFolder(), ".req")) {
        // insert reports whether the path is new. Each file is read once, at first sight, which is
        // the moment an unfinished one would show.
        if (!read.insert(path).second) continue;
        const std::string text = ReadTextFile(path);
        ++seen;
        const std::string tail = "\r\nPhoneNumber=" + text.substr(text.rfind('=') + 1);
        // Complete means the opening section line, the Data line with its 600 characters, a
        // PhoneNumber line and a line end as the last two bytes. A file cut off at any earlier
        // byte fails at least one of these.
        const bool complete = text.rfind("[SMS]\r\n", 0) == 0 &&
                              text.find("Data=" + data + "\r\n") != std::string::npos &&
                              text.size() > 2 && text.compare(text.size() - 2, 2, "\r\n") == 0 &&
                              text.find("\r\nPhoneNumber=") != std::string::npos;
        if (!complete && incomplete++ == 0) firstBad = path + ": " + text;
      }
      if (last) break;
    }
  });

  std::vector<std::thread> submitters;
  std::atomic<int> answered{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it while the thread runs. The other captures
    // may be references, since the threads are joined before those variables go away.
    submitters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Gives each submission its own number, from 1000 up to 1000 + 7 x 25 + 24 = 1199.
        auto submission = MakeSubmission("", {std::to_string(1000 + t * kPerThread + i)});
        if (Submit(*submission, TextPlan(data)).status == "HTTP/1.1 200 OK") ++answered;
      }
    });
  }
  for (std::thread& submitter : submitters) submitter.join();
  // Set after the submitters are joined, so the watcher's last pass covers the finished queue and
  // seen can be compared with the exact total.
  done = true;
  watcher.join();

  EXPECT_EQ(answered.load(), kThreads * kPerThread);
  EXPECT_EQ(seen.load(), kThreads * kPerThread);
  EXPECT_EQ(incomplete.load(), 0) << firstBad;
  EXPECT_EQ(FilesBelow(QueueFolder(), ".req").size(), static_cast<size_t>(kThreads * kPerThread));
  // The names used while writing must be gone as well, by renaming or removal; a leftover would
  // mean a submission had not cleaned up.
  EXPECT_TRUE(FilesBelow(QueueFolder(), "~tmp").empty());
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), static_cast<uint32_t>(kThreads * kPerThread));
}

TEST_F(SubmissionTest, NameTakenBeforePublicationIsWrittenAgainUnderTheNextNumber) {
  Configure("MessageIDPrefix=GW\r\n");
  // The next numbers are known from the seed; files of another writer hold the first two.
  ResetUniqueIdStateForTest();
  ASSERT_TRUE(WriteFileBytes(dir().path() + "/PRIVATE/UID.DAT", {0x00, 0x10, 0, 0}));  // 0x1000
  const std::string folder = QueueFolder() + "/";
  // The queue folder does not exist until something is queued, so the test makes it in order to
  // place the other writer's files. mkdir would fail here if Configure had already made it.
  ASSERT_EQ(mkdir(folder.c_str(), 0770), 0);
  ASSERT_TRUE(WriteTextFile(folder + "GW000013E8.req", "theirs 1"));
  ASSERT_TRUE(WriteTextFile(folder + "GW000013E9.req", "theirs 2"));

  auto submission = MakeSubmission("", {"1001"});
  const Answer answer = Submit(*submission, TextPlan("hello"));
  ASSERT_EQ(answer.status, "HTTP/1.1 200 OK");
  // The first number drawn after the seed 0x1000 is 0x13E8, which is 1000 higher. It and 0x13E9
  // are taken, so the message ends up as 0x13EA, and the answer must name that final id.
  EXPECT_NE(answer.body.find("MessageID=GW000013EA, Recipient=1001"), std::string::npos)
      << answer.body;
  EXPECT_EQ(answer.body.find("GW000013E8"), std::string::npos);
  EXPECT_EQ(ReadTextFile(folder + "GW000013E8.req"), "theirs 1");
  EXPECT_EQ(ReadTextFile(folder + "GW000013E9.req"), "theirs 2");
  EXPECT_NE(ReadTextFile(folder + "GW000013EA.req").find("PhoneNumber=1001\r\n"),
            std::string::npos);
  EXPECT_EQ(FilesBelow(QueueFolder(), ".req").size(), 3u);
  // Counted once, for the file that was published.
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 1u);
  EXPECT_EQ(GetStatCounterToday(SMSSUBMIT), 1u);
  // Drops the number range taken from this test's seed, so that later tests do not go on counting
  // from it.
  ResetUniqueIdStateForTest();
}

// A machine sharing the queue folder drew the same reference for its segment group: the
// group is written under a new reference, never over the other one's segments.
TEST_F(SubmissionTest, SegmentGroupOfAnotherWriterIsNeverReplaced) {
  Configure("MessageIDPrefix=GW\r\n");
  ResetUniqueIdStateForTest();
  ASSERT_TRUE(WriteFileBytes(dir().path() + "/PRIVATE/UID.DAT", {0x00, 0x10, 0, 0}));  // 0x1000
  const std::string folder = QueueFolder() + "/";
  ASSERT_EQ(mkdir(folder.c_str(), 0770), 0);
  // The name is made of prefix and recipient, the reference in lower-case hex, the number of
  // segments and the segment's place. Here 13e8 is the first reference the submission will draw.
  ASSERT_TRUE(WriteTextFile(folder + "SAR-GW1001-13e8-2-1.req", "theirs 1"));
  ASSERT_TRUE(WriteTextFile(folder + "SAR-GW1001-13e8-2-2.req", "theirs 2"));

  auto submission = MakeSubmission("", {"1001"});
  const Answer answer = Submit(*submission, TwoSegmentPlan());
  ASSERT_EQ(answer.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(ReadTextFile(folder + "SAR-GW1001-13e8-2-1.req"), "theirs 1");
  EXPECT_EQ(ReadTextFile(folder + "SAR-GW1001-13e8-2-2.req"), "theirs 2");
  // Both segments move to 13e9 together. A group split between two references could not be put
  // together again, so a clash on one name changes the reference for the whole group.
  EXPECT_NE(ReadTextFile(folder + "SAR-GW1001-13e9-2-1.req").find("Data=C8329BFD06\r\n"),
            std::string::npos);
  EXPECT_NE(ReadTextFile(folder + "SAR-GW1001-13e9-2-2.req").find("Data=E8329BFD06\r\n"),
            std::string::npos);
  EXPECT_EQ(FilesBelow(QueueFolder(), ".req").size(), 4u);
  // Counts the two files this submission published, not the failed tries under 13e8 nor the two
  // files that were already there.
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 2u);
  ResetUniqueIdStateForTest();
}

// ---- Bulk jobs -------------------------------------------------------------------------------

TEST_F(SubmissionTest, BulkJobSplitsLargeListsAndLeavesSmallOnesAsFiles) {
  Configure("MaxQDirEntries=10\r\n");
  std::vector<std::string> recipients;
  // Runs from 447700900100 to 447700900124, so the last recipient can be looked up by name in the
  // answer.
  for (int i = 0; i < 25; ++i) recipients.push_back("447700900" + std::to_string(100 + i));

  // Ten recipients still get their own files.
  auto small = MakeSubmission("", std::vector<std::string>(recipients.begin(), recipients.begin() + 10));
  // Ten recipients equal the limit of 10 and do not exceed it, so this submission stays with
  // single files. The 25 of the next one go over it.
  ASSERT_EQ(Submit(*small, TextPlan("Hi")).status, "HTTP/1.1 200 OK");
  EXPECT_EQ(FilesBelow(QueueFolder(), ".req").size(), 10u);
  EXPECT_TRUE(FilesBelow(dir().path() + "/BULKQ", "").empty());

  auto large = MakeSubmission("", recipients);
  large->smscRoute = "LinkA";
  const Answer answer = Submit(*large, TwoSegmentPlan());
  ASSERT_EQ(answer.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(FilesBelow(QueueFolder(), ".req").size(), 10u);  // nothing more in the queue

  // Sorted order puts the M files first, one for each segment, then the R files, one for each
  // group of up to ten recipients. The indexes below depend on that.
  const std::vector<std::string> jobFiles = FilesBelow(dir().path() + "/BULKQ", "");
  std::vector<std::string> names;
  for (const std::string& path : jobFiles) names.push_back(BaseName(path));
  EXPECT_EQ(names, (std::vector<std::string>{"M1.REQ", "M2.REQ", "R0000001.BLK", "R0000002.BLK",
                                             "R0000003.BLK"}));
  ASSERT_EQ(jobFiles.size(), 5u);
  // The text file carries what the recipients share. Number and route are absent here, as they
  // stand in the recipient lists.
  EXPECT_EQ(ReadTextFile(jobFiles[0]),
            "[SMS]\r\nSubmittedBy=127.0.0.1\r\nData=C8329BFD06\r\nUDH=0500030F0201\r\nBinary=1\r\n");

  const std::vector<size_t> expectedLines = {10, 10, 5};
  std::set<std::string> listed;
  for (size_t list = 0; list < 3; ++list) {
    const std::string text = ReadTextFile(jobFiles[2 + list]);
    size_t lines = 0;
    // Counts line ends, stepping two characters past each hit. With 25 recipients at ten per list,
    // the lists hold 10, 10 and 5 lines.
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, expectedLines[list]);
    const std::string first = text.substr(0, text.find("\r\n"));
    EXPECT_EQ(first.rfind("SAR-", 0), 0u) << first;
    // A line reads as target file name, an equals sign, the number, a semicolon and the route.
    // @@CTR@@ takes the place of the segment number, so one line serves both segments of a
    // recipient.
    EXPECT_NE(first.find("-2-@@CTR@@.req=447700900"), std::string::npos) << first;
    EXPECT_EQ(first.substr(first.size() - 6), ";LinkA");
    listed.insert(text);
  }
  // One line per file the reader will write: 25 recipients x 2 segments.
  EXPECT_EQ(StringListCount(large->submitInfo), 50);
  EXPECT_NE(answer.body.find("-2-2, Recipient=447700900124"), std::string::npos);
  // The ten files of the small submission plus 25 x 2 = 50 messages of the bulk job, counted on
  // acceptance although their files are not in the queue yet.
  EXPECT_EQ(GetStatCounterToday(SMSSUBMIT), 60u);
}

// ---- Schedules -------------------------------------------------------------------------------

TEST_F(SubmissionTest, ScheduledMessageWaitsUnderDelayQWithoutRouteOrQueueCount) {
  struct ScheduleCase {
    const char* name;
    SubmissionSchedule schedule;
    const char* folder;  // below Q
    // Drives two expectations: a routed message has its route in the cache and counts toward the
    // queue size, and a waiting one has neither.
    bool routed;
  };
  // The clock stands at 10:00, so 12:30 is still ahead and gives a folder for the date with one
  // for the time below it. An empty schedule means the message goes out at once, directly into Q.
  const std::vector<ScheduleCase> cases = {
      {"future", {2025, 3, 5, 12, 30}, "/DELAYQ/20250305/1230", false},
      {"none", {}, "", true},
  };
  for (const ScheduleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Configure("");
    auto submission = MakeSubmission("", {"1001"});
    submission->smscRoute = "LinkA";
    submission->delayUntil = c.schedule;
    ASSERT_EQ(Submit(*submission, TextPlan("later")).status, "HTTP/1.1 200 OK");
    const std::vector<std::string> files = FilesBelow(QueueFolder(), ".req");
    ASSERT_EQ(files.size(), 1u);
    // FilesBelow searches subfolders too, so finding the file is not enough; its folder has to be
    // compared to tell DELAYQ from Q.
    EXPECT_EQ(files[0].substr(0, files[0].rfind('/')), QueueFolder() + c.folder);
    std::string value;
    // The cache key is built from the full path of the file, so the lookup uses the path as
    // listed.
    EXPECT_EQ(StringMapLookup(RouteCacheKey(files[0].c_str()).c_str(), value), c.routed);
    if (c.routed) {
      EXPECT_EQ(value, "*=LinkA");
    }
    EXPECT_EQ(GetStatCounterToday(SMSQSIZE), c.routed ? 1u : 0u);
  }
}

// ---- Split texts at the SMS centre --------------------------------------------------------

// The plan of the request's content is what the files carry: blanks, a line break or an
// escape pair on a segment boundary reach the SMS centre, whatever the coding.
TEST_F(SubmissionTest, ASplitTextReachesTheSmsCentreWithEveryCharacter) {
  for (const BoundaryText& row : SegmentBoundaryTexts()) {
    SCOPED_TRACE(row.name);
    // Comes before the plan is built, because the encoding settings are taken from the options
    // snapshot and must reflect this row's lines.
    Configure(row.tollanLines);
    SmsContent content;
    content.text = row.content;
    content.binary = row.binary;
    content.dcs = row.dcs;
    SmsSegmentPlan plan;
    std::string error;
    ASSERT_EQ(BuildSmsSegmentPlan(content, SmsEncodingSettingsNow(*GatewayOptionsSnapshot()), &plan, &error), 0)
        << error;
    auto submission = MakeSubmission("", {"+4790000001"});
    ASSERT_EQ(Submit(*submission, plan).status, "HTTP/1.1 200 OK");
    const std::vector<std::string> files = FilesBelow(QueueFolder(), ".req");
    // A text that fits in one segment has no boundary to lose a character at, and the comparison
    // below would then prove nothing.
    EXPECT_GT(files.size(), 1u) << "the gateway split it";
    EXPECT_EQ(SmsCentreText(files), row.atCentre);
  }
}

// ---- Client-split segments ---------------------------------------------------------------

TEST_F(SubmissionTest, OwnConcatenationHeaderNamesOneSegmentFilePerRecipient) {
  SmsSegmentPlan plan;
  plan.kind = "Binary";
  plan.binary = true;
  // The client supplied the header itself. Its last three bytes, 0A 02 01, come back in the file
  // name as a-2-1: reference, number of segments and place.
  plan.segments.push_back({"0500030A0201", "414243"});
  auto submission = MakeSubmission("", {"+447700900001", "+447700900002"});
  ASSERT_EQ(Submit(*submission, plan).status, "HTTP/1.1 200 OK");
  std::vector<std::string> names;
  for (const std::string& path : FilesBelow(QueueFolder(), ".req")) names.push_back(BaseName(path));
  // Recipients share the reference and differ by number, so the number in the name is what keeps
  // their files apart.
  EXPECT_EQ(names, (std::vector<std::string>{"SAR-+447700900001-a-2-1.req",
                                             "SAR-+447700900002-a-2-1.req"}));
}

// ---- Answer page -----------------------------------------------------------------------------

TEST_F(SubmissionTest, AnswerPageUsesTheTemplateInAnyLetterCaseElseTheBuiltInPage) {
  struct PageCase {
    const char* name;
    const char* templateName;  // null: none
    const char* expectedBody;  // "%ID1%" / "%ID2%": the two message ids
  };
  // The line ends are mixed on purpose for the comparison: one bare \n and none after the last
  // line. The expected pages end each line with \r\n.
  const char* templateText =
      "<html>\r\n<a href=\"@@ContinueURL@@\">back</a>\n<li>@@SubmitInfo@@</li>\r\n</html>";
  // The template line with @@SubmitInfo@@ is repeated for each submitted message, with the markup
  // around it. Values are escaped as they are filled in: the quote becomes &quot; and the
  // less-than sign &lt;.
  const std::vector<PageCase> cases = {
      {"template", "SUBMITOK.HTM",
       "<html>\r\n<a href=\"https://x/a&quot;b\">back</a>\r\n"
       "<li>MessageID=%ID1%, Recipient=1&lt;1</li>\r\n<li>MessageID=%ID2%, Recipient=22</li>\r\n"
       "</html>\r\n"},
      {"lower-case template", "submitok.htm",
       "<html>\r\n<a href=\"https://x/a&quot;b\">back</a>\r\n"
       "<li>MessageID=%ID1%, Recipient=1&lt;1</li>\r\n<li>MessageID=%ID2%, Recipient=22</li>\r\n"
       "</html>\r\n"},
      {"built-in", nullptr,
       "<HTML>\r\n<HEAD><TITLE>Message Submitted</TITLE></HEAD>\r\n<BODY>\r\n"
       "<p>Message Submitted<p>\r\n<a href=\"https://x/a&quot;b\">Continue</a>\r\n"
       "MessageID=%ID1%, Recipient=1&lt;1\r\nMessageID=%ID2%, Recipient=22\r\n"
       "<p>\r\n</BODY></HTML>\r\n"},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Configure("");
    if (c.templateName != nullptr) {
      // Configure has just supplied an empty program folder, so a template from the case before
      // cannot be picked up, and the built-in case really finds none.
      mkdir((ProgramFolder() + "/HTML").c_str(), 0755);
      ASSERT_TRUE(WriteTextFile(ProgramFolder() + "/HTML/" + c.templateName, templateText));
    }
    auto submission = MakeSubmission("", {"1<1", "22"});
    submission->continueUrl = "https://x/a\"b";
    const Answer answer = Submit(*submission, TextPlan("Hi"));
    ASSERT_EQ(StringListCount(submission->submitInfo), 2);
    std::string expected = c.expectedBody;
    for (int i = 0; i < 2; ++i) {
      const std::string line = StringListGet(submission->submitInfo, i);
      // "MessageID=" is 10 characters long, and the id runs from there to the comma. Ids differ
      // from run to run, so they are put into the expected page before it is compared.
      const std::string id = line.substr(10, line.find(',') - 10);
      const std::string token = i == 0 ? "%ID1%" : "%ID2%";
      expected.replace(expected.find(token), token.size(), id);
    }
    EXPECT_EQ(answer.body, expected);
    // The length is taken from the expected page with the ids filled in, so it also checks that
    // the header counts the body after escaping and replacement.
    EXPECT_EQ(answer.header,
              "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: text/html\r\n"
              "Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n"
              "Content-Length: " +
                  std::to_string(expected.size()) + "\r\n");
  }
}

// ---- Nothing could be queued -------------------------------------------------------------

TEST_F(SubmissionTest, QueueFolderThatCannotBeMadeAnswersUnableToQueueAndBooksNothing) {
  Configure("DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=1000\r\n");
  // A plain file takes the name of the queue folder, so the folder cannot be created, whatever
  // rights the test runs with.
  ASSERT_TRUE(WriteTextFile(dir().File("Q"), "not a folder"));
  // Two messages against a credit of 5.000 and a daily limit of 10 pass admission, so the refusal
  // can come only from the failed write.
  ASSERT_TRUE(WriteFileBytes(CreditFilePath("alice"), {0x88, 0x13, 0, 0, 0, 0, 0, 0}));
  auto submission = MakeSubmission("alice", {"1001", "1002"});
  const Answer answer = Submit(*submission, TextPlan("Hi"));
  EXPECT_EQ(answer.status, "HTTP/1.1 503 Service Unavailable");
  const std::string text = "Please try again later.  Unable to queue message.";
  EXPECT_EQ(answer.body, "<HTML><HEAD><TITLE>\r\n" + text + "\r\n</TITLE></HEAD><BODY><H1>\r\n" +
                             "Error:  " + text + "\r\n</H1>\r\n" + text + "\r\n</BODY></HTML>\r\n");
  // Quota and credit must read as before the request; charging ahead of the write would show here
  // as 2 in the slot and a smaller credit.
  EXPECT_EQ(QuotaSlotOnDisk(QuotaFilePath("alice", 2025), kMarch5Slot), 0u);
  EXPECT_EQ(HexOfFile(CreditFilePath("alice"), 0, 8), "88 13 00 00 00 00 00 00");
  EXPECT_EQ(GetStatCounterToday(SMSSUBMIT), 0u);
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 0u);
  EXPECT_EQ(StringListCount(submission->submitInfo), 0);
}

TEST_F(SubmissionTest, UnwritableQueueIsReportedInTheEventLogOnceAMinute) {
  // Every request fails alike, so the operator needs the reason once, not a flood of it.
  struct Case {
    const char* name;
    const char* settings;
    const char* folder;   // made a plain file, so nothing can be written below it
    int recipients;
  };
  const Case cases[] = {
      {"queue files", "", "Q", 2},
      {"bulk job", "MaxQDirEntries=1\r\n", "BULKQ", 3},
  };
  SetEventSyslogForTest(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.settings);
    clock_.AdvanceMs(60000);  // the report of the case before is a minute old
    ASSERT_TRUE(WriteTextFile(dir().File(c.folder), "not a folder"));
    // Ends with a slash after the folder, so it matches a report for any file below it without
    // knowing the file's name.
    const std::string reason =
        "Unable to queue messages: " + dir().File(c.folder) + "/";
    auto reports = [&] {
      const std::string events = ReadTextFile(dir().File("LOGS/EVENTLOG.LOG"));
      size_t count = 0;
      for (size_t at = events.find(reason); at != std::string::npos; at = events.find(reason, at + 1)) ++count;
      return count;
    };
    auto submitOnce = [&] {
      std::vector<std::string> recipients;
      for (int i = 0; i < c.recipients; ++i) recipients.push_back("100" + std::to_string(i));
      auto submission = MakeSubmission("", recipients);
      EXPECT_EQ(Submit(*submission, TextPlan("Hi")).status, "HTTP/1.1 503 Service Unavailable");
    };
    // The manual clock does not move between these three requests, so they fall into the same
    // minute and leave one report.
    for (int request = 0; request < 3; ++request) submitOnce();
    EXPECT_EQ(reports(), 1u) << ReadTextFile(dir().File("LOGS/EVENTLOG.LOG"));
    // Moves the clock a full minute on, after which the next failure is reported again and the
    // count in the same log reaches 2.
    clock_.AdvanceMs(60000);
    submitOnce();
    EXPECT_EQ(reports(), 2u);
    const std::string events = ReadTextFile(dir().File("LOGS/EVENTLOG.LOG"));
    // ENOTDIR is the error the system gives when a part of the path is a plain file. The report
    // has to carry both its text and its number.
    EXPECT_NE(events.find(std::string(" could not be written (") + strerror(ENOTDIR) + ", error " +
                          std::to_string(ENOTDIR) + ")"),
              std::string::npos)
        << events;
  }
}

}  // namespace
