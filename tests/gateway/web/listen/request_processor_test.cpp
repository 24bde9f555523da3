// test-exports
// The request steps of the web ports: keep-alive and pipelining over real loopback
// connections, the 413 cap, the SSL redirect, the client address check, the login with its
// delay and the loop-back account, the account pages, the stand-in handlers, the fall-back
// page, and that no secret reaches the debug log.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/mime/mime.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/base/secret_mask.h"
#include "foundation/text/text_helpers.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/http/wire/body_memory.h"
#include "foundation/accounting/user_state.h"
#include "gateway/web/listen/request_processor.h"
#include "gateway/web/listen/web_listener.h"
#include "foundation/http/door/door.h"
#include "gateway/web/listen/web_auth.h"
#include "foundation/settings/store/store_server_settings.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/postgres_database.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/postgres_server.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_test_module.h"
#include "tests/support/web_request_driver.h"

namespace {

// Guards g_sleeps and, further down, g_answerTimes: the waits are noted on the thread that serves
// the request, which for real connections is not the test's own thread.
std::mutex g_sleepLock;
std::vector<uint32_t> g_sleeps;

// Stands in for the real wait after a failed login. It notes the length and returns at once, so a
// test can check waits of many seconds without spending them.
void RecordSleep(uint32_t ms) {
  std::lock_guard<std::mutex> hold(g_sleepLock);
  g_sleeps.push_back(ms);
}

// The swap empties the record, so a call returns just the waits since the call before it. Loops
// over cases rely on this: a wait left unread would be counted for the next case.
std::vector<uint32_t> TakeSleeps() {
  std::lock_guard<std::mutex> hold(g_sleepLock);
  std::vector<uint32_t> taken;
  taken.swap(g_sleeps);
  return taken;
}

// The result is a whole header line with its CR LF, so callers can put it between other headers or
// directly before the blank line that ends the head.
std::string BasicHeader(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + Base64EncodeString(user + ":" + password) + "\r\n";
}

// An answer without CR LF comes back whole, because find then returns npos and substr takes
// everything; an empty answer gives an empty line.
std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// /ADMIN's own login answers a request without credentials.
const char kAdminLoginAnswer[] =
    "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration\"\r\n\r\n";

// What the list and address book pages answer in these tests on a connection that stays open. The
// length of 0 lets a client find the start of the next answer.
const std::string kNotFoundKeepAlive = "HTTP/1.1 404 Not Found\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n";

// Push access's answer to a request that is no push submission (a GET).
std::string PapRefusal(const char* protocol, const char* connection) {
  // The body is put together first because its size goes into the Content-length header. The
  // protocol and connection arguments are bare values, so the same text serves for HTTP/1.0 with
  // close and HTTP/1.1 with Keep-Alive.
  const std::string body =
      "<pap>\r\n<badmessage-response code=\"2000\" desc=\"Unsupported or invalid Push Access Protocol (PAP) "
      "request - missing content type\"/>\r\n</pap>\r\n";
  return std::string(protocol) + " 200 OK\r\nContent-Type: application/xml\r\nConnection: " + connection +
         "\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
// Used throughout as the sign that a request got past the address check, the redirect and the
// login: a GET of /PAP that reaches its handler gives exactly this text, and each of those steps
// would have answered with something else.
const std::string kPapKeepAlive = PapRefusal("HTTP/1.1", "Keep-Alive");

// Here connection is a whole header line including its CR LF, unlike the bare value PapRefusal
// takes.
std::string UnknownRequestPage(const char* status, const char* connection) {
  const std::string body =
      "<HTML><HEAD><TITLE>\r\nUnknown request\r\n</TITLE></HEAD><BODY><H1>\r\nError:  No valid parameters "
      "specified, menu not enabled\r\n</H1>\r\n\r\n</BODY></HTML>\r\n";
  return std::string("HTTP/1.1 ") + status + "\r\n" + connection +
         "Content-Type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Runs requests against a fresh data folder and an empty program folder. Much of what the requests
// use is process-wide: the sleep hook, the failed-login table, the gateway's port and certificate
// flags, the address lists and the door. SetUp and TearDown therefore set and clear it around each
// test. Most tests drive a request straight through DriveWebRequest; those about keep-alive,
// bodies and peers use ServedConnection with a real socket.
class RequestProcessor : public ::testing::Test {
 protected:
  void SetUp() override {
    // A program folder without page templates: the stand-in answers are what these tests read.
    setenv("SARVO_PROGRAM_DIR", programs_.path().c_str(), 1);
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nDebug=Yes\r\n"));
    ASSERT_TRUE(WriteTextFile(dir_.File("ORLIX.INI"), "[ORLIX]\r\n"));
    ORLIXIniSetFilename(dir_.File("ORLIX.INI").c_str());
    // The hook goes in before any request, and the record and the failure table are emptied. A
    // count left by an earlier test would lengthen the first wait, which the tests expect to be
    // 1000 ms.
    SetFailedLoginSleepForTest(RecordSleep);
    TakeSleeps();
    ResetFailedLoginTable();
  }

  void TearDown() override {
    // The door stops first, so that no connection it holds is still being served while the
    // settings, address lists and log are taken down below.
    StopDoorForTest();
    SetFailedLoginSleepForTest(nullptr);
    // A port of 0 turns the SSL redirect off, even with sslRedirect set, as the last case of
    // SslRedirectTable shows. A port left over here would redirect the /ADMIN requests of later
    // tests.
    g_Gateway.webSSL.port.store(0);
    g_Gateway.serverCertificate.store(false);
    FreeAddressLists();
    StopDebugLogForTest();
    unsetenv("SARVO_PROGRAM_DIR");
    ResetDataDirectoriesForTest();
  }

  // Writes to the INI file of this test's data folder. Tests also call it between two requests and
  // expect the second one to follow the new value, with no restart in between. A failed ASSERT
  // returns from this helper and not from the calling test.
  void SetTollan(const char* key, const char* value) {
    ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "TOLLAN", key, value));
  }

  // Copies the current snapshot, changes the copy and publishes that. The published object is not
  // edited in place, since a thread serving a request may still be reading it.
  void PublishOptions(bool sslRedirect, bool keepAlive = true) {
    auto options = std::make_shared<GatewayOptions>(*GatewayOptionsSnapshot());
    options->sslRedirect = sslRedirect;
    options->enableKeepAlive = keepAlive;
    PublishGatewayOptions(options);
  }

  // The defaults describe an account without limits: web login allowed, any address, no forced
  // sender. A webLoginDisabled of 1 refuses the login even with the right password.
  struct Account {
    std::string name;
    std::string password;
    unsigned char webLoginDisabled = 0;
    std::string restrict;
    std::string forcedSender;
  };

  // Goes through the account store itself, so the login under test finds the record in the
  // ordinary way. Where the record lands depends on the settings at the time of the call: the
  // store server test names its server first and adds the account afterwards.
  void AddAccount(const Account& account) {
    SmsUserFile* users = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&users, 1));
    SmsAccountRecord record;
    record.SetUserName(account.name);
    record.SetPassword(account.password);
    record.SetWebLogin(account.webLoginDisabled);
    record.SetRestrictIPAddress(account.restrict);
    record.SetForcedSenderAddress(account.forcedSender);
    record.SetAdminEnabled(true);
    // EXPECT and not ASSERT, so that the user file is closed even when the record cannot be added.
    EXPECT_TRUE(SMSAddUser(users, record.data()));
    SMSCloseUserFile(users);
  }

  TempDir dir_;
  TempDir programs_;
};

// ---- Real connections ------------------------------------------------------------------

// A loopback connection served by ThreadProcessConnection in its own thread.
class ServedConnection {
 public:
  // Connects a client to a short-lived listener and hands the accepted end to the door. Everything
  // happens on one thread: the kernel completes the connection from the listen backlog, so connect
  // returns before accept is called. The listener has done its work after one connection and is
  // closed.
  explicit ServedConnection(const char* clientAddress = "127.0.0.1") {
    const int listener = ListenOnLoopbackV4(4);
    client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, clientAddress, &local.sin_addr);
    // Binding before connect chooses the address the server sees as its peer. The port stays 0, so
    // the kernel picks a free one.
    bind(client_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(BoundPort(listener));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    connected_ = connect(client_, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0;
    const int accepted = AcceptWithin(listener, 5000, &peer_);
    close(listener);
    // With this limit a recv that gets nothing for 10 s returns -1, so a server that does not
    // answer ends the read loops below and the test fails in place of hanging.
    timeval limit{10, 0};
    setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    // From here on the door has the accepted socket; this class keeps and closes just the client
    // end.
    if (accepted >= 0) DoorTakeAccepted(kWebDoorPort, accepted);
    accepted_ = accepted >= 0;
  }
  ~ServedConnection() { close(client_); }

  // A constructor cannot use ASSERT, which needs to return, so it keeps the outcome in two flags.
  // Tests assert on this before they send anything.
  bool ready() const { return connected_ && accepted_; }
  const std::string& peer() const { return peer_; }
  // MSG_NOSIGNAL turns a write to a connection the server has closed into an error; the SIGPIPE it
  // would otherwise raise ends the whole test program.
  void Send(const std::string& bytes) { ASSERT_EQ(send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }

  // Everything until the server closes (or 10 s pass).
  std::string ReadToEnd() {
    std::string all;
    char block[4096];
    for (;;) {
      const ssize_t got = recv(client_, block, sizeof(block), 0);
      // Zero means the server closed its end, a negative result an error or the receive timeout.
      // Both end the loop with what has come so far, and the comparison in the test shows what is
      // absent.
      if (got <= 0) break;
      all.append(block, static_cast<size_t>(got));
    }
    return all;
  }
  // Exactly count bytes (fewer when the server closes first).
  std::string Read(size_t count) {
    std::string all;
    char block[4096];
    while (all.size() < count) {
      // The smaller of the two sizes keeps the read from taking bytes of a following answer. For a
      // count of 5000 the first call may take up to 4096 bytes, and after a full block the next
      // asks for at most 904.
      const ssize_t got = recv(client_, block, std::min(sizeof(block), count - all.size()), 0);
      if (got <= 0) break;
      all.append(block, static_cast<size_t>(got));
    }
    return all;
  }

 private:
  int client_ = -1;
  bool connected_ = false;
  std::string peer_;
  bool accepted_ = false;
};

// The connection itself is the evidence: ReadToEnd returning the exact answer shows that nothing
// followed it, while a second request answered on the same socket shows that it stayed open. The
// login is switched off so that no request needs credentials.
TEST_F(RequestProcessor, ConnectionKeepAliveAndPipelining) {
  SetTollan("WebAuth", "No");
  const std::string close11 = "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  {
    SCOPED_TRACE("HTTP/1.0 ends the connection");
    ServedConnection connection;
    ASSERT_TRUE(connection.ready());
    connection.Send("GET /PAP HTTP/1.0\r\n\r\n");
    EXPECT_EQ(connection.ReadToEnd(), PapRefusal("HTTP/1.0", "close"));
  }
  {
    SCOPED_TRACE("Connection: close ends an HTTP/1.1 connection");
    ServedConnection connection;
    ASSERT_TRUE(connection.ready());
    // Header name and value are written in unusual letter case on purpose; both have to be
    // recognised without regard to case.
    connection.Send("GET /PAP HTTP/1.1\r\nHost: h\r\nCONNECTION: Close\r\n\r\n");
    EXPECT_EQ(connection.ReadToEnd(), PapRefusal("HTTP/1.1", "close"));
  }
  {
    SCOPED_TRACE("keep-alive across writes, then pipelined requests");
    ServedConnection connection;
    ASSERT_TRUE(connection.ready());
    connection.Send("GET /PAP HTTP/1.1\r\nHost: h\r\n\r\n");
    // The connection stays open after this answer, so the test reads just its length. ReadToEnd
    // would sit out the 10 s limit here.
    EXPECT_EQ(connection.Read(kPapKeepAlive.size()), kPapKeepAlive);
    // Three requests in one write. The second has a body of 3 bytes, and the third begins directly
    // behind it: a server that took more or less than x=1 would misread the GET that follows.
    connection.Send("GET /PPG HTTP/1.1\r\nHost: h\r\n\r\nPOST /DLists HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nx=1"
                    "GET /AddrBook HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    // The answers have to come in the order of the requests. The first two keep the connection,
    // and the last carries close because its own request asked for it.
    EXPECT_EQ(connection.ReadToEnd(), kPapKeepAlive + kNotFoundKeepAlive + close11);
  }
}

TEST_F(RequestProcessor, ConnectionBodyOverCapGets413) {
  SetTollan("WebAuth", "No");
  SetTollan("HttpMaxBodySize", "100");
  ServedConnection connection;
  ASSERT_TRUE(connection.ready());
  // The announced 1000 bytes are ten times the limit of 100 set above. The body is sent along at
  // once, so the refusal must also reach a client that did not wait for it.
  connection.Send("POST /?PhoneNumber=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x'));
  EXPECT_EQ(connection.ReadToEnd(), "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  // An oversized body is not a failed login and brings no wait.
  EXPECT_EQ(TakeSleeps().size(), 0u);
}

TEST_F(RequestProcessor, ConnectionAddressCheckFromOtherLoopbackAddress) {
  SetTollan("WebAuth", "No");
  ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "IPRestrictions", "Allowed1", "10.0.0.*"));
  // The list is held in memory, so the new INI entry takes effect with this call. TearDown frees
  // it again, or later tests would refuse their peers.
  LoadAllowedList();
  const std::string body =
      "<HTML><HEAD><TITLE>\r\nConnection not allowed\r\n</TITLE></HEAD><BODY>\r\n"
      "ERROR:  Connection not allowed from 127.0.0.2.\r\n</BODY></HTML>\r\n";
  const std::string refused = "HTTP/1.1 403 Forbidden\r\nConnection: Keep-Alive\r\nContent-Type: text/html\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  ServedConnection connection("127.0.0.2");
  ASSERT_TRUE(connection.ready());
  // Confirms that the bind in ServedConnection took effect. Had the client come from the usual
  // loopback address, which passes every list, the refusals below would not be tested.
  ASSERT_EQ(connection.peer(), "127.0.0.2");
  // Refused before every handler, and the connection stays open.
  connection.Send("GET /SMSAttachFile/x.jpg HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(connection.Read(refused.size()), refused);
  connection.Send("GET /ADMIN HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  // Even /ADMIN, which has a login of its own, gets the address refusal. This request asks for
  // close, so the same refusal now ends the connection and ReadToEnd returns at once.
  const std::string last = connection.ReadToEnd();
  EXPECT_EQ(StatusLine(last), "HTTP/1.1 403 Forbidden");
  EXPECT_NE(last.find("Connection: close\r\n"), std::string::npos);

  // 127.0.0.1 always passes the same list.
  EXPECT_EQ(DriveWebRequest("GET /PAP HTTP/1.1\r\n\r\n", "127.0.0.1"), kPapKeepAlive);
  // This peer is let in by the wildcard entry and not by the loopback exception.
  EXPECT_EQ(DriveWebRequest("GET /PAP HTTP/1.1\r\n\r\n", "10.0.0.7"), kPapKeepAlive);
}

TEST_F(RequestProcessor, ARefusedRequestsBodyIsNeverWaitedFor) {
  AddAccount({"alice", "Secret1", 0, "", ""});
  // Each head announces 10 MB; the client sends the body only if the server has not answered
  // first: a server that waited for it would answer nothing within the client's 10 s.
  const std::string big = "Content-Length: 10000000\r\n";
  // delayed tells whether the refusal counts as a failed login. Wrong credentials do, in a header,
  // in the URL or for /ADMIN. A request with no login, one from another site and one over the size
  // limit are refused without a wait.
  struct Case {
    const char* name;
    std::string head;
    const char* status;
    bool delayed;
  };
  const Case cases[] = {
      {"wrong password in the header", "POST /?PhoneNumber=1 HTTP/1.1\r\nHost: h\r\n" + BasicHeader("alice", "nope") + big,
       "HTTP/1.1 401 Authorization Required", true},
      {"wrong password in the URL", "POST /?User=alice&Password=nope&PhoneNumber=1 HTTP/1.1\r\nHost: h\r\n" + big,
       "HTTP/1.1 401 Authorization Required", true},
      {"no login, a multipart form cannot hold one",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\n" + big,
       "HTTP/1.1 401 Authorization Required", false},
      {"administration, wrong password", "POST /ADMIN/USERS HTTP/1.1\r\nHost: h\r\n" + BasicHeader("admin", "x") + big,
       "HTTP/1.0 401 Auth Required", true},
      {"another site", "POST / HTTP/1.1\r\nHost: h\r\nOrigin: http://evil.example\r\n" + BasicHeader("alice", "Secret1") + big,
       "HTTP/1.0 403 Forbidden", false},
      {"a form that may hold its login, larger than may be read before one",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n" + big,
       "HTTP/1.1 413 Request Entity Too Large", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases fail for the same peer and name. Clearing the table lets each of them start
    // from no earlier failures.
    ResetFailedLoginTable();
    ServedConnection connection;
    ASSERT_TRUE(connection.ready());
    // 23 bytes of the announced 10,000,000 are sent. The server has to decide from the head alone,
    // because the rest does not come.
    connection.Send(c.head + "\r\n" + "first bytes of the body");
    const std::string answer = connection.ReadToEnd();
    EXPECT_EQ(StatusLine(answer), c.status) << answer;
    // Memory for bodies is counted for the whole process; after a refusal nothing may remain
    // reserved for the 10 MB that were announced.
    EXPECT_EQ(BodyMemoryInUse(), 0u);
    EXPECT_EQ(TakeSleeps().size(), c.delayed ? 1u : 0u);
  }

  // Credentials a form body may hold are looked for in it: that body is read first.
  ServedConnection connection;
  ASSERT_TRUE(connection.ready());
  const std::string form = "User=alice&Password=nope&PhoneNumber=1";
  connection.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  std::to_string(form.size()) + "\r\n\r\n");
  // Sent apart from the head: a server that judged the login from the head alone would find no
  // credentials and answer without the wait expected below.
  connection.Send(form);
  // 100 bytes are enough, since the status line has 35 characters, and the connection need not
  // close before the test can go on.
  EXPECT_EQ(StatusLine(connection.Read(100)), "HTTP/1.1 401 Authorization Required");
  EXPECT_EQ(TakeSleeps().size(), 1u);

  // Without "WebAuth" there is no login to wait for: a large form is read whole.
  SetTollan("WebAuth", "No");
  ServedConnection open;
  ASSERT_TRUE(open.ready());
  // Two million bytes, a form far longer than a login would need, yet accepted in full here.
  // Compare the last case of the table above, where a form that announced more than may be read
  // ahead of a login got a 413.
  const std::string large(2000000, 'x');
  open.Send("POST /PAP HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(large.size()) + "\r\n\r\n");
  open.Send(large);
  EXPECT_EQ(StatusLine(open.Read(kPapKeepAlive.size())), "HTTP/1.1 200 OK");
}

TEST_F(RequestProcessor, RequestsOfAnotherSiteThatCouldChangeSomethingAreRefused) {
  SetTollan("WebAuth", "No");
  SetTollan("WebMenu", "No");
  // The common start of most cases. It ends after the Host line without the blank line, so each
  // case adds its own headers and then closes the head. The Host includes port 8800, which an
  // Origin has to match along with scheme and name.
  const std::string send = "GET /?PhoneNumber=%2B4790000001&Text=Hello HTTP/1.1\r\nHost: gw.example:8800\r\n";
  struct Case {
    const char* name;
    std::string request;
    bool refused;
  };
  // The refusal depends on two things: whether the request could change something, meaning a GET
  // with parameters or a POST here, and whether a header names another site. The last case has a
  // cross-site header but no parameters and passes; the plain send has parameters but no browser
  // header and passes too.
  const Case cases[] = {
      {"a send with a foreign Origin", send + "Origin: http://evil.example\r\n\r\n", true},
      {"a send from a cross-site fetch", send + "Sec-Fetch-Site: cross-site\r\n\r\n", true},
      {"a send linked from another site", send + "Referer: http://evil.example/page\r\n\r\n", true},
      {"a send from a sandboxed frame", send + "Origin: null\r\n\r\n", true},
      {"a list change posted from another site",
       "POST /DLists HTTP/1.1\r\nHost: gw.example\r\nOrigin: https://evil.example\r\nContent-Length: 3\r\n\r\nx=1", true},
      {"a send from the relay's port of the same host", send + "Origin: http://gw.example:8080\r\n\r\n", true},
      {"a send from the same host and port over the other scheme", send + "Origin: https://gw.example:8800\r\n\r\n", true},
      {"a plain client (no browser headers)", send + "\r\n", false},
      {"the gateway's own page", send + "Origin: http://gw.example:8800\r\nSec-Fetch-Site: same-origin\r\n\r\n", false},
      // A browser says "same-site" for a page of another port or name of the same domain, the
      // only header it sends for a link from a page that withholds its Referer.
      {"a link from the relay's page without a Referer", send + "Sec-Fetch-Site: same-site\r\n\r\n", true},
      {"another site's link to a page without parameters",
       "GET /PAP HTTP/1.1\r\nHost: gw.example\r\nSec-Fetch-Site: cross-site\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = DriveWebRequest(c.request);
    // Told by its text and not by the status, because with the menu off other refusals can also be
    // a 403.
    const bool refused = answer.find("ERROR:  Requests from another site are not allowed.") != std::string::npos;
    EXPECT_EQ(refused, c.refused) << answer;
    if (c.refused) {
      EXPECT_EQ(StatusLine(answer), "HTTP/1.0 403 Forbidden");
    }
  }
}

// ---- SSL redirect ----------------------------------------------------------------------

TEST_F(RequestProcessor, SslRedirectTable) {
  // Half of what a redirect needs; the other half is an SSL port other than 0, which each case
  // sets.
  g_Gateway.serverCertificate.store(true);
  struct Case {
    unsigned sslPort;
    bool sslRedirect;
    const char* hostName;  // [ORLIX] HostName; "" = not set (a socket pair has no address of its own)
    const char* request;
    const char* answer;  // "" = not redirected (the request goes on)
  };
  // /ADMIN moves to SSL whenever a port is set, other paths just with sslRedirect on. The target
  // is built anew from the host name and the port: 8443 is appended, 443 is left out as the
  // default of https, and an IPv6 address gets brackets. The path shrinks to /ADMIN or /, so
  // admin/x loses its tail and /?x=1 its query.
  const Case cases[] = {
      {8443, false, "gw.example", "GET /admin/x HTTP/1.1\r\nHost: gw.example:8800\r\n\r\n",
       "HTTP/1.1 302 Redirect\r\nConnection: Keep-Alive\r\nContent-length: 0\r\nLocation: https://gw.example:8443/ADMIN\r\n\r\n"},
      {443, false, "gw.example", "GET /ADMIN HTTP/1.0\r\nHost: gw.example:8800\r\n\r\n",
       "HTTP/1.0 302 Redirect\r\nConnection: close\r\nContent-length: 0\r\nLocation: https://gw.example/ADMIN\r\n\r\n"},
      {8443, false, "2001:db8::1", "GET /Admin HTTP/1.1\r\nHost: [2001:db8::1]:8800\r\n\r\n",
       "HTTP/1.1 302 Redirect\r\nConnection: Keep-Alive\r\nContent-length: 0\r\nLocation: https://[2001:db8::1]:8443/ADMIN\r\n\r\n"},
      // The request's Host header never names the target, whatever it holds.
      {443, false, "gw", "GET /admin HTTP/1.1\r\nHost: evil.example\r\n\r\n",
       "HTTP/1.1 302 Redirect\r\nConnection: Keep-Alive\r\nContent-length: 0\r\nLocation: https://gw/ADMIN\r\n\r\n"},
      {443, false, "gw", "GET /admin HTTP/1.1\r\nHost: gw\rLocation: http://evil\r\n\r\n",
       "HTTP/1.1 302 Redirect\r\nConnection: Keep-Alive\r\nContent-length: 0\r\nLocation: https://gw/ADMIN\r\n\r\n"},
      {8443, true, "gw.example", "GET /?x=1 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 302 Redirect\r\nConnection: Keep-Alive\r\nContent-length: 0\r\nLocation: https://gw.example:8443/\r\n\r\n"},
      // A host name a header could not carry is no host name.
      {8443, true, "gw\"x", "GET /?x=1 HTTP/1.1\r\nHost: gw.example\r\n\r\n",
       "HTTP/1.1 403 Forbidden\r\nConnection: Keep-Alive\r\nContent-Type: text/html\r\nContent-Length: 132\r\n\r\n"
       "<HTML><HEAD><TITLE>\r\nConnection not allowed\r\n</TITLE></HEAD><BODY>\r\nERROR:  SSL must be used to access "
       "this server\r\n</BODY></HTML>\r\n"},
      {8443, false, "gw.example", "GET /PAP HTTP/1.1\r\nHost: gw.example\r\n\r\n", ""},
      {0, true, "gw.example", "GET /admin HTTP/1.1\r\nHost: gw.example\r\n\r\n", kAdminLoginAnswer},
  };
  SetTollan("WebAuth", "No");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    ASSERT_TRUE(IniWriteString(dir_.File("ORLIX.INI"), "ORLIX", "HostName", c.hostName));
    g_Gateway.webSSL.port.store(c.sslPort);
    // Published for each case, after the port and the host name, so that a request sees the three
    // values of its own case together.
    PublishOptions(c.sslRedirect);
    const std::string answer = DriveWebRequest(c.request);
    // An empty expectation means the request went on. It is then not enough that no redirect came:
    // the push handler's own text has to be there as well.
    if (c.answer[0] != '\0') {
      EXPECT_EQ(answer, c.answer);
    } else {
      EXPECT_EQ(answer.find("302 Redirect"), std::string::npos) << answer;
      EXPECT_NE(answer.find("badmessage-response"), std::string::npos) << answer;
    }
  }
}

TEST_F(RequestProcessor, SslRedirectWithoutAHostNameNamesTheAddressTheConnectionCameTo) {
  g_Gateway.serverCertificate.store(true);
  g_Gateway.webSSL.port.store(8443);
  SetTollan("WebAuth", "No");
  // A real TCP connection and not the socket pair behind DriveWebRequest: the redirect has to take
  // the address from the server's end of the connection, and a pair has none.
  const int listener = ListenOnLoopbackV4(1);
  ASSERT_GE(listener, 0);
  const int client = ConnectFromLoopback("127.0.0.1", BoundPort(listener));
  ASSERT_GE(client, 0);
  std::string peer;
  const int server = AcceptWithin(listener, 5000, &peer);
  ASSERT_GE(server, 0);
  // Calls the processor directly on this thread, without the door, so the test fills in by hand
  // the socket and the peer address that the request steps read.
  WebConnection connection;
  connection.socket = server;
  connection.peerAddress = peer;
  UrlSubmission submission;
  SetSubmissionRequest(submission, "GET /ADMIN HTTP/1.1\r\nHost: evil.example:8800\r\n\r\n");
  submission.peerAddress = peer;
  ProcessWebRequest(connection, submission);
  // Closing the server's end before reading lets the loop below finish: recv returns the buffered
  // answer first and then 0. Left open, it would block the one thread there is.
  close(server);
  close(listener);
  std::string answer;
  char buffer[1024];
  for (ssize_t n; (n = recv(client, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(client);
  // The name comes from the connection and the port from the SSL setting. Neither the Host
  // header's name nor its port 8800 may appear.
  EXPECT_NE(answer.find("\r\nLocation: https://127.0.0.1:8443/ADMIN\r\n"), std::string::npos) << answer;
}

// ---- Login -----------------------------------------------------------------------------

TEST_F(RequestProcessor, AuthenticationTable) {
  // Four accounts for four rules: alice has no limits, bob may not use the web, carol is bound to
  // addresses no case comes from, and dave is bound to a range that includes the peer used here.
  AddAccount({"alice", "Secret1", 0, "", ""});
  AddAccount({"bob", "pw", 1, "", ""});
  AddAccount({"carol", "pw", 0, "10.9.9.*", ""});
  AddAccount({"dave", "pw", 0, "127.0.0.*", "+4400,+4411"});
  struct Case {
    const char* name;
    std::string credentials;  // header lines, or a query starting with '?'
    const char* peer;
    bool passes;
    const char* submitUser;
    bool challenge;  // WWW-Authenticate on a failure
    bool delayed;
    const char* forcedSender;
  };
  const Case cases[] = {
      {"account", BasicHeader("alice", "Secret1"), "127.0.0.2", true, "alice", false, false, ""},
      {"name in any letter case", BasicHeader("ALICE", "Secret1"), "127.0.0.2", true, "ALICE", false, false, ""},
      {"password in another letter case", BasicHeader("alice", "secret1"), "127.0.0.2", false, "", true, true, ""},
      {"URL credentials", "?User=alice&Password=Secret1", "127.0.0.2", true, "alice", false, false, ""},
      {"wrong password", BasicHeader("alice", "wrong"), "127.0.0.2", false, "", true, true, ""},
      {"wrong URL password: no challenge", "?User=alice&Password=wrong", "127.0.0.2", false, "", false, true, ""},
      {"no credentials", "", "127.0.0.2", false, "", true, false, ""},
      {"unknown account", BasicHeader("ghost", "pw"), "127.0.0.2", false, "", true, true, ""},
      {"web login disabled", BasicHeader("bob", "pw"), "127.0.0.2", false, "", true, true, ""},
      {"address not allowed for the account", BasicHeader("carol", "pw"), "127.0.0.2", false, "", true, true, ""},
      {"address allowed, forced sender", BasicHeader("dave", "pw"), "127.0.0.2", true, "dave", false, false,
       "+4400,+4411"},
      {"loop-back from 127.0.0.1", BasicHeader("localsystem", "vokt"), "127.0.0.1", true, "localsystem", false, false,
       ""},
      {"loop-back from ::1", "?User=LocalSystem&Password=vokt", "::1", true, "LocalSystem", false, false, ""},
      {"loop-back password in another letter case", "?User=localsystem&Password=VOKT", "::1", false, "", false, true,
       ""},
      {"loop-back IPv4-mapped", BasicHeader("localsystem", "vokt"), "::ffff:127.0.0.1", true, "localsystem", false,
       false, ""},
      {"loop-back from afar", BasicHeader("localsystem", "vokt"), "192.0.2.10", false, "", true, true, ""},
      {"loop-back wrong password", BasicHeader("localsystem", "vokt2"), "127.0.0.1", false, "", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the failures for one peer would add up over the cases, and the wait would be
    // 2000 ms or more where each case expects its first one, 1000.
    ResetFailedLoginTable();
    // Credentials in a query go directly behind /PAP, header lines before the blank line. The
    // leading question mark decides, and an empty string sends none at all.
    const bool inQuery = !c.credentials.empty() && c.credentials[0] == '?';
    const std::string request = std::string("GET /PAP") + (inQuery ? c.credentials : "") + " HTTP/1.1\r\nHost: h\r\n" +
                                (inQuery ? "" : c.credentials) + "\r\n";
    UrlSubmission submission;
    const std::string answer = DriveWebRequest(request, c.peer, &submission);
    if (c.passes) {
      EXPECT_EQ(answer, kPapKeepAlive);
    } else {
      EXPECT_EQ(StatusLine(answer), "HTTP/1.1 401 Authorization Required");
      // The browser's login prompt depends on this header. It is absent when the credentials came
      // in the URL, and present for header credentials and for none.
      EXPECT_EQ(answer.find("WWW-Authenticate: Basic realm=\"Sarvo SMS/MMS Gateway\"\r\n") != std::string::npos,
                c.challenge);
    }
    // The name is kept as the client wrote it, so ALICE stays in capitals although the account is
    // alice. After a failure it is empty, and no later step can take the request for that user's.
    EXPECT_EQ(submission.submitUser, c.submitUser);
    EXPECT_EQ(submission.forcedSender, c.forcedSender);
    // Compares the whole list, so a second wait or a wrong length fails too. A request without
    // credentials is refused with no wait, since nobody has guessed anything.
    EXPECT_EQ(TakeSleeps(), c.delayed ? std::vector<uint32_t>{1000} : std::vector<uint32_t>{});
  }
}

// The site icon browsers ask for on every page: none, and no login asked for it, whatever
// login the page's own request carried.
TEST_F(RequestProcessor, SiteIconIsAnsweredWithoutALogin) {
  // The second round carries a login that does not exist. The answer must be the same, which shows
  // that the icon is dealt with before credentials are looked at.
  for (const std::string& credentials : {std::string(), BasicHeader("admin", "not-an-account")}) {
    EXPECT_EQ(DriveWebRequest("GET /favicon.ico HTTP/1.1\r\nHost: h\r\n" + credentials + "\r\n"),
              "HTTP/1.1 204 No Content\r\nConnection: Keep-Alive\r\nCache-Control: max-age=86400\r\n\r\n");
  }
  // One letter more than the icon's name. A check for the beginning of the path alone would let
  // this through without a login.
  EXPECT_EQ(StatusLine(DriveWebRequest("GET /favicon.icon HTTP/1.1\r\nHost: h\r\n\r\n")),
            "HTTP/1.1 401 Authorization Required")
      << "only the icon itself";
}

// Accounts on a store server that is down: a login that needs them is refused for now with
// a 503 (the client tries again later), never as a failed login, and passes once the server
// is back; the loop-back account needs no store. An outage of a server the settings no
// longer name says nothing of the accounts in files: an unknown name is a failed login.
TEST_F(RequestProcessor, AccountsThatCannotBeReadAnswerTemporarilyUnavailable) {
  PostgresServer* server = PostgresServer::Shared();
  if (server == nullptr) GTEST_SKIP() << "PostgreSQL could not start: " << PostgresServer::Why();
  // The store server is process-wide: whatever this test ends with, the next one finds the
  // stores in files again and the server running.
  struct StoreServerInUse {
    PostgresServer* server;
    // As a destructor this also runs when an ASSERT leaves the test early. The server is started
    // first, then the stores are pointed away from it, and last the databases and connections
    // opened meanwhile are closed.
    ~StoreServerInUse() {
      server->Start();
      SetStoreServerSource(nullptr);
      CloseDatedDatabases();
      CloseServerConnections();
    }
  } inUse{server};
  // An account record cached by an earlier test's login would answer without the store.
  ResetUserStatesForTest();
  const std::string connection = server->NewDatabase();
  ASSERT_FALSE(connection.empty());
  // From here on the settings name the new database, so the account added below is written to the
  // store server and not to a file in the data folder.
  ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "SQL", "Connection", connection.c_str()));
  InstallStoreServerSetting(nullptr);
  AddAccount({"erin", "pw", 0, "", ""});
  const std::string request = "GET /PAP HTTP/1.1\r\nHost: h\r\n" + BasicHeader("erin", "pw") + "\r\n";
  // The same request passes while the server runs, so the 503 that follows can be put down to the
  // stopped server and not to the account.
  EXPECT_EQ(DriveWebRequest(request, "127.0.0.2"), kPapKeepAlive);

  ASSERT_TRUE(server->Stop());
  const std::string refused = DriveWebRequest(request, "127.0.0.2");
  EXPECT_EQ(StatusLine(refused), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(refused.find("Please try again later.  Unable to read the accounts."), std::string::npos) << refused;
  EXPECT_TRUE(TakeSleeps().empty()) << "a store outage is no failed login";
  // Still with the server stopped: the loop-back account is checked against a setting, so an
  // administrator on the machine can get in during an outage.
  EXPECT_EQ(DriveWebRequest("GET /PAP HTTP/1.1\r\nHost: h\r\n" + BasicHeader("localsystem", "vokt") + "\r\n",
                            "127.0.0.1"),
            kPapKeepAlive);

  ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "SQL", "Connection", ""));
  const std::string ghost = DriveWebRequest(
      "GET /PAP HTTP/1.1\r\nHost: h\r\n" + BasicHeader("ghost", "pw") + "\r\n", "127.0.0.2");
  EXPECT_EQ(StatusLine(ghost), "HTTP/1.1 401 Authorization Required");
  // A counted failure with its one second, in contrast to the 503 above that left no wait behind.
  EXPECT_EQ(TakeSleeps(), std::vector<uint32_t>{1000});

  // Names the same database as before, so the account added at the start is there again once the
  // server runs.
  ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "SQL", "Connection", connection.c_str()));
  ASSERT_TRUE(server->Start());
  EXPECT_EQ(DriveWebRequest(request, "127.0.0.2"), kPapKeepAlive);
  EXPECT_TRUE(TakeSleeps().empty());
}

TEST_F(RequestProcessor, AuthenticationFailureAnswerAndSettings) {
  // Kept as one text so that the expected Content-Length comes from its size and the comparison
  // covers the answer to the last byte.
  const std::string body =
      "<HTML>\r\n<HEAD>\r\n<TITLE>Authorization failed</TITLE>\r\n</HEAD>\r\n<BODY>\r\n<PRE>\r\nInvalid username and "
      "password, or your web browser does not support authentication.\r\n</PRE>\r\n</BODY>\r\n</HTML>\r\n";
  EXPECT_EQ(DriveWebRequest("GET /?PhoneNumber=1&Text=x HTTP/1.1\r\nHost: h\r\n\r\n"),
            "HTTP/1.1 401 Authorization Required\r\nConnection: Keep-Alive\r\n"
            "WWW-Authenticate: Basic realm=\"Sarvo SMS/MMS Gateway\"\r\nContent-Type: text/html\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);

  // The realm is [ORLIX] HostName; with the menu off the status is 403.
  ASSERT_TRUE(IniWriteString(dir_.File("ORLIX.INI"), "ORLIX", "HostName", "gw.example"));
  SetTollan("WebMenu", "No");
  // Sent as HTTP/1.0 to cover that side as well: the status line repeats the protocol of the
  // request, and the connection is marked close.
  const std::string refused = DriveWebRequest("GET /x HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusLine(refused), "HTTP/1.0 403 Forbidden");
  EXPECT_NE(refused.find("Connection: close\r\nWWW-Authenticate: Basic realm=\"gw.example\"\r\n"), std::string::npos);

  // WebAuth off: wrong credentials pass, without an account.
  SetTollan("WebAuth", "No");
  UrlSubmission submission;
  EXPECT_EQ(DriveWebRequest("GET /PAP?User=x&Password=y HTTP/1.1\r\n\r\n", "192.0.2.10", &submission),
            kPapKeepAlive);
  // The name in the URL is ignored altogether and not merely left unchecked; nothing may later be
  // booked on an account that did not log in.
  EXPECT_EQ(submission.submitUser, "");
}

TEST_F(RequestProcessor, AuthenticationLoopBackPasswordSetting) {
  struct Case {
    const char* tollan;  // nullptr = not set
    const char* orlix;
    const char* password;
    bool passes;
  };
  // The value in the TOLLAN section goes first, then the one in ORLIX, then the built-in default.
  // Once a nearer value is set, the farther ones no longer pass, as the fourth and the last case
  // show. The third shows that letter case counts.
  const Case cases[] = {
      {nullptr, nullptr, "vokt", true},
      {nullptr, "fromOrlix", "fromOrlix", true},
      {nullptr, "fromOrlix", "fromorlix", false},
      {nullptr, "fromOrlix", "vokt", false},
      {"fromTollan", "fromOrlix", "fromTollan", true},
      {"fromTollan", "fromOrlix", "fromOrlix", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    // A nullptr value removes the key, so a case does not inherit what the one before it wrote.
    ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "TOLLAN", "LocalSystemPassword", c.tollan));
    ASSERT_TRUE(IniWriteString(dir_.File("ORLIX.INI"), "ORLIX", "LocalSystemPassword", c.orlix));
    // Checks the lookup and then a whole request, so a difference between the setting and what the
    // login compares would show.
    EXPECT_EQ(GetLocalSystemPassword() == c.password, c.passes);
    const std::string answer =
        DriveWebRequest("GET /PAP HTTP/1.1\r\n" + BasicHeader("localsystem", c.password) + "\r\n", "127.0.0.1");
    EXPECT_EQ(answer == kPapKeepAlive, c.passes) << answer;
  }
}

TEST_F(RequestProcessor, AuthenticationDelayGrowsPerPeerCapsAndResets) {
  AddAccount({"erin", "pw", 0, "", ""});
  const std::string wrong = "GET /PAP HTTP/1.1\r\n" + BasicHeader("erin", "bad") + "\r\n";
  const std::string good = "GET /PAP HTTP/1.1\r\n" + BasicHeader("erin", "pw") + "\r\n";
  // Each failure adds a second: 1000, 2000, 3000 ms. The hook just notes these, so the loop runs
  // at full speed.
  for (int i = 0; i < 3; ++i) DriveWebRequest(wrong);
  EXPECT_EQ(TakeSleeps(), (std::vector<uint32_t>{1000, 2000, 3000}));
  // Another peer's first failure at the name waits as the name's fourth does; its good login
  // passes at once and leaves the first peer's count.
  DriveWebRequest(wrong, "192.0.2.44");
  EXPECT_EQ(DriveWebRequest(good, "192.0.2.44"), kPapKeepAlive);
  // The fourth failure of this peer but the fifth for the name, since the other peer's guess
  // counted too. The wait follows the larger count, 5000 ms.
  DriveWebRequest(wrong);
  EXPECT_EQ(TakeSleeps(), (std::vector<uint32_t>{4000, 5000}));
  EXPECT_EQ(DriveWebRequest(good), kPapKeepAlive);
  // A good login clears the count of its own peer. The count of the name stays, which is why the
  // next wrong login waits 6000 ms and not 1000.
  EXPECT_EQ(FailedLoginCount("127.0.0.1"), 0u);
  DriveWebRequest(wrong);
  EXPECT_EQ(TakeSleeps(), (std::vector<uint32_t>{6000}));  // the peer's first, the name's sixth
  // Adds 150 failures directly, without a request for each. The name then stands at 156, and the
  // next failure would wait 157 s if the wait had no upper limit; the last check shows it ends at
  // 100 s.
  for (int i = 0; i < 150; ++i) LoginAttempt("127.0.0.1").Failed("erin");
  // Drops the 150 waits just noted, so that the comparison sees the last one alone.
  TakeSleeps();
  DriveWebRequest(wrong);
  EXPECT_EQ(TakeSleeps(), (std::vector<uint32_t>{100000}));
}

namespace {

// Waits of guessers that hold their answers until the test lets them go.
std::atomic<bool> g_holdGuesses{false};

// Takes the place of the wait for guesses under test. The length asked for does not matter: the
// thread sleeps in steps of 1 ms until the flag is cleared.
void HoldGuess(uint32_t) {
  while (g_holdGuesses.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST_F(RequestProcessor, AWrongLoginFarBehindTheNamesAnswersIsShutUnanswered) {
  AddAccount({"erin", "pw", 0, "", ""});
  const std::string wrong = "GET /PAP HTTP/1.1\r\n" + BasicHeader("erin", "bad") + "\r\n";
  const std::string good = "GET /PAP HTTP/1.1\r\n" + BasicHeader("erin", "pw") + "\r\n";
  // Fifteen addresses' guesses wait at once: the name's next wrong answer is due two minutes on.
  SetFailedLoginSleepForTest(HoldGuess);
  // Set before the first thread starts; otherwise an early guess could pass through HoldGuess and
  // be finished before the others arrive.
  g_holdGuesses = true;
  std::vector<std::thread> guesses;
  // One guess from each address, so no single peer has more than one failure and the long wait can
  // come from the name alone. The waits add up: 1 + 2 + ... + 15 = 120 s, the two minutes
  // mentioned above.
  for (int i = 1; i <= 15; ++i) guesses.emplace_back([i] { LoginAttempt("10.9.0." + std::to_string(i)).Failed("erin"); });
  while (FailedLoginNameCount("erin") < 15) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A guess that would wait that long is not held: no answer, the connection shut at once.
  EXPECT_EQ(DriveWebRequest(wrong, "192.0.2.50"), "");
  // The guess that got no answer still counts against its address, and this is what makes the
  // right password from the same address fail next.
  EXPECT_EQ(FailedLoginCount("192.0.2.50"), 1u);
  // Its address's right password is shut the same way and nothing is done; a clean address's
  // login goes on at once.
  EXPECT_EQ(DriveWebRequest(good, "192.0.2.50"), "");
  EXPECT_EQ(DriveWebRequest(good, "198.51.100.9"), kPapKeepAlive);
  // Cleared before the joins, which would otherwise wait for ever. The checks between here and the
  // start of the threads use EXPECT: an ASSERT would leave the test with threads not yet joined,
  // and destroying those ends the program.
  g_holdGuesses = false;
  for (std::thread& guess : guesses) guess.join();
}

namespace {

// The clock the failed-login waits of the many-address test move while they hold their gates,
// and the time each wrong answer went out.
ManualClock& GuessClock() {
  // A static local, made on first use and kept to the end of the program, so the installed pointer
  // stays valid for every thread that asks for the time.
  static ManualClock clock;
  return clock;
}
// Written by many guessing threads under g_sleepLock, and read by the test after all of them are
// joined.
std::vector<int64_t> g_answerTimes;

}  // namespace

TEST_F(RequestProcessor, OneNameGuessedFromFiftyAddressesGetsFewerThanSixtyAnswersAMinute) {
  AddAccount({"erin", "pw", 0, "", ""});
  // Installed before start is taken, since both have to come from the same clock. From here time
  // moves just when a failed login waits.
  InstallClock(&GuessClock());
  g_answerTimes.clear();
  // A lambda without captures. It moves the manual clock by the wait it was asked for and notes
  // the moment the answer would go out, so a minute of guessing takes a fraction of that in real
  // time.
  SetFailedLoginSleepForTest([](uint32_t ms) {
    // A short real pause, so that the other threads get to hand in their guesses while this one is
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    GuessClock().AdvanceMs(ms);
    std::lock_guard<std::mutex> hold(g_sleepLock);
    g_answerTimes.push_back(MonotonicMs());
  });
  const int64_t start = MonotonicMs();
  std::atomic<int> admitted{0};
  std::vector<std::thread> guessers;
  for (int a = 1; a <= 50; ++a) {
    guessers.emplace_back([&admitted, start, a] {
      const std::string peer = "127.0.0." + std::to_string(a);
      // Ends when the manual clock has moved on by 60 s, whichever thread moved it. The counter n
      // makes each guess a different password, and the peer keeps the threads' guesses apart.
      for (int n = 0; MonotonicMs() - start < 60000; ++n) {
        const std::string guess = "GET /PAP HTTP/1.1\r\n" + BasicHeader("erin", peer + "x" + std::to_string(n)) + "\r\n";
        if (DriveWebRequest(guess, peer) == kPapKeepAlive) ++admitted;
      }
    });
  }
  for (std::thread& guesser : guessers) guesser.join();
  // Put back after the joins, when no guesser can ask for the time any more.
  InstallClock(nullptr);
  EXPECT_EQ(admitted.load(), 0);
  const auto inFirstMinute =
      std::count_if(g_answerTimes.begin(), g_answerTimes.end(), [start](int64_t at) { return at - start <= 60000; });
  RecordProperty("answersInTheFirstMinute", static_cast<int>(inFirstMinute));
  // Guards against an empty success: if no wrong login were answered at all, the upper limits
  // below would hold without showing anything.
  EXPECT_GE(inFirstMinute, 1);
  EXPECT_LT(inFirstMinute, 60);
  // The eleventh answer would be due at 55 + 11 = 66 s, after the minute. Fifty addresses gain
  // nothing over one, because the waits are spaced by the name.
  EXPECT_LE(inFirstMinute, 10);  // a second further apart each: 1 + 2 + ... + 10 = 55 s
}

TEST_F(RequestProcessor, AGoodLoginOfAnotherAccountLeavesTheGuessesCounted) {
  AddAccount({"erin", "pw", 0, "", ""});
  AddAccount({"own", "mine", 0, "", ""});
  const std::string wrong = "GET /PAP HTTP/1.1\r\n" + BasicHeader("erin", "bad") + "\r\n";
  const std::string own = "GET /PAP HTTP/1.1\r\n" + BasicHeader("own", "mine") + "\r\n";
  for (int i = 0; i < 3; ++i) {
    DriveWebRequest(wrong);
    // A good login for another account in between, from the same peer. If it cleared the peer's
    // count, alternating the two would keep every wait at one second.
    EXPECT_EQ(DriveWebRequest(own), kPapKeepAlive);
  }
  EXPECT_EQ(TakeSleeps(), (std::vector<uint32_t>{1000, 2000, 3000}));
  // The three failures for erin still stand after three good logins of own. Compare the test of
  // the growing delay, where a good login with the guessed name itself sets this count to 0.
  EXPECT_EQ(FailedLoginCount("127.0.0.1"), 3u);
}

TEST_F(RequestProcessor, PasswordsCompareExactlyUnlessTheSettingSaysOtherwise) {
  AddAccount({"alice", "Secret1", 0, "", ""});
  struct Case {
    const char* ignoreCase;  // [TOLLAN] PasswordsIgnoreCase; nullptr = not set
    const char* user;
    const char* password;
    const char* peer;
    bool passes;
  };
  // Exact comparison is the rule, both without the setting and with No. With Yes the letter case
  // stops counting, for the loop-back account as well, but the characters still have to match:
  // Secret2 does not pass for Secret1.
  const Case cases[] = {
      {nullptr, "alice", "Secret1", "127.0.0.2", true},
      {nullptr, "alice", "SECRET1", "127.0.0.2", false},
      {"No", "alice", "secret1", "127.0.0.2", false},
      {nullptr, "localsystem", "VOKT", "127.0.0.1", false},
      {"Yes", "alice", "SECRET1", "127.0.0.2", true},
      {"Yes", "ALICE", "secret1", "127.0.0.2", true},
      {"Yes", "localsystem", "Vokt", "127.0.0.1", true},
      {"Yes", "alice", "Secret2", "127.0.0.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + ":" + c.password + " " + (c.ignoreCase != nullptr ? c.ignoreCase : "-"));
    // A nullptr removes the key again, which keeps the cases independent of their order.
    ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "TOLLAN", "PasswordsIgnoreCase", c.ignoreCase));
    const std::string answer =
        DriveWebRequest("GET /PAP HTTP/1.1\r\n" + BasicHeader(c.user, c.password) + "\r\n", c.peer);
    EXPECT_EQ(answer == kPapKeepAlive, c.passes) << answer;
  }
}

TEST_F(RequestProcessor, AccountRecordCachedForAMinute) {
  // A manual clock makes the minute exact and costs no time. It lives on this test's stack, so
  // InstallClock(nullptr) has to come before the test ends.
  ManualClock clock;
  InstallClock(&clock);
  AddAccount({"frank", "pw", 0, "", ""});
  // Creates the user's state, from which the cached record is then served.
  ASSERT_NE(AcquireUserState("frank"), nullptr);
  SmsAccountRecord record;
  // Asked for in capitals although stored in small letters: the lookup finds the user without
  // regard to case.
  ASSERT_TRUE(LookUpCachedAccount("FRANK", &record));
  EXPECT_EQ(record.Password(), "pw");

  // Changed in the store: the cached record serves for 59 seconds, then the new one.
  SmsUserFile* users = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&users, 1));
  // The record is replaced by deleting and adding it again in the store, behind the cache's back.
  // The cache is not told, so just its age can bring the new password in.
  ASSERT_TRUE(SMSDeleteUser(users, "frank"));
  SmsAccountRecord changed;
  changed.SetUserName("frank");
  changed.SetPassword("new");
  ASSERT_TRUE(SMSAddUser(users, changed.data()));
  SMSCloseUserFile(users);

  // At 59 s the old record still serves; one more second makes 60, and the lookup reads the store
  // again. The limit lies at 60 s exactly, not after it.
  clock.AdvanceMs(59000);
  ASSERT_TRUE(LookUpCachedAccount("frank", &record));
  EXPECT_EQ(record.Password(), "pw");
  clock.AdvanceMs(1000);
  ASSERT_TRUE(LookUpCachedAccount("frank", &record));
  EXPECT_EQ(record.Password(), "new");
  InstallClock(nullptr);
  // The log line shows that the new password came from a refresh of the cached record.
  EXPECT_NE(ReadDebugLog(dir_).find("Updating cached user info"), std::string::npos);
}

// Decides who counts as being on this machine, which the loop-back login depends on. The usual
// loopback addresses of both families count, also in the mapped form, and so do the host's own
// interface addresses. Another address of the loopback range does not, and an empty or unreadable
// one is simply not local.
TEST_F(RequestProcessor, LocalPeerTable) {
  struct Case {
    std::string address;
    bool local;
  };
  std::vector<Case> cases = {
      {"127.0.0.1", true}, {"::1", true}, {"::ffff:127.0.0.1", true}, {"127.0.0.2", false},
      {"192.0.2.10", false}, {"2001:db8::5", false}, {"", false}, {"not an address", false},
  };
  // One of this host's own interface addresses, when it has one besides loopback.
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) == 0) {
    for (ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
      // An interface may have no address at all, so the pointer is checked before its family is
      // read.
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof(text));
      // One further address is enough. A host that has none still runs the fixed cases.
      if (std::string(text) != "127.0.0.1") {
        cases.push_back({text, true});
        break;
      }
    }
    freeifaddrs(interfaces);
  }
  for (const Case& c : cases) EXPECT_EQ(IsLocalPeer(c.address), c.local) << c.address;
}

// ---- Paths -----------------------------------------------------------------------------

TEST_F(RequestProcessor, AccountPagesRedirectWithoutAccount) {
  SetTollan("WebAuth", "No");
  struct Case {
    const char* path;
    const char* location;
  };
  // The paths are recognised in any letter case, and a query is dropped: /userActivity?x=1 leads
  // to /ADMIN/ACTIVITY. The target has no host part, so the browser stays on the site it asked.
  const Case cases[] = {{"/INBOX", "/ADMIN/INBOX"}, {"/userActivity?x=1", "/ADMIN/ACTIVITY"}, {"/LOGFILE", "/ADMIN/LOGFILES"}};
  for (const Case& c : cases) {
    // On this site, whatever the Host header says.
    EXPECT_EQ(DriveWebRequest(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: evil.example:8800\r\n\r\n"),
              std::string("HTTP/1.1 302 Redirect\r\nConnection: Keep-Alive\r\nContent-length: 0\r\nLocation: ") +
                  c.location + "\r\n\r\n")
        << c.path;
  }
  // With an account the page's handler answers and the connection ends.
  SetTollan("WebAuth", "Yes");
  UrlSubmission submission;
  const std::string answer =
      DriveWebRequest("GET /INBOX HTTP/1.1\r\n" + BasicHeader("localsystem", "vokt") + "\r\n", "127.0.0.1", &submission);
  // The inbox page, or its 404 line where the program folder has no HTML templates.
  EXPECT_TRUE(StatusLine(answer) == "HTTP/1.0 200 OK" || StatusLine(answer) == "HTTP/1.0 404 File Not Found")
      << StatusLine(answer);
  // The connection is given up after the page, although the request was HTTP/1.1 and did not ask
  // for that.
  EXPECT_FALSE(submission.keepAlive);
}

TEST_F(RequestProcessor, StandInHandlersAnswer404) {
  SetTollan("WebAuth", "No");
  // Switched on so that the PHP path is looked at as such; even so, a page that does not exist
  // here gives the 404.
  SetTollan("PHPEnable", "Yes");
  const std::string close11 = "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* path;
    bool keepsConnection;
  };
  const Case cases[] = {{"/INBOUNDSMS/dev", true}, {"/PHP/index.php", true}, {"/DLists?a=1", true},
                        {"/AddrBook", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    UrlSubmission submission;
    const std::string answer =
        DriveWebRequest(std::string("GET ") + c.path + " HTTP/1.1\r\nHost: h\r\n\r\n", "127.0.0.1", &submission);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(submission.keepAlive, c.keepsConnection);
    // handled tells the later steps that an answer has gone out. Left false, the request could go
    // on to the menu or the fall-back page and be answered twice.
    EXPECT_TRUE(submission.handled);
    if (!c.keepsConnection) {
      EXPECT_EQ(answer, close11);
    }
  }
}

TEST_F(RequestProcessor, UnknownRequestPage) {
  SetTollan("WebAuth", "No");
  struct Case {
    const char* webMenu;
    const char* agent;
    const char* status;
  };
  // With the menu off an unknown path gives the same page for everyone, and just the status
  // differs: a browser, told by mozilla anywhere in its User-Agent and in any letter case, gets
  // 200, while a program gets 400 and so notices the mistake.
  const Case cases[] = {
      {"No", "", "400 Bad Request"},
      {"No", "User-Agent: curl/8\r\n", "400 Bad Request"},
      {"No", "User-Agent: xx MOZILLA/5.0\r\n", "200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    SetTollan("WebMenu", c.webMenu);
    EXPECT_EQ(DriveWebRequest(std::string("GET /nothing?a=b HTTP/1.1\r\nHost: h\r\n") + c.agent + "\r\n"),
              UnknownRequestPage(c.status, "Connection: Keep-Alive\r\n"));
  }
  // With the menu on, the menu answers (here without any page: the empty 404).
  SetTollan("WebMenu", "Yes");
  EXPECT_EQ(DriveWebRequest("GET /nothing?a=b HTTP/1.1\r\nHost: h\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(RequestProcessor, RequestFieldsAndUserState) {
  SetTollan("WebAuth", "No");
  UrlSubmission submission;
  // The submission is filled in by the call, so the fields can be read after the answer was sent.
  DriveWebRequest("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\na=b", "127.0.0.1", &submission);
  EXPECT_TRUE(submission.isPost);
  EXPECT_TRUE(submission.http11);
  EXPECT_FALSE(submission.isSsl);
  // No account but separate user queues: the shared "**system**" state.
  ASSERT_NE(submission.userState, nullptr);
  EXPECT_EQ(submission.userState->accountName, "**system**");

  // With separate queues off and no account there is no state at all. userState is then null, and
  // code that uses it has to expect that.
  auto options = std::make_shared<GatewayOptions>(*GatewayOptionsSnapshot());
  options->separateUserQueues = false;
  PublishGatewayOptions(options);
  UrlSubmission without;
  DriveWebRequest("GET /x HTTP/1.1\r\n\r\n", "127.0.0.1", &without);
  EXPECT_EQ(without.userState, nullptr);
  EXPECT_FALSE(without.isPost);

  // EnableKeepAlive off closes even HTTP/1.1.
  PublishOptions(false, false);
  UrlSubmission closed;
  DriveWebRequest("GET /PAP HTTP/1.1\r\n\r\n", "127.0.0.1", &closed);
  // The same request keeps its connection in other tests; here the option alone makes the
  // difference.
  EXPECT_FALSE(closed.keepAlive);
}

TEST_F(RequestProcessor, NoSecretReachesTheDebugLog) {
  AddAccount({"gina", "Sesame4711", 0, "", ""});
  // The right and a wrong password in the URL, two parameter names that hold secrets without being
  // called Password, a login in the header, and the loop-back account.
  const std::string requests[] = {
      "GET /PAP?User=gina&Password=Sesame4711 HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /PAP?User=gina&Password=WrongGuess99 HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /PAP?myPassCode=Hidden0815&localSystem=Hidden0816 HTTP/1.1\r\nHost: h\r\n" + BasicHeader("gina", "Sesame4711") +
          "\r\n",
      "GET /?User=localsystem&Password=vokt&PhoneNumber=1&Data=ZZ HTTP/1.1\r\nHost: h\r\n\r\n",
  };
  for (const std::string& request : requests) DriveWebRequest(request, "127.0.0.1");
  const std::string log = ReadDebugLog(dir_);
  // The user name stays readable in the log, so a failed login can still be traced to its account.
  EXPECT_NE(log.find("Processing request /PAP?User=gina&Password=********"), std::string::npos) << log;
  EXPECT_NE(log.find("myPassCode=********&localSystem=********"), std::string::npos) << log;
  for (const char* secret : {"Sesame4711", "WrongGuess99", "Hidden0815", "Hidden0816", "vokt",
                             "Z2luYTpTZXNhbWU0NzEx"}) {
    // Searches the whole log and not just the request lines, so a secret written by any step of
    // the processing would be found.
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  // The mask itself, for the forms the loop-back and the forms use.
  EXPECT_EQ(MaskSecrets("a=1&localSystem=abc&User=u"), "a=1&localSystem=********&User=u");
  // localsystem is masked as the name of a parameter, not as a value: here it is the user name and
  // stays.
  EXPECT_EQ(MaskSecrets("User=localsystem&x=1"), "User=localsystem&x=1");
}

// ---- SSL connections -------------------------------------------------------------------

class RequestProcessorSsl : public CertificateSuite {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper returns from the helper alone; this wrapper makes it end
    // SetUp too, before the certificate paths are used.
    ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade());
    const TestCertificates& certificates = Certificates();
    // The certificate and key paths have to be in the settings before the TLS module is started
    // below.
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nWebAuth=No\r\nSSLCertificateFile=" +
                                                    certificates.server.certificate + "\r\nSSLKeyFile=" +
                                                    certificates.server.key + "\r\n"));
    std::string error;
    ASSERT_TRUE(StartTlsModuleForTest(certificates.caCertificate, &error)) << error;
    g_Gateway.serverCertificate.store(true);
    // The very state in which SslRedirectTable sends /admin to SSL without sslRedirect. A redirect
    // here would send the browser round in a circle.
    g_Gateway.webSSL.port.store(8443);
  }
  void TearDown() override {
    StopDoorForTest();  // before the TLS module goes: the door may still hold the session
    g_Gateway.webSSL.port.store(0);
    g_Gateway.serverCertificate.store(false);
    StopTlsModuleForTest();
    StopDebugLogForTest();
  }
  TempDir dir_;
};

TEST_F(RequestProcessorSsl, RequestsOverTlsAreServedNotRedirected) {
  const int listener = ListenOnLoopbackV4(4);
  ASSERT_GE(listener, 0);
  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(BoundPort(listener));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&server), sizeof(server)), 0);
  const int accepted = AcceptWithin(listener, 5000, nullptr);
  close(listener);
  ASSERT_GE(accepted, 0);
  DoorTakeAccepted(kSslWebDoorPort, accepted);  // the handshake in the door

  std::string message;
  // The client's half of the handshake runs on this thread while the door does the server's half.
  // The socket therefore has to be handed to the door first, or the client would wait for a
  // partner that is not there.
  void* session = TlsInitSession(client, "127.0.0.1", true, &message);
  ASSERT_NE(session, nullptr) << message;
  const std::string requests =
      "GET /admin HTTP/1.1\r\nHost: gw.example:8443\r\n\r\n";
  ASSERT_EQ(TlsSend(session, requests.data(), static_cast<int>(requests.size())), static_cast<int>(requests.size()));
  std::string answer;
  char block[4096];
  // The session's socket may not block: wait for data between reads (at most 10 s).
  for (int waits = 0; waits < 100;) {
    // The session may already hold decrypted bytes that poll on the socket cannot see, so it is
    // asked first. Just when it has none does the loop wait, and 100 empty waits of 100 ms make up
    // the 10 s.
    if (TlsDataPending(session) == 0) {
      pollfd readable{client, POLLIN, 0};
      if (poll(&readable, 1, 100) == 0) {
        ++waits;
        continue;
      }
    }
    // Cleared before the call, so an EAGAIN left by something earlier is not taken for the result
    // of this read.
    errno = 0;
    const int got = TlsRecv(session, block, sizeof(block));
    // The socket can be readable while the TLS record is not yet complete. This is no end of the
    // answer, so the loop goes back to waiting.
    if (got < 0 && errno == EAGAIN) continue;
    if (got <= 0) break;
    answer.append(block, static_cast<size_t>(got));
  }
  // The session is freed before its socket is closed, since it still refers to that socket.
  TlsFreeSession(session);
  close(client);
  // Over TLS /admin reaches its handler (which ends the connection) instead of a redirect.
  EXPECT_EQ(answer, kAdminLoginAnswer) << ReadDebugLog(dir_);
}

}  // namespace
