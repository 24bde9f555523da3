// The inbound MMS thread's work on its queue folder, with an in-process MMS centre: the fetch,
// the stored message and the acknowledgement decoded, the retry lines and the retry gate on a
// manual clock, the last attempt, permanent failures, the handset headers, local-user routes,
// the companion device road and the one-thread-per-folder rule.
#include "gateway/wap/inbound_mms.h"

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/http/scramble/body_scramble.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/mms/mms_header_text.h"
#include "gateway/wap/mms_services.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/inbound_mms_folder.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/test_support.h"

namespace {

using namespace inbound_mms_test;

class InboundMmsRetrieval : public InboundMmsFolder {};

TEST_F(InboundMmsRetrieval, FetchedMessagesAreStoredAndAcknowledgedInOnePass) {
  Answer({MmsAnswer(RetrieveConf())});
  const std::string first = Queue("0000AAAA.Q");
  const std::string second = Queue("0000BBBB.Q", "", Notification(false));
  EXPECT_EQ(ProcessInboundMMSFolder(folder_), 2u);
  EXPECT_EQ(Stored(), 2u);
  EXPECT_FALSE(Exists(first));
  EXPECT_FALSE(Exists(second));

  const std::vector<ScriptedRequest> gets = Requests("GET");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].Target(), "/m1");
  EXPECT_EQ(gets[0].Header("User-Agent"), "iPhoneOS/4.2.1 (8C148)");
  EXPECT_FALSE(gets[0].Header("x-wap-profile").empty());
  const std::vector<ScriptedRequest> acks = Requests("POST");
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].RequestLine(), "POST /ack HTTP/1.0");
  EXPECT_EQ(acks[0].Header("Content-Type"), "application/vnd.wap.mms-message");
  EXPECT_EQ(AckText(0), "Message-type: m-notifyresp-ind\r\nTransaction-id: tid-42\r\nMMS-version: 1.2\r\n"
                        "Status: Retrieved\r\nReport-allowed: Yes\r\n");
  EXPECT_NE(AckText(1).find("Transaction-id: unknown\r\n"), std::string::npos);
}

TEST_F(InboundMmsRetrieval, FailuresAreRetriedOnTheirScheduleAndGivenUpAfterADay) {
  ManualClock clock;
  clock.SetLocal(2026, 3, 10, 12, 0, 0);
  InstallClock(&clock);
  Answer({HttpAnswer(503, "busy")});
  const std::string path = Queue("0000AAAA.Q");
  EXPECT_EQ(ProcessInboundMMSFolder(folder_), 0u);
  InboundMmsEntry entry = ReadInboundMmsEntry(ReadTextFile(path));
  EXPECT_EQ(entry.retryCount, 1u);
  EXPECT_EQ(entry.firstAttemptTime.hour, 12);
  EXPECT_NE(ReadTextFile(path).find("FirstAttemptTime=20260310120000\r\nRetryCount=1\r\nLastRetryTime=20260310120000\r\n"),
            std::string::npos);

  // Within a minute of the last try nothing is fetched.
  clock.AdvanceMs(30 * 1000);
  ProcessInboundMMSFolder(folder_);
  EXPECT_EQ(Requests("GET").size(), 1u);
  clock.AdvanceMs(60 * 1000);
  ProcessInboundMMSFolder(folder_);
  EXPECT_EQ(Requests("GET").size(), 2u);
  const std::string text = ReadTextFile(path);
  EXPECT_NE(text.find("FirstAttemptTime=20260310120000\r\nRetryCount=2\r\nLastRetryTime=20260310120130\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("RetryCount=1"), std::string::npos);

  // The gate: RetryCount=3 waits three minutes after the last try.
  const struct {
    const char* lastRetry;
    size_t fetches;
  } gates[] = {{"20260310115800", 0}, {"20260310115500", 1}};
  clock.SetLocal(2026, 3, 10, 12, 0, 0);
  for (const auto& gate : gates) {
    const size_t before = Requests("GET").size();
    Queue("0000AAAA.Q", std::string("FirstAttemptTime=20260310110000\r\nRetryCount=3\r\nLastRetryTime=") +
                            gate.lastRetry + "\r\n");
    ProcessInboundMMSFolder(folder_);
    EXPECT_EQ(Requests("GET").size() - before, gate.fetches) << gate.lastRetry;
  }

  // The last attempt: failed, the message is given up with the event; fetched, it is done.
  const std::string old = "FirstAttemptTime=20260309110000\r\nRetryCount=20\r\nLastRetryTime=20260310113000\r\n";
  Queue("0000AAAA.Q", old);
  ProcessInboundMMSFolder(folder_);
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists(folder_ + "0000AAAA.BAD"));
  EXPECT_NE(ReadTextFile(data_.File("LOGS/EVENTLOG.LOG")).find("MMS Message could not be retrieved.  URL = http://"),
            std::string::npos);
  EXPECT_TRUE(Requests("POST").empty());

  Answer({MmsAnswer(RetrieveConf())});
  Queue("0000CCCC.Q", old);
  EXPECT_EQ(ProcessInboundMMSFolder(folder_), 1u);
  EXPECT_FALSE(Exists(folder_ + "0000CCCC.Q"));
  EXPECT_FALSE(Exists(folder_ + "0000CCCC.BAD"));
  EXPECT_NE(AckText(0).find("Status: Retrieved"), std::string::npos);
}

// An answer of the MMS type that is not a whole MMS is neither stored, routed nor
// acknowledged: the queue file stays with its retry state and the reason, the event log
// names the message, and after the last attempt the file is moved aside with the reason and
// the centre is told "Rejected", never "Retrieved".
TEST_F(InboundMmsRetrieval, AnswersThatAreNotWholeStayQueuedAndAreNeverAcknowledged) {
  ManualClock clock;
  clock.SetLocal(2026, 3, 10, 12, 0, 0);
  InstallClock(&clock);
  std::vector<RoutedInboundMMS> routed;
  SetRouteInboundMMSRecorder([&routed](const RoutedInboundMMS& call) { routed.push_back(call); });
  const std::string whole = RetrieveConf();
  ScriptedAnswer closedMidway;
  closedMidway.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\n\r\n" +
                       whole.substr(0, whole.size() - 5);
  closedMidway.closeAfter = true;
  const struct {
    const char* file;
    ScriptedAnswer answer;
    const char* route;
    const char* reason;
  } cases[] = {
      {"0000000A.Q", MmsAnswer(""), "", "the message is empty"},
      {"0000000B.Q", MmsAnswer(std::string("\x8C", 1)), "", "its header fields are cut short"},
      {"0000000C.Q", MmsAnswer(whole.substr(0, whole.size() - 2)), "", "body part #2 is cut short"},
      {"0000000D.Q", closedMidway, "", "body part #2 is cut short"},
      {"0000000E.Q", MmsAnswer(whole.substr(0, whole.size() - 2)), "MMSRouting=inbox@example.com\r\n",
       "body part #2 is cut short"},
  };
  for (const auto& c : cases) {
    SetSettings(c.route);
    Answer({c.answer});
    const std::string path = Queue(c.file);
    EXPECT_EQ(ProcessInboundMMSFolder(folder_), 0u) << c.file;
    const std::string text = ReadTextFile(path);
    const InboundMmsEntry entry = ReadInboundMmsEntry(text);
    EXPECT_EQ(entry.retryCount, 1u) << c.file;
    EXPECT_EQ(entry.contentLocation, "http://" + Centre() + "/m1") << c.file;
    EXPECT_NE(text.find("\r\nLastErrorInfo=the answer is not a whole MMS: " + std::string(c.reason) + "\r\n"),
              std::string::npos)
        << c.file << text;
    const std::string events = ReadTextFile(data_.File("LOGS/EVENTLOG.LOG"));
    EXPECT_NE(events.find(std::string("MMS Message ") + c.file + " not retrieved: the answer is not a whole MMS: " +
                          c.reason + "; it will be fetched again.  URL = http://" + Centre() + "/m1; Modem = COM9"),
              std::string::npos)
        << c.file << events;
    ASSERT_TRUE(std::filesystem::remove(path));
  }
  EXPECT_EQ(Requests("GET").size(), std::size(cases));
  EXPECT_TRUE(Requests("POST").empty());
  EXPECT_TRUE(routed.empty());
  EXPECT_EQ(Stored(), 0u);

  // The last attempt: moved aside with the reason; the centre hears "Rejected".
  SetSettings("");
  Answer({MmsAnswer(whole.substr(0, whole.size() - 2))});
  const std::string last = Queue("0000000F.Q", "FirstAttemptTime=20260309110000\r\nRetryCount=20\r\n"
                                               "LastRetryTime=20260310113000\r\n");
  EXPECT_EQ(ProcessInboundMMSFolder(folder_), 0u);
  EXPECT_FALSE(Exists(last));
  const std::string bad = ReadTextFile(folder_ + "0000000F.BAD");
  EXPECT_EQ(ReadInboundMmsEntry(bad).retryCount, 21u);
  EXPECT_NE(bad.find("\r\nLastErrorInfo=the answer is not a whole MMS: body part #2 is cut short\r\n"),
            std::string::npos)
      << bad;
  const std::string events = ReadTextFile(data_.File("LOGS/EVENTLOG.LOG"));
  EXPECT_NE(events.find("MMS Message 0000000F.Q not retrieved: the answer is not a whole MMS: body part #2 is cut "
                        "short.  URL = "),
            std::string::npos)
      << events;
  EXPECT_NE(events.find("MMS Message could not be retrieved.  URL = http://" + Centre() + "/m1; Modem = COM9"),
            std::string::npos);
  ASSERT_EQ(Requests("POST").size(), 1u);
  EXPECT_NE(AckText(0).find("Status: Rejected\r\n"), std::string::npos) << AckText(0);
  EXPECT_EQ(Stored(), 0u);
}

TEST_F(InboundMmsRetrieval, PermanentFailuresAreGivenUpAtOnce) {
  const struct {
    const char* name;
    ScriptedAnswer answer;
  } cases[] = {{"not found", HttpAnswer(404, "gone")}, {"not an MMS", MmsAnswer("<html/>", "text/html")}};
  for (const auto& c : cases) {
    Answer({c.answer});
    const std::string path = Queue("0000AAAA.Q");
    EXPECT_EQ(ProcessInboundMMSFolder(folder_), 0u) << c.name;
    EXPECT_FALSE(Exists(path)) << c.name;
    EXPECT_TRUE(Exists(folder_ + "0000AAAA.BAD")) << c.name;
  }
  EXPECT_TRUE(Requests("POST").empty());
  EXPECT_EQ(Stored(), 0u);
}

TEST_F(InboundMmsRetrieval, ProfileHeadersFollowTheRelaySettings) {
  SetSettings("", "HeaderUserAgent=TestPhone/1.0\r\nHeaderProfile=\r\n");
  Answer({MmsAnswer(RetrieveConf())});
  Queue("0000AAAA.Q");
  ProcessInboundMMSFolder(folder_);
  for (const ScriptedRequest& request : centre_->Requests()) {
    EXPECT_EQ(request.Header("User-Agent"), "TestPhone/1.0");
    bool present = true;
    request.Header("x-wap-profile", &present);
    EXPECT_FALSE(present);
    request.Header("Profile", &present);
    EXPECT_FALSE(present);
  }
}

TEST_F(InboundMmsRetrieval, LocalUserRouteNeedsTheReceivePermission) {
  ASSERT_TRUE(AddUserStoreAccount("bob", true));
  ASSERT_TRUE(AddUserStoreAccount("carol", false));
  std::vector<RoutedInboundMMS> routed;
  SetRouteInboundMMSRecorder([&routed](const RoutedInboundMMS& call) { routed.push_back(call); });
  Answer({MmsAnswer(RetrieveConf())});

  SetSettings("MMSRouting=localuser:bob\r\n", "DomainName=relay.example\r\n");
  Queue("0000AAAA.Q");
  EXPECT_EQ(ProcessInboundMMSFolder(folder_), 1u);
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0].route, "bob@relay.example");
  EXPECT_EQ(routed[0].recipient, "+15550001");
  EXPECT_EQ(Stored(), 0u);

  SetSettings("MMSRouting=localuser:carol\r\n", "DomainName=relay.example\r\n");
  Queue("0000BBBB.Q");
  EXPECT_EQ(ProcessInboundMMSFolder(folder_), 1u);
  EXPECT_EQ(routed.size(), 1u);
  EXPECT_EQ(Stored(), 1u);
}

TEST_F(InboundMmsRetrieval, CompanionDeviceCarriesTheFetchAndTheAcknowledgementScrambled) {
  ASSERT_TRUE(WriteTextFile(data_.File("PRIVATE/DEVICES.INI"), "[Devices]\r\nphone1=" + Centre() + "\r\n"));
  const std::string modem = "SarvoSMSModem - phone1";
  ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI"), "[TOLLAN]\r\n[" + EncodeConnectionName(modem) +
                                                          "]\r\nSarvosmsModemMMSURL=mmsc.example/ack\r\n"));
  IniDropCache(data_.File("TOLLAN.INI"));
  std::string body = RetrieveConf();
  ScrambleResponseBody(body.data(), 0, body.size(), "id-9", "Phone One");
  Answer({MmsAnswer(body, "application/x-sarvosms-inboundmessage-mms",
                    "X-SarvoSMS-DeviceName: Phone One\r\nX-SarvoSMS-DeviceID: id-9\r\n")});
  Queue("0000AAAA.Q", "", Notification(), modem);
  EXPECT_EQ(ProcessInboundMMSFolder(folder_), 1u);
  EXPECT_EQ(Stored(), 1u);

  const std::vector<ScriptedRequest> gets = Requests("GET");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].Target(), "/mmsretrieve");
  EXPECT_EQ(gets[0].Header("X-SarvoSMS-MMSURL"), "http://" + Centre() + "/m1");
  const std::vector<ScriptedRequest> acks = Requests("POST");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].Header("Host"), "sarvosmsmodem_phone1");
  EXPECT_EQ(acks[0].Header("X-SarvoSMS-MMSAck"), "Yes");
  EXPECT_EQ(acks[0].Header("Content-Type"), "application/x-sarvosms-outboundmessage-mms");
  std::string ack = acks[0].Body();
  UnscrambleRequestBody(ack.data(), 0, ack.size(), "sarvosmsmodem_phone1", "iPhoneOS/4.2.1 (8C148)");
  EXPECT_NE(MMSHeaderText(reinterpret_cast<const unsigned char*>(ack.data()), ack.size()).find("Status: Retrieved"),
            std::string::npos);
}

std::vector<std::string> g_started;
void RecordStart(void (*)(void*), void* argument) {
  std::unique_ptr<std::string> name(static_cast<std::string*>(argument));
  g_started.push_back(*name);
}

TEST_F(InboundMmsRetrieval, OneThreadServesAFolder) {
  SteppingClock clock;  // the wait for a recorded start (which takes no lock) ends at its limit
  InstallClock(&clock);
  g_started.clear();
  SetInboundMMSThreadStarter(RecordStart);
  SharedFile lock;
  ASSERT_EQ(HoldLockFile(folder_ + "MMSINQ.LCK", &lock), FileStatus::kOk);
  StartInboundMMSThread("COM9");
  EXPECT_TRUE(g_started.empty());
  lock.Abandon();  // a crashed holder: the lock file stays, nobody holds it
  StartInboundMMSThread("COM9");
  EXPECT_EQ(g_started, std::vector<std::string>{"COM9"});
  SetInboundMMSThreadStarter(nullptr);
}

}  // namespace
