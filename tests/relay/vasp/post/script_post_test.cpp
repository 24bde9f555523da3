// The HTTP post to a web script: the form built from a queued message (exact body with a
// fixed boundary, sender and subject rules, file names, the head), and the branch against an
// in-process HTTP sink: a 2xx answer delivers, anything else leaves the batch queued, reports
// never leave.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/log/activity_logs.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/post/script_post.h"
#include "relay/vasp/vasp_worker.h"
#include "tests/relay/vasp/vasp_queue_fixture.h"
#include "tests/relay/vasp/post/script_post_messages.h"
#include "tests/support/mms_octets.h"
#include "tests/support/scripted_http_peer.h"

namespace {

using namespace vasp_test;
using namespace script_post_test;

// Tests here enter at three depths. Build calls BuildScriptPostRequest and compares strings
// without opening a connection, RunBranch hands the route's branch an entry made in memory, and
// Queue with Pass sends a stored message through the worker. All of them need UseRoute first,
// because it writes the route settings the others read. The fixed boundary is passed only by
// Build, which is why exact body comparisons are made only on its results.
constexpr char kBoundary[] = "test-boundary";

// Each field ends with its own CRLF and starts at its delimiter, so expected fields can be joined
// with + and nothing between them. The value is inserted as given, so callers pass it in the form
// it should have after clean-up.
std::string Field(const std::string& name, const std::string& value) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
         "\r\n";
}

class ScriptPost : public VaspQueueFolder {
 protected:
  void SetUp() override {
    VaspQueueFolder::SetUp();
    SetDebugLogName("ORLIXDEBUG");
    ResetDebugLogForTest();
    Orlix("Debug=Yes\r\n");
    UseRoute("");
  }
  // The log is closed and its name set back before the base fixture tears down, because later
  // tests in the same program would otherwise go on logging under this test's name.
  void TearDown() override {
    CloseDebugLogFile();
    SetDebugLogName("SMSDEBUG");
    ResetDebugLogForTest();
    VaspQueueFolder::TearDown();
  }

  // The route "script" with the lines given (Server defaults to a script nobody serves).
  void UseRoute(const std::string& lines) {
    // The default is added only when the lines hold no "Server=", so a test that brings its own
    // peer does not end up with two server settings. The Host and path expected in the head tests
    // come from this default address.
    const std::string server =
        lines.find("Server=") == std::string::npos ? "Server=http://127.0.0.1:8081/in/post.php\r\n" : "";
    Route("script", "Protocol=MM7\r\nPHPMultipartPost=Yes\r\nMaxRecips=10\r\n" + server + lines);
    settings_ = ReadVaspRouteSettings("script");
  }

  // Uses settings_ as the last UseRoute left it, so a route change needs a new UseRoute call
  // before it shows in the request.
  ScriptPostRequest Build(const MmsOctets& pdu, const std::string& sender, std::vector<std::string> recipients) {
    ScriptPostBatch batch;
    batch.pdu = pdu;
    batch.routingSender = sender;
    batch.recipients = std::move(recipients);
    return BuildScriptPostRequest(settings_, batch, kBoundary);
  }

  // Calls the route's branch for one batch of all recipients of an entry made here, with a
  // fresh worker that has seen the given connection errors.
  void RunBranch(const MmsOctets& pdu, std::vector<std::string> recipients, uint8_t type = kMmsTypeSendReq,
                 unsigned connectErrors = 0) {
    // Worker and entry are members so that a test can inspect them after the call. They are
    // replaced on every call, so counters, error text and recipients from one table case cannot
    // leak into the next.
    worker_ = std::make_unique<VaspWorkerState>();
    entry_ = std::make_unique<VaspQueuedFile>();
    VaspWorkerState& worker = *worker_;
    VaspQueuedFile& entry = *entry_;
    worker.connectErrorCount = connectErrors;
    worker.routeName = "script";
    worker.settings = ReadVaspRouteSettings("script");
    entry.message.assign(pdu.begin(), pdu.end());
    // The type is set here on its own and is not taken from the PDU, so a test for a report has to
    // pass the same type to Message and to RunBranch.
    entry.messageType = type;
    entry.messageId = "20261216/09/0000ABCD@relay.example";
    entry.senderAddress = "+447700900001/TYPE=PLMN";
    entry.senderBare = "+447700900001";
    entry.ini.text = "[Recipients]\r\n";
    // Keys and addresses must stay in step: the recipient at index i belongs to key Recip(i+1).
    // For {"+111", "+222"} the text gets Recip1=+111 and Recip2=+222, and a recipient the branch
    // has finished with can later be recognised by its missing key.
    for (size_t i = 0; i < recipients.size(); ++i) {
      entry.recipientKeyList.push_back("Recip" + std::to_string(i + 1));
      entry.ini.text += entry.recipientKeyList.back() + "=" + recipients[i] + "\r\n";
    }
    // Copied and not moved, because the batch below still needs recipients.size() to cover the
    // whole list.
    entry.recipientList = recipients;
    VaspBatch batch{worker.settings.server, 0, recipients.size()};
    GetVaspBranch(VaspBranchKind::kPHPMultipartPost)(worker, entry, batch);
  }

  // Returns an empty string when there is no log file, so a check that some text is absent proves
  // something only next to a check that other text is present.
  std::string DebugLog() {
    std::string all;
    for (const std::string& text : FilesIn("LOGS", ".LOG")) all += text;
    return all;
  }

  VaspRouteSettings settings_;
  std::unique_ptr<VaspWorkerState> worker_;
  std::unique_ptr<VaspQueuedFile> entry_;
};

TEST_F(ScriptPost, FormCarriesSenderRecipientsSubjectAndEveryPartAsAFile) {
  const ScriptPostRequest request = Build(Message(PictureAndLatinText()), "+447700900001/TYPE=PLMN",
                                          {"+111", "+222/TYPE=PLMN", "+333"});
  ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
  const std::string b = kBoundary;
  // The picture goes through unchanged, including its zero byte, which is why its literal has an
  // explicit length. The text is converted to UTF-8: the 4 octets "caf\xE9" become 5, hence
  // Content-Length 5. The closing delimiter is expected twice, since the file section ends with
  // its own and the form adds another after an empty line; the Content-Length in the head counts
  // both.
  const std::string expected =
      Field("MMSFrom", "+447700900001") + Field("PhoneNumber", "+111,+222,+333") +
      Field("MMSSubject", "Multimedia Message") +
      "--" + b + "\r\nContent-Type: image/gif\r\n"
      "Content-Disposition: form-data; name=\"MMSFile[]\"; filename=\"pic.gif\"\r\nContent-Length: 8\r\n\r\n" +
      std::string("GIF89a\x01\x00", 8) + "\r\n"
      "--" + b + "\r\nContent-Type: text/plain\r\nContent-location: note.txt\r\n"
      "Content-Disposition: form-data; name=\"MMSFile[]\"; filename=\"note.txt\"\r\nContent-Length: 5\r\n\r\n"
      "caf\xC3\xA9\r\n"
      "--" + b + "--\r\n"
      "\r\n--" + b + "--\r\n";
  EXPECT_EQ(request.body, expected);
  EXPECT_EQ(request.head, "POST /in/post.php HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nContent-Length: " +
                              std::to_string(expected.size()) +
                              "\r\nContent-Type: multipart/form-data; boundary=\"test-boundary\"\r\n"
                              "Connection: close\r\n\r\n");
}

TEST_F(ScriptPost, SenderAndSubjectFollowTheRouteAndNeverBreakTheirLine) {
  // Without ForceSenderAddress the route's sender is used only if the message has none; with it,
  // the route's sender wins. With embedding as well, +4477 moves into the subject as "(FM:+4477)
  // Hi" while MMSFrom is +999. CR and LF each become one space, so "a\r\nb" turns into "a  b" with
  // two spaces, and a value cannot begin a line that would read as a delimiter.
  struct Case {
    const char* name;
    std::string routeLines;
    std::string routingSender;
    std::string subject;
    std::string translation;  // [TranslateText] "Multimedia Message"
    std::string from;         // "": no MMSFrom field
    std::string expectedSubject;
  } cases[] = {
      {"no sender anywhere", "", "", "", "", "", "Multimedia Message"},
      {"route sender stands in", "SenderAddress=+999/TYPE=PLMN\r\n", "", "Hi", "", "+999", "Hi"},
      {"forced route sender", "ForceSenderAddress=Yes\r\nSenderAddress=short@example.test\r\n", "+4477/TYPE=PLMN",
       "Hi", "", "short@example.test", "Hi"},
      {"translated default", "", "+4477/TYPE=PLMN", "", "Multimediale Nachricht", "+4477",
       "Multimediale Nachricht"},
      {"embedded sender", "ForceSenderAddress=Yes\r\nEmbedSenderAddress=Yes\r\nSenderAddress=+999\r\n",
       "+4477/TYPE=PLMN", "Hi", "", "+999", "(FM:+4477) Hi"},
      {"line breaks", "", "+4477\r\n--x/TYPE=PLMN", "a\r\nb", "", "+4477  --x", "a  b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Orlix(c.translation.empty() ? "" : "[TranslateText]\r\nMultimedia Message=" + c.translation + "\r\n");
    UseRoute(c.routeLines);
    // Message writes a From header into every PDU, so the case without any sender also shows that
    // this header is not used as a substitute: MMSFrom is left out altogether.
    const ScriptPostRequest request = Build(Message(PictureAndLatinText(), c.subject), c.routingSender, {"+111"});
    ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
    const std::string head = c.from.empty() ? "" : Field("MMSFrom", c.from);
    // Fields open with Content-Disposition and files with Content-Type, so the cut falls just
    // before the first file. If no file followed, find would give npos and the whole body would be
    // compared.
    EXPECT_EQ(request.body.substr(0, request.body.find(std::string("--") + kBoundary + "\r\nContent-Type")),
              head + Field("PhoneNumber", "+111") + Field("MMSSubject", c.expectedSubject));
  }
}

TEST_F(ScriptPost, FileNamesFallBackFromFilenameToNameToLocationToANumber) {
  // Both encodings of the two parameters are covered, 0x85 and 0x97 for name, 0x86 and 0x98 for
  // filename. In the last case the quote becomes an underscore and CR and LF a space each, so a"b,
  // a line break and X: y.jpg come out as "a_b  X: y.jpg" on one line.
  struct Case {
    const char* name;
    Part part;
    std::string fileName;  // a regular expression
  } cases[] = {
      {"filename over name", {TypeWith({0x9E}, Join({{0x85}, Text("n.jpg"), {0x86}, Text("f.jpg")})), {}, "x"},
       "f\\.jpg"},
      {"later encodings", {TypeWith({0x9E}, Join({{0x97}, Text("n.jpg"), {0x98}, Text("f2.jpg")})), {}, "x"},
       "f2\\.jpg"},
      {"name", {TypeWith({0x9E}, Join({{0x97}, Text("n.jpg")})), Join({{0x8E}, Text("loc.jpg")}), "x"},
       "n\\.jpg"},
      {"location", {{0x9E}, Join({{0x8E}, Text("loc.jpg")}), "x"}, "loc\\.jpg"},
      {"number", {{0x9E}, {}, "x"}, "[0-9A-F]{8}\\.jpg"},
      {"quote and line break", {TypeWith({0x9E}, Join({{0x85}, Text("a\"b\r\nX: y.jpg")})), {}, "x"},
       "a_b  X: y\\.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptPostRequest request = Build(Message({c.part}, "Hi"), "+4477", {"+111"});
    ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
    std::smatch match;
    // The name must run to a quote directly followed by CRLF, so a raw quote or line break left
    // inside it makes the search itself fail.
    ASSERT_TRUE(std::regex_search(request.body, match, std::regex("filename=\"([^\"\r\n]*)\"\r\n")));
    EXPECT_TRUE(std::regex_match(match[1].str(), std::regex(c.fileName))) << match[1].str();
  }
}

TEST_F(ScriptPost, LeavesOfANestedMultipartBecomeFilesOfTheSameForm) {
  // multipart/mixed: a picture and a multipart/alternative of two texts.
  MmsOctets alternative;
  AppendUintvar(&alternative, 2);
  // Each entry is header length, data length, type octet and data: for "plain" that is 1, 5, 0x83
  // and the five letters.
  for (const char* text : {"plain", "<b>rich</b>"}) {
    const std::vector<int> type = text[0] == '<' ? std::vector<int>{0x82} : std::vector<int>{0x83};
    AppendUintvar(&alternative, type.size());
    AppendUintvar(&alternative, std::string(text).size());
    for (int octet : type) alternative.push_back(static_cast<unsigned char>(octet));
    alternative.insert(alternative.end(), text, text + std::string(text).size());
  }
  std::vector<Part> parts = PictureAndLatinText();
  // Takes the place of the text part. The location "alt" belongs to the container, and the
  // searches below allow no Content-location line in the leaves, so it must not be passed down to
  // them.
  parts[1] = {{0xA6}, Join({{0x8E}, Text("alt")}), std::string(alternative.begin(), alternative.end())};
  const ScriptPostRequest request = Build(Message(parts, "Hi"), "+4477", {"+111"});
  ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
  const std::string b = kBoundary;
  const std::string& files = request.form.files;
  EXPECT_EQ(files.find("multipart/"), std::string::npos);
  // The match stops at the opening quote of the file name, because a part without any name gets a
  // generated number.
  const size_t plain = files.find("--" + b + "\r\nContent-Type: text/plain\r\nContent-Disposition: form-data; "
                                  "name=\"MMSFile[]\"; filename=\"");
  const size_t rich = files.find("--" + b + "\r\nContent-Type: text/html\r\nContent-Disposition: form-data; "
                                 "name=\"MMSFile[]\"; filename=\"");
  ASSERT_NE(plain, std::string::npos) << files;
  ASSERT_NE(rich, std::string::npos) << files;
  EXPECT_LT(plain, rich);
  EXPECT_NE(files.find("Content-Length: 5\r\n\r\nplain\r\n--" + b + "\r\n"), std::string::npos) << files;
  const std::string end = "</b>\r\n--" + b + "--\r\n";
  EXPECT_EQ(files.substr(files.size() - end.size()), end);
  size_t count = 0;
  // The ++at steps past the hit just counted; without it find would return the same position
  // forever. Three hits are the picture and the two texts.
  for (size_t at = 0; (at = files.find("name=\"MMSFile[]\"", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 3u);
}

TEST_F(ScriptPost, HeadCarriesBasicCredentialsAndExtraHeader) {
  // The doubled backslashes put the characters \r\n into the setting, where a real line break
  // would end it. The expected head shows them turned into a real CRLF, with the extra headers
  // last.
  UseRoute("UserName=user\r\nPassword=secret\r\nExtraHeader=X-One: 1\\r\\nX-Two: 2\r\n");
  const ScriptPostRequest request = Build(Message(PictureAndLatinText()), "+4477", {"+111"});
  ASSERT_EQ(request.result, MM7BuildResult::kBuilt);
  EXPECT_EQ(request.head, "POST /in/post.php HTTP/1.1\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n"
                          "Host: 127.0.0.1:8081\r\nContent-Length: " + std::to_string(request.body.size()) +
                              "\r\nContent-Type: multipart/form-data; boundary=\"test-boundary\"\r\n"
                              "Connection: close\r\nX-One: 1\r\nX-Two: 2\r\n\r\n");
}

TEST_F(ScriptPost, TwoHundredDeliversTheWholeBatchWithTheBodyLengthAsSize) {
  ScriptedHttpPeer peer({HttpAnswer(200, "<html>thanks</html>")});
  ASSERT_TRUE(peer.ok());
  UseRoute("Server=http://" + peer.HostPort() + "/in.php\r\nUserName=user\r\nPassword=secret\r\n");
  Queue("0001", "[Routing]\r\nMessageID=0001@relay.example\r\nSenderAddress=+4477\r\n"
                "[Recipients]\r\nRecip1=+111/TYPE=VASP:script\r\nRecip2=+222/TYPE=VASP:script\r\n"
                "Recip3=+333/TYPE=VASP:script\r\n",
        [] {
          // The PDU is kept in a variable so that begin() and end() belong to the same object.
          const MmsOctets pdu = Message(PictureAndLatinText());
          return std::string(pdu.begin(), pdu.end());
        }());
  Pass("script");

  const std::vector<ScriptedRequest> requests = peer.Requests();
  // Three recipients fit within MaxRecips=10, so they share one post, yet each gets its own
  // activity line below.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Connection"), "close");
  const std::string body = requests[0].Body();
  EXPECT_NE(body.find("name=\"PhoneNumber\"\r\n\r\n+111,+222,+333\r\n"), std::string::npos);
  EXPECT_FALSE(Queued("0001"));
  const std::vector<std::string> lines = ActivityLines();
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_NE(line.find(",OK,"), std::string::npos) << line;
    EXPECT_NE(line.find("," + std::to_string(body.size())), std::string::npos) << line;
  }
  EXPECT_EQ(Worker("script").sendErrorCount, 0u);
  // The credentials go to the peer, never to the debug log.
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  const std::string log = DebugLog();
  // Finding this line shows that the log was written, which gives the absence check after it its
  // meaning.
  EXPECT_NE(log.find("MM7 - PHP Post - OK"), std::string::npos);
  EXPECT_EQ(log.find("dXNlcjpzZWNyZXQ="), std::string::npos);
}

TEST_F(ScriptPost, OtherAnswersLeaveTheBatchQueuedWithTheirText) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    bool tls;
    std::string text;
    unsigned connectErrors, sendErrors;
  } cases[] = {
      {"redirect", HttpAnswer(302, "", "Location: /elsewhere\r\n"), false,
       "MM7 - PHP Post - got unknown response - HTTP Status: 302 Found", 0, 1},
      {"unauthorised", HttpAnswer(401), false, "MM7 - PHP Post - got unknown response - HTTP Status: 401 ", 0, 1},
      {"no answer", ScriptedAnswer{"", 0, "", false, true}, false, "MM7 - timeout waiting for response", 0, 1},
      // A peer that speaks no TLS: a send error for this route, not a connection error.
      {"no TLS", ScriptedAnswer{"", 0, "", false, true}, true,
       "MM7 - unable to negotiate SSL/TLS connection with server 127.0.0.1:", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpPeer peer({c.answer});
    ASSERT_TRUE(peer.ok());
    UseRoute(std::string("Server=") + (c.tls ? "https://" : "http://") + peer.HostPort() + "/in.php\r\n");
    // Starting from 2 connection errors makes a reset visible: once the connection is up, even a
    // peer that stays silent brings the count to 0, while a failed TLS negotiation leaves it at 2.
    RunBranch(Message(PictureAndLatinText()), {"+111", "+222"}, kMmsTypeSendReq, 2);
    // Only the beginning is compared, because the TLS message goes on with the port, which the
    // peer determines at run time.
    EXPECT_EQ(entry_->lastErrorText.substr(0, c.text.size()), c.text);
    EXPECT_EQ(worker_->connectErrorCount, c.connectErrors);
    EXPECT_EQ(worker_->sendErrorCount, c.sendErrors);
    EXPECT_EQ(worker_->processedCount, 0u);
    // An unchanged ini together with a processedCount of 0 means that no recipient was taken off
    // the message, so all remain for another attempt.
    EXPECT_FALSE(entry_->ini.dirty);
  }

  // Nobody listening: a connection error.
  UseRoute("Server=http://127.0.0.1:9/in.php\r\n");
  RunBranch(Message(PictureAndLatinText()), {"+111"});
  EXPECT_EQ(entry_->lastErrorText, "MM7 - unable to connect to server 127.0.0.1:9");
  EXPECT_EQ(worker_->connectErrorCount, 1u);
  EXPECT_EQ(worker_->sendErrorCount, 0u);
}

TEST_F(ScriptPost, ReportsAndMessagesWithoutContentTypeNeverReachThePeer) {
  // The peer is listening and ready to answer 200, so the count of zero requests at the end means
  // that no post was tried, not that one failed.
  ScriptedHttpPeer peer({HttpAnswer(200)});
  ASSERT_TRUE(peer.ok());
  UseRoute("Server=http://" + peer.HostPort() + "/in.php\r\n");

  RunBranch(Message(PictureAndLatinText(), "", kMmsTypeDeliveryInd), {"+111"}, kMmsTypeDeliveryInd);
  // "gone" is the default returned for a missing key, so getting it back shows that the recipient
  // was removed and the report will not be tried again.
  EXPECT_EQ(MemIniGetString("Recipients", "Recip1", "gone", 64, &entry_->ini.text), "gone");
  EXPECT_EQ(worker_->processedCount, 1u);
  const std::string log = DebugLog();
  EXPECT_NE(log.find(",MMSOUT-DeliveryReport,VASP:script,+447700900001,+111,FAILED,"), std::string::npos) << log;

  // Without a Content-Type the batch is refused for good with a report to the sender.
  MmsOctets bare;
  AppendOctets(&bare, {0x8C, 0x80, 0x98});
  AppendZeroText(&bare, "T2");
  AppendOctets(&bare, {0x8D, 0x92});
  // RunBranch builds a new entry, so the Recip1 checked next is +222 and not the key removed by
  // the report above.
  RunBranch(bare, {"+222"});
  EXPECT_EQ(MemIniGetString("Recipients", "Recip1", "gone", 64, &entry_->ini.text), "gone");
  EXPECT_EQ(peer.Requests().size(), 0u);
}

}  // namespace
