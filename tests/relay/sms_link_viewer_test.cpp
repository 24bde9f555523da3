// The SMS-link viewer's port: WML or HTML by the Accept header, the login with its right and
// wrong codes (the wrong ones delayed), the message page and its parts, the number from a
// trusted gateway's MSISDN header, static files and stored content, and names that must not
// lead out of the store.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http/access/failed_login_delay.h"
#include "relay/web/sms_link_viewer.h"
#include "tests/support/build_paths.h"
#include "platform/ini/ini.h"
#include "tests/support/relay_request_driver.h"

namespace {

// Holds the waits the login code asked for, in call order. The fixture installs RecordDelay in
// place of the real sleep, so a test can check the delays without spending the time.
std::vector<uint32_t> g_delays;
void RecordDelay(uint32_t ms) { g_delays.push_back(ms); }

// The viewer's whole answer to bytes sent on a fresh connection from peer.
std::string Visit(const std::string& bytes, const std::string& peer = "127.0.0.1") {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return "socketpair failed";
  std::string answer;
  // The client needs its own thread because the viewer runs on the calling one and does not finish
  // until the client closes. On a single thread the two would wait for each other.
  std::thread client([&] {
    (void)!write(ends[1], bytes.data(), bytes.size());
    char block[16384];
    for (ssize_t got; (got = recv(ends[1], block, sizeof(block), 0)) > 0;) answer.append(block, static_cast<size_t>(got));
    close(ends[1]);  // the viewer waits for the client to close after its answer
  });
  ServeSmsLinkViewerConnection(ends[0], peer, "SMSLINK");
  // Only the client thread writes answer, so it must be joined before the string is returned.
  client.join();
  return answer;
}

std::string Get(const std::string& target, const std::string& accept = "text/html",
                const std::string& more = "", const std::string& peer = "127.0.0.1") {
  // The blank line that ends the request follows more directly, so more must be empty or whole
  // header lines that each end in CRLF. The target goes out as given and must already be
  // percent-encoded.
  return Visit("GET " + target + " HTTP/1.1\r\nHost: view\r\nAccept: " + accept + "\r\n" + more + "\r\n", peer);
}

std::string PostLogin(const std::string& body, const std::string& accept = "text/html", const std::string& more = "",
                      const std::string& peer = "127.0.0.1") {
  // The length is counted from the body as sent, after encoding, so more must not bring a
  // Content-Length of its own. A plus sign in the body is written %2B, since a bare one means a
  // space in a form.
  return Visit("POST / HTTP/1.0\r\nAccept: " + accept + "\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                   more + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
               peer);
}

// Builds a fresh store for each test. A page's place comes from the code and the number: code
// 123456 gives the folders 12/34/56, and +447700900123 gives the name 900123, so the login finds
// 12/34/56/900123.HTM or .WML.
class SmsLinkViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_PROGRAM_DIR", (SourceDir() + "/relay/web").c_str(), 1);
    // Keeps its trailing slash, because names are appended to it directly.
    store_ = folder_.Data() + "MMSSMS/";
    folder_.Orlix("MmsSmsDataDir=" + store_ + "\r\nMSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=10.0.0.1\r\n");
    std::filesystem::create_directories(store_ + "12/34/56/900123");
    std::filesystem::create_directories(store_ + "12/34/900123");
    ASSERT_TRUE(WriteTextFile(store_ + "12/34/56/900123.HTM", "<p>html page</p>"));
    ASSERT_TRUE(WriteTextFile(store_ + "12/34/56/900123.WML", "<wml>page</wml>"));
    ASSERT_TRUE(WriteTextFile(store_ + "12/34/56/900123.INI", "[Message]\r\nStatus=Pending\r\n"));
    ASSERT_TRUE(WriteTextFile(store_ + "12/34/56/900123/pic.gif", "GIF89a"));
    // Lies beside the folder 900123, one level above pic.gif, so a Ref of ../secret.txt names a
    // file that exists. A 404 for it then shows a refusal and not just a missing file.
    ASSERT_TRUE(WriteTextFile(store_ + "12/34/56/secret.txt", "other message"));
    ASSERT_TRUE(WriteTextFile(store_ + "12/34/900123.HTM", "<p>short code page</p>"));
    ASSERT_TRUE(WriteTextFile(store_ + "logo.gif", "GIF-logo"));
    g_delays.clear();
    SetFailedLoginSleepForTest(RecordDelay);
    // Failures are counted in a table that outlives a single test. Without the reset, the first
    // wrong code in a test could start above 1000 ms.
    ResetFailedLoginTable();
  }
  void TearDown() override {
    SetFailedLoginSleepForTest(nullptr);
    unsetenv("SARVO_PROGRAM_DIR");
  }
  std::string Status() { return ReadTextFile(store_ + "12/34/56/900123.INI"); }
  RelayTestFolder folder_;
  std::string store_;
};

TEST_F(SmsLinkViewer, LoginPageByAcceptHeader) {
  // The type named first wins, whatever its letter case, and a bare wildcard gets HTML.
  struct Case {
    const char* accept;
    const char* type;
  } cases[] = {
      {"text/vnd.wap.wml", "text/vnd.wap.wml"},
      {"text/vnd.wap.wml, text/html", "text/vnd.wap.wml"},
      {"TEXT/HTML, text/vnd.wap.wml", "text/html"},
      {"text/html", "text/html"},
      {"*/*", "text/html"},
  };
  for (const Case& c : cases) {
    const std::string answer = Get("/", c.accept);
    // Calling rfind with position 0 can match only at the very start, so a result of 0 means the
    // answer begins with exactly this header block.
    EXPECT_EQ(answer.rfind(std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + c.type + "\r\nContent-Length: " +
                               std::to_string(AnswerBody(answer).size()) + "\r\n\r\n",
                           0),
              0u)
        << c.accept << "\n" << answer;
    EXPECT_EQ(answer.find("@@"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("error"), std::string::npos) << "no error block on a first visit: " << answer;
  }
  EXPECT_TRUE(g_delays.empty());
}

TEST_F(SmsLinkViewer, ABodyOverTheSizeCapIsAnswered413) {
  ASSERT_TRUE(WriteTextFile(folder_.Data() + "TOLLAN.INI", "[TOLLAN]\r\nHttpMaxBodySize=100\r\n"));
  // The settings file was just written behind the reader's back. Dropping its cached copy makes
  // the cap of 100 bytes count for the 1000-byte body below.
  IniDropCache(folder_.Data() + "TOLLAN.INI");
  EXPECT_EQ(PostLogin(std::string(1000, 'x')),
            "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(SmsLinkViewer, LoginRightAndWrong) {
  // The page of the number's last six digits in the folders of the code.
  std::string answer = PostLogin("PhoneNumber=%2B447700900123&Code=123456");
  EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 16\r\n\r\n<p>html page</p>");
  EXPECT_NE(Status().find("Status=Delivered"), std::string::npos);
  // The page is already marked Delivered here, yet a second login still gets it.
  EXPECT_EQ(AnswerBody(PostLogin("PhoneNumber=%2B447700900123&Code=123456", "text/vnd.wap.wml")), "<wml>page</wml>");
  // With 1234x6 the pair x6 adds no folder, so the page comes from 12/34. The same login also
  // works from the query of a GET.
  EXPECT_EQ(AnswerBody(Get("/?PhoneNumber=%2B447700900123&Code=1234x6")), "<p>short code page</p>");

  // Wrong codes and numbers: the login page again with the error, each after a longer delay.
  for (const char* body : {"PhoneNumber=%2B447700900123&Code=12", "PhoneNumber=%2B447700900123&Code=654321",
                           "PhoneNumber=%2B447700900999&Code=123456", "PhoneNumber=..%2F..%2F..&Code=1234"}) {
    // The bodies in turn have a code that is too short, a code with no folder, a number with no
    // page under a valid code, and a number made of dots and slashes.
    answer = PostLogin(body);
    EXPECT_NE(answer.find("<P CLASS=\"error\">Invalid Code</P>"), std::string::npos) << body << answer;
    // The code typed is put back into the form. Adding 5 skips "Code=", so the first body must
    // give VALUE="12".
    EXPECT_NE(answer.find("VALUE=\"" + std::string(strstr(body, "Code=") + 5) + "\""), std::string::npos) << answer;
  }
  // The wait grows by 1000 ms with each failure. The exact list also shows that the three good
  // logins above added no wait.
  EXPECT_EQ(g_delays, (std::vector<uint32_t>{1000, 2000, 3000, 4000}));
  // Number alone: no login tried, no error, no delay.
  answer = PostLogin("PhoneNumber=%2B447700900123");
  EXPECT_EQ(answer.find("Invalid Code"), std::string::npos);
  EXPECT_EQ(g_delays.size(), 4u);
}

TEST_F(SmsLinkViewer, PartsStaticFilesAndTraversal) {
  const std::string notFound = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE(WriteTextFile(store_ + "12/34/56/900123.INI", "[Message]\r\nStatus=Pending\r\n"));
  std::string answer = Get("/?PhoneNumber=%2B447700900123&Code=123456&Ref=pic.gif");
  EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 6\r\n\r\nGIF89a");
  EXPECT_NE(Status().find("Status=Pending"), std::string::npos) << "a part does not count as retrieval";
  // Decoded, these try a backslash, a slash, and an absolute path. The third, ....//secret.txt,
  // would turn into ../secret.txt if "../" were merely cut out once. A missing part gets the same
  // answer as a refused one.
  for (const char* ref : {"..%5Csecret.txt", "..%2Fsecret.txt", "....%2F%2Fsecret.txt", "%2Fetc%2Fpasswd", "missing.gif"}) {
    EXPECT_EQ(Get(std::string("/?PhoneNumber=%2B447700900123&Code=123456&Ref=") + ref), notFound) << ref;
  }

  EXPECT_EQ(AnswerBody(Get("/logo.gif")), "GIF-logo");
  // The file on disk is logo.gif, so static names are matched without regard to case.
  EXPECT_EQ(AnswerBody(Get("/LOGO.GIF")), "GIF-logo");
  answer = Get("/css/viewer.css");  // from the program folder's MMSSMS
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\nContent-Type: text/css\r\n", 0), 0u) << answer;
  EXPECT_EQ(Get("/css/../../../ORLIXADMIN/INDEX.HTM"), notFound);
  EXPECT_EQ(Get("/..%2fsecret.txt"), notFound);
  EXPECT_EQ(Get("/nothing.gif"), notFound);
  // A name inside any other folder is no static file: the login page.
  answer = Get("/12/34/56/secret.txt");
  EXPECT_NE(answer.find("NAME=\"PhoneNumber\""), std::string::npos) << answer;
}

TEST_F(SmsLinkViewer, NumberFromTrustedGatewayHeader) {
  EXPECT_EQ(AnswerBody(PostLogin("Code=123456", "text/html", "X-MSISDN: +447700900123\r\n", "10.0.0.1")),
            "<p>html page</p>");
  // Another peer's header is not believed: no number, no login.
  const std::string answer = PostLogin("Code=123456", "text/html", "X-MSISDN: +447700900123\r\n", "10.0.0.2");
  // The empty value shows that the header's number is not even filled into the form.
  EXPECT_NE(answer.find("NAME=\"PhoneNumber\" VALUE=\"\""), std::string::npos) << answer;
}

TEST_F(SmsLinkViewer, StoredContentWithoutRecipientCheck) {
  // The accepted shape is eight digits, two digits and eight hex digits in either case, each
  // followed by a slash, with at most one slash in front. Below, one date is a digit short and one
  // name ends in G, which is not hex.
  EXPECT_TRUE(IsMessageContentPath("/20260110/11/0000ABCD/pic.gif"));
  EXPECT_TRUE(IsMessageContentPath("20260110/11/0000abcd/"));
  EXPECT_FALSE(IsMessageContentPath("//20260110/11/0000ABCD/pic.gif"));
  EXPECT_FALSE(IsMessageContentPath("/2026011/11/0000ABCD/pic.gif"));
  EXPECT_FALSE(IsMessageContentPath("/20260110/11/0000ABCG/pic.gif"));

  const std::string data = folder_.Store();
  std::filesystem::create_directories(data + "20260110/11/0000ABCD");
  ASSERT_TRUE(WriteTextFile(data + "20260110/11/0000ABCD/pic.gif", "stored-gif"));
  // The only recipient listed ends in 456 while the request's id ends in 999, so the file is
  // served without matching the two.
  ASSERT_TRUE(WriteTextFile(data + "20260110/11/0000ABCD.INI",
                            "[Message]\r\nSender=+447700900111\r\n[Recipient Status]\r\n+447700900456=Pending\r\n"));
  const std::string answer = Get("/20260110/11/0000ABCD/pic.gif?id=%2B447700900999");
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(AnswerBody(answer), "stored-gif");
  // The path starts in the accepted shape, but its three steps up cancel the three folders, so a
  // good beginning alone must not be enough.
  EXPECT_EQ(Get("/20260110/11/0000ABCD/../../../MMSSMS/logo.gif").rfind("HTTP/1.0 404", 0), 0u);
}

}  // namespace
