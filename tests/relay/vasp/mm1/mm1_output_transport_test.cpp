// test-exports
// How an MM1 route's request reaches the MMS centre: the direct POST against an in-process
// HTTP peer (head lines, the companion device's content type and scrambled PDU, TLS with the
// test CA, connection errors and their texts, credentials kept out of the debug log), the WAP
// gateway path through a recording stand-in for the WSP module (socket kind, identity lines,
// the request head, dial-up and modem handling), and the companion device's presence check.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/http/scramble/body_scramble.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/mime/mime.h"
#include "foundation/state/gateway_state_types.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mm1/mm1_out_transport.h"
#include "relay/vasp/vasp_route_settings.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/test_ports.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_test_module.h"

namespace {

const std::string kPdu("\x8C\x80\x98T1\x00\x8D\x90\x84\xB3payload", 17);
const std::string kConf = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: 3\r\n\r\n" +
                          std::string("\x8C\x81\x00", 3);

std::string AsText(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }


class Mm1OutputTransport : public CertificateSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_));
    UseRelaySettings("");
    worker_.routeName = "handset";
    worker_.settings.protocol = VaspProtocol::kMM1;
    worker_.settings.httpTimeout = 30;
    worker_.connectErrorCount = 3;
    entry_.messageId = "0001.0002@relay.example";
    entry_.recipientList = {"+447700900101/TYPE=PLMN", "+447700900102", "someone@example.org"};
  }
  void TearDown() override {
    InstallMm1WapCallsForTest(nullptr);
    StopTlsModuleForTest();
    PublishRelayOptions(nullptr);
    StopDebugLogForTest();
  }

  // [ORLIX] of ORLIX.INI with the debug dumps on and the extra lines given.
  void UseRelaySettings(const std::string& lines) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nDebug=Yes\r\nDebugFull=Yes\r\n" + lines));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  // The companion device's address as the device interface records it.
  void UseDevice(const std::string& name, const std::string& hostPort) {
    char folder[kQuillonPathSize];
    GetPrivateDataDirectory(folder);
    const std::string path = std::string(folder) + "DEVICES.INI";
    ASSERT_TRUE(WriteTextFile(path, "[Devices]\r\n" + name + "=" + hostPort + "\r\n"));
    IniDropCache(path);
  }

  Mm1Carriage Carry(const std::string& server, size_t first = 0, size_t end = 3) {
    worker_.settings.server = server;
    VaspBatch batch;
    batch.server = server;
    batch.first = first;
    batch.end = end;
    return CarryMm1Request(worker_, entry_, batch, kPdu);
  }

  TempDir dir_;
  VaspWorkerState worker_;
  VaspQueuedFile entry_;
};

// ---- Direct path ---------------------------------------------------------------------------------

TEST_F(Mm1OutputTransport, DirectHeadCarriesTheRouteHeadersInOrderAndNoCredentialsReachTheLog) {
  ScriptedHttpPeer peer({HttpAnswer(200, std::string("\x8C\x81", 2), "Content-Type: application/vnd.wap.mms-message\r\n")});
  ASSERT_TRUE(peer.ok());
  VaspRouteSettings& s = worker_.settings;
  s.userName = "acct";
  s.password = "s3cret-pw";
  s.useCustomRecipHeaders = true;
  s.senderOverride = "+447700900999";
  s.sarvosmsModemMmsUrl = "http://mmsc.operator/mms";
  s.sarvosmsModemMmsProxy = "10.1.1.1:8080";
  s.extraHeader = "X-One: 1\r\nX-Two: 2";

  // Two of the three recipients form the batch; the message ID follows their lines.
  const Mm1Carriage carriage = Carry(peer.HostPort() + "/mm1/send", 0, 2);
  ASSERT_TRUE(carriage.connected);
  ASSERT_TRUE(carriage.answer.received);
  EXPECT_EQ(carriage.answer.path, Mm1Path::kDirect);
  EXPECT_EQ(carriage.answer.requestLength, kPdu.size());
  EXPECT_EQ(AsText(carriage.answer.bytes).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(worker_.connectErrorCount, 0u);
  EXPECT_EQ(entry_.lastErrorText, "");

  const std::vector<ScriptedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string credentials = Base64EncodeString("acct:s3cret-pw");
  EXPECT_EQ(requests[0].HeaderBlock(),
            "POST /mm1/send HTTP/1.1\r\n"
            "Authorization: Basic " + credentials + "\r\n"
            "Host: " + peer.HostPort() + "\r\n"
            "Content-Length: 17\r\n"
            "Content-Type: application/vnd.wap.mms-message\r\n"
            "Accept: application/vnd.wap.mms-message, */*\r\n"
            "X-MMS-RCPT-TO: +447700900101\r\n"
            "X-MMS-RCPT-TO: +447700900102\r\n"
            "X-MMS-Message-ID: 0001.0002@relay.example\r\n"
            "User-Agent: iPhoneOS/4.2.1 (8C148)\r\n"
            "x-wap-profile: http://www.apple.com/mms/uaprof.rdf\r\n"
            "X-SarvoSMS-MMSURL: http://mmsc.operator/mms\r\n"
            "X-SarvoSMS-MMSProxy: 10.1.1.1:8080\r\n"
            "X-SarvoSMS-SenderOverride: +447700900999\r\n"
            "X-One: 1\r\nX-Two: 2\r\n"
            "\r\n");
  EXPECT_EQ(requests[0].Body(), kPdu);

  // The head and the full dump were logged, never the credentials.
  const std::string log = ReadDebugLog(dir_);
  EXPECT_NE(log.find("X-MMS-Message-ID: 0001.0002@relay.example"), std::string::npos) << log;
  EXPECT_NE(log.find("Authorization: "), std::string::npos);
  EXPECT_EQ(log.find(credentials), std::string::npos);
  EXPECT_EQ(log.find(credentials.substr(0, 8)), std::string::npos);
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(Mm1OutputTransport, DirectRequestLineIsThePathAfterTheHostAndValuesCannotAddLines) {
  ScriptedHttpPeer peer([](const ScriptedRequest&) { return HttpAnswer(200); });
  ASSERT_TRUE(peer.ok());
  UseRelaySettings("HeaderUserAgent=Relay/1.0\r\nHeaderProfile=\r\n");
  struct Row {
    std::string suffix;
    std::string target;
  } rows[] = {{"", "/"}, {"/", "/"}, {"\\mm1\\in", "/mm1\\in"}, {"/a/b?x=1", "/a/b?x=1"}};
  for (const Row& row : rows) Carry(peer.HostPort() + row.suffix);
  const std::vector<ScriptedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), std::size(rows));
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].RequestLine(), "POST " + rows[i].target + " HTTP/1.1") << rows[i].suffix;
    EXPECT_EQ(requests[i].Header("User-Agent"), "Relay/1.0");
    bool profile = true;
    requests[i].Header("x-wap-profile", &profile);
    EXPECT_FALSE(profile) << "a profile set empty is not sent";
    EXPECT_EQ(requests[i].Header("X-MMS-RCPT-TO"), "") << "recipient lines only when the route asks";
  }

  // A recipient or override with a line break in it stays on its own line.
  worker_.settings.useCustomRecipHeaders = true;
  worker_.settings.senderOverride = "+44\r\nX-Evil: 1";
  entry_.recipientList = {"+447700900101\r\nX-Injected: yes"};
  Carry(peer.HostPort(), 0, 1);
  ASSERT_TRUE(peer.WaitForRequests(std::size(rows) + 1, 10000));
  const ScriptedRequest last = peer.Requests().back();
  EXPECT_EQ(last.Header("X-MMS-RCPT-TO"), "+447700900101X-Injected: yes");
  EXPECT_EQ(last.Header("X-SarvoSMS-SenderOverride"), "+44X-Evil: 1");
  bool injected = true;
  last.Header("X-Injected", &injected);
  EXPECT_FALSE(injected);
}

TEST_F(Mm1OutputTransport, CompanionDeviceGetsItsContentTypeAndOnlyThePduScrambled) {
  ScriptedHttpPeer peer({HttpAnswer(200)});
  ASSERT_TRUE(peer.ok());
  UseDevice("phone1", peer.HostPort());
  const Mm1Carriage carriage = Carry("SarvoSMSModem_phone1");
  ASSERT_TRUE(carriage.connected) << entry_.lastErrorText;
  EXPECT_TRUE(carriage.companion);
  const std::vector<ScriptedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].RequestLine(), "POST / HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Content-Type"), kMm1CompanionContentType);
  EXPECT_EQ(requests[0].Header("Host"), "SarvoSMSModem_phone1");
  std::string body = requests[0].Body();
  ASSERT_EQ(body.size(), kPdu.size());
  EXPECT_NE(body, kPdu);
  UnscrambleRequestBody(body.data(), 0, body.size(), "SarvoSMSModem_phone1", "iPhoneOS/4.2.1 (8C148)");
  EXPECT_EQ(body, kPdu);
}

TEST_F(Mm1OutputTransport, ConnectionFailuresCountAndSayWhy) {
  PortReservation closedPort;  // held, not listening: refused
  const uint16_t closed = closedPort.port();
  struct Row {
    std::string server;
    bool tls;
    std::string text;
  } rows[] = {
      {"127.0.0.1:" + std::to_string(closed) + "/mm1", false,
       "MM1 - unable to connect to server 127.0.0.1:" + std::to_string(closed)},
      // A device without a DEVICES.INI entry or host of its name.
      {"sarvosmsmodem_", false, "MM1 - unable to connect to server sarvosmsmodem_"},
  };
  unsigned errors = worker_.connectErrorCount;
  for (const Row& row : rows) {
    worker_.settings.useTls = row.tls;
    const Mm1Carriage carriage = Carry(row.server);
    EXPECT_FALSE(carriage.connected) << row.server;
    EXPECT_FALSE(carriage.answer.received);
    EXPECT_EQ(entry_.lastErrorText, row.text);
    EXPECT_EQ(worker_.connectErrorCount, ++errors);
  }
  EXPECT_NE(ReadDebugLog(dir_).find(rows[0].text), std::string::npos);

  // TLS asked for but not usable: nothing is sent in plain text.
  ScriptedHttpPeer peer({HttpAnswer(200)});
  ASSERT_TRUE(peer.ok());
  worker_.settings.useTls = true;
  const Mm1Carriage carriage = Carry(peer.HostPort() + "/mm1");
  EXPECT_FALSE(carriage.connected);
  EXPECT_EQ(entry_.lastErrorText, "MM1 - unable to negotiate SSL/TLS connection with server " + peer.HostPort());
  EXPECT_EQ(worker_.connectErrorCount, errors + 1);
  EXPECT_TRUE(peer.Requests().empty());
}

// A one-connection HTTPS peer: the test CA's certificate, one request read, one answer.
class TlsSink {
 public:
  explicit TlsSink(std::string answer) : answer_(std::move(answer)) {
    listener_ = ListenOnLoopbackV4(1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TlsSink() {
    Wait();
    close(listener_);
  }
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return BoundPort(listener_); }
  std::string request;
  std::string acceptMessage;

 private:
  void Serve() {
    std::string peerText;
    const int client = AcceptWithin(listener_, 20000, &peerText);
    if (client < 0) return;
    std::string message;
    void* session = TlsAcceptSession(client, &message);
    acceptMessage = message;
    if (session != nullptr) {
      char buffer[4096];
      for (;;) {
        const size_t end = request.find("\r\n\r\n");
        if (end != std::string::npos) {
          const size_t length = request.find("Content-Length: ");
          const size_t want = length == std::string::npos ? 0 : std::stoul(request.substr(length + 16));
          if (request.size() >= end + 4 + want) break;
        }
        const int n = TlsRecv(session, buffer, sizeof(buffer));
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      TlsSend(session, answer_.data(), static_cast<int>(answer_.size()));
      TlsFreeSession(session);
    }
    close(client);
  }
  std::string answer_;
  int listener_ = -1;
  std::thread thread_;
};

TEST_F(Mm1OutputTransport, HttpsServerIsReachedOverTlsWithTheTestCa) {
  ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade());
  const TestCertificates& certificates = Certificates();
  // The server side's certificate where the TLS module looks for it by default.
  char folder[kQuillonPathSize];
  GetPrivateDataDirectory(folder);
  const std::string ssl = std::string(folder) + "SSL/";
  mkdir(ssl.c_str(), 0700);
  ASSERT_TRUE(WriteTextFile(ssl + "server.crt", ReadTextFile(certificates.server.certificate)));
  ASSERT_TRUE(WriteTextFile(ssl + "server.key", ReadTextFile(certificates.server.key)));
  std::string error;
  ASSERT_TRUE(StartTlsModuleForTest(certificates.caCertificate, &error)) << error;
  TlsSink sink(kConf);
  worker_.settings.useTls = true;
  worker_.settings.sslVerifyServer = true;
  const Mm1Carriage carriage = Carry("127.0.0.1:" + std::to_string(sink.port()) + "/mms");
  sink.Wait();
  EXPECT_TRUE(carriage.connected) << entry_.lastErrorText << " / " << sink.acceptMessage;
  EXPECT_EQ(AsText(carriage.answer.bytes), kConf);
  EXPECT_EQ(sink.request.substr(0, 20), "POST /mms HTTP/1.1\r\n");
  EXPECT_NE(ReadDebugLog(dir_).find("SSL OK"), std::string::npos);
}

// ---- WAP gateway path -----------------------------------------------------------------------------

// What the stand-in for the WSP module saw, and what it answers.
struct WapRecord {
  std::vector<std::string> calls;  // in order: "dial dial1", "hangup dial1", "allocate m", "release 7", ...
  int socketType = 0;
  std::string headerLines;
  std::string request;
  std::string gateway;
  int dialResult = 0;
  bool connectResult = true;
  uintptr_t nextHandle = 7;
  int requested = 0;
  std::string answer = kConf;
};
WapRecord* g_wap = nullptr;

int FakeDial(const char* profile, const char*, const char*, const char*, const char*) {
  g_wap->calls.push_back(std::string("dial ") + profile);
  return g_wap->dialResult;
}
void FakeHangUp(const char* profile) { g_wap->calls.push_back(std::string("hangup ") + profile); }
unsigned FakeErrorString(unsigned code, char* text, unsigned size) {
  return static_cast<unsigned>(snprintf(text, size, "Access denied (%u)", code));
}
int FakeConnect(int* socket, const char* gateway, const char* headerLines, void*, const char*) {
  socklen_t length = sizeof(g_wap->socketType);
  getsockopt(*socket, SOL_SOCKET, SO_TYPE, &g_wap->socketType, &length);
  g_wap->calls.push_back("connect");
  g_wap->gateway = gateway;
  g_wap->headerLines = headerLines;
  return g_wap->connectResult ? 1 : 0;
}
int FakeRequest(int*, const char*, void*, const char* request, unsigned length, char** response,
                unsigned* responseLength, const char*) {
  g_wap->calls.push_back("request");
  g_wap->request.assign(request, length);
  *response = static_cast<char*>(malloc(g_wap->answer.size()));
  memcpy(*response, g_wap->answer.data(), g_wap->answer.size());
  *responseLength = static_cast<unsigned>(g_wap->answer.size());
  return 1;
}
void FakeDisconnect(int*, const char*, void*, const char*) { g_wap->calls.push_back("disconnect"); }
uintptr_t FakeAllocate(const char* modem, unsigned seconds, const volatile int* stop) {
  EXPECT_EQ(seconds, 60u);
  EXPECT_NE(stop, nullptr);
  g_wap->calls.push_back(std::string("allocate ") + modem);
  return g_wap->nextHandle;
}
int FakeRequested(uintptr_t) { return g_wap->requested; }
void FakeRelease(uintptr_t handle) { g_wap->calls.push_back("release " + std::to_string(handle)); }
void FakeFree(char* block) { free(block); }

class Mm1OutputWap : public Mm1OutputTransport {
 protected:
  void SetUp() override {
    Mm1OutputTransport::SetUp();
    g_wap = &record_;
    calls_.rasDial = FakeDial;
    calls_.rasHangUp = FakeHangUp;
    calls_.rasErrorString = FakeErrorString;
    calls_.connect = FakeConnect;
    calls_.request = FakeRequest;
    calls_.disconnect = FakeDisconnect;
    calls_.modemAllocate = FakeAllocate;
    calls_.modemRequested = FakeRequested;
    calls_.modemRelease = FakeRelease;
    calls_.freeResponse = FakeFree;
    InstallMm1WapCallsForTest(&calls_);
  }
  void TearDown() override {
    Mm1OutputTransport::TearDown();
    g_wap = nullptr;
  }
  WapRecord record_;
  Mm1WapCalls calls_;
};

TEST_F(Mm1OutputWap, GatewayKindChoosesSocketAndIdentityAndTheHeadNamesTheAbsoluteUrl) {
  worker_.settings.userName = "acct";
  worker_.settings.password = "pw";
  worker_.settings.senderOverride = "+447700900999";
  struct Row {
    std::string gateway;
    int socketType;
    std::string identity;
  } rows[] = {
      {"10.0.0.1", SOCK_DGRAM,
       "User-Agent: SonyEricssonW800i/R1L\r\nx-wap-profile: http://wap.sonyericsson.com/UAprof/W800iR101.xml\r\n"},
      {"127.0.0.1:8080", SOCK_STREAM,
       "User-Agent: iPhoneOS/4.2.1 (8C148)\r\nx-wap-profile: http://www.apple.com/mms/uaprof.rdf\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.gateway);
    record_ = WapRecord();
    worker_.settings.wapGatewayIp = row.gateway;
    const Mm1Carriage carriage = Carry("mmsc.example:81/mms");
    ASSERT_TRUE(carriage.connected);
    EXPECT_EQ(carriage.answer.path, Mm1Path::kWap);
    EXPECT_EQ(AsText(carriage.answer.bytes), kConf);
    EXPECT_EQ(record_.socketType, row.socketType);
    EXPECT_EQ(record_.gateway, row.gateway);
    EXPECT_EQ(record_.headerLines, row.identity);
    EXPECT_EQ(record_.calls, (std::vector<std::string>{"connect", "request", "disconnect"}));
    EXPECT_EQ(record_.request, "POST http://mmsc.example:81/mms HTTP/1.1\r\n"
                               "Authorization: Basic " + Base64EncodeString("acct:pw") + "\r\n"
                               "Content-Length: 17\r\n"
                               "Content-Type: application/vnd.wap.mms-message\r\n"
                               "Accept: application/vnd.wap.mms-message\r\n"
                               "Cache-Control: No-Cache\r\n"
                               "Host: mmsc.example:81\r\n" + row.identity +
                               "X-SarvoSMS-SenderOverride: +447700900999\r\n"
                               "\r\n" + kPdu);
    EXPECT_EQ(carriage.answer.requestLength, record_.request.size());
    EXPECT_EQ(worker_.connectErrorCount, 0u);
  }
  EXPECT_EQ(ReadDebugLog(dir_).find(Base64EncodeString("acct:pw")), std::string::npos);

  // No session with the gateway: a connection error naming it.
  record_ = WapRecord();
  record_.connectResult = false;
  worker_.settings.wapGatewayIp = "10.0.0.1";
  EXPECT_FALSE(Carry("mmsc.example/mms").connected);
  EXPECT_EQ(entry_.lastErrorText, "MM1 - unable to connect to WAP Gateway 10.0.0.1");
  EXPECT_EQ(worker_.connectErrorCount, 1u);
}

TEST_F(Mm1OutputWap, WithoutTheModuleTheGatewayIsDisregarded) {
  ScriptedHttpPeer peer({HttpAnswer(200)});
  ASSERT_TRUE(peer.ok());
  const Mm1WapCalls unbound;  // what an absent module gives
  InstallMm1WapCallsForTest(&unbound);
  worker_.settings.wapGatewayIp = "10.0.0.1";
  const Mm1Carriage carriage = Carry(peer.HostPort() + "/mm1");
  EXPECT_EQ(carriage.answer.path, Mm1Path::kDirect);
  EXPECT_TRUE(carriage.answer.received);
  EXPECT_EQ(peer.Requests().size(), 1u);
}

TEST_F(Mm1OutputWap, DialResultsGiveTheirTexts) {
  worker_.settings.wapGatewayIp = "10.0.0.1";
  worker_.settings.dialUpProfile = "dial1";
  struct Row {
    int result;
    bool connected;
    std::string text;
  } rows[] = {
      {0, true, ""},
      {1, false, "Unable to connect to WAP Gateway"},
      {691, false, "Network connection failed -- RAS Error 691 -- Access denied (691)"},
      {2, false, "Network connection failed"},
      {800, false, "Network connection failed"},
  };
  for (const Row& row : rows) {
    record_ = WapRecord();
    record_.dialResult = row.result;
    entry_.lastErrorText.clear();
    worker_.dialUpEntry.clear();
    EXPECT_EQ(Carry("mmsc.example/mms").connected, row.connected) << row.result;
    EXPECT_EQ(entry_.lastErrorText, row.text);
    EXPECT_EQ(record_.calls.front(), "dial dial1");
    // Without UseModem no modem is asked for; a failed dial opens no session.
    EXPECT_EQ(record_.calls.size(), row.connected ? 4u : 1u) << row.result;
    EXPECT_EQ(worker_.dialUpEntry, row.connected ? "dial1" : "");
  }
}

TEST_F(Mm1OutputWap, ModemIsKeptAcrossBatchesAndChangedWhenTheRouteNamesAnother) {
  VaspRouteSettings& s = worker_.settings;
  s.wapGatewayIp = "127.0.0.1:8080";
  s.dialUpProfile = "dial1";
  s.useModem = "modemA";
  ASSERT_TRUE(Carry("mmsc.example/mms").connected);
  ASSERT_TRUE(Carry("mmsc.example/mms").connected);
  EXPECT_EQ(record_.calls, (std::vector<std::string>{"allocate modemA", "dial dial1", "connect", "request",
                                                     "disconnect", "dial dial1", "connect", "request", "disconnect"}));
  EXPECT_EQ(worker_.modemHandle, 7u);
  EXPECT_EQ(worker_.modemName, "modemA");

  // Another modem: the connected profile is hung up and the old modem released first.
  record_.calls.clear();
  record_.nextHandle = 9;
  s.useModem = "modemB";
  ASSERT_TRUE(Carry("mmsc.example/mms").connected);
  EXPECT_EQ(record_.calls, (std::vector<std::string>{"hangup dial1", "release 7", "allocate modemB", "dial dial1",
                                                     "connect", "request", "disconnect"}));
  const std::string log = ReadDebugLog(dir_);
  EXPECT_NE(log.find("Before WSPRasHangUp (#1) - dial1"), std::string::npos);
  EXPECT_NE(log.find("After ModemRelease - modemA"), std::string::npos);
  EXPECT_NE(log.find("After ModemAllocate - modemB - OK"), std::string::npos);

  // Another user asks for the modem while the worker idles: it is given back.
  EXPECT_TRUE(Mm1ModemMayBeKept(worker_));
  record_.requested = 1;
  EXPECT_FALSE(Mm1ModemMayBeKept(worker_));
  record_.calls.clear();
  GiveBackMm1Modem(worker_, "#3");
  EXPECT_EQ(record_.calls, (std::vector<std::string>{"hangup dial1", "release 9"}));
  EXPECT_EQ(worker_.modemHandle, 0u);
  EXPECT_EQ(worker_.dialUpEntry, "");
  EXPECT_TRUE(Mm1ModemMayBeKept(worker_));

  // The modem refused: no dial, no socket, "Modem Busy".
  record_.calls.clear();
  record_.nextHandle = 0;
  const unsigned errors = worker_.connectErrorCount;
  EXPECT_FALSE(Carry("mmsc.example/mms").connected);
  EXPECT_EQ(entry_.lastErrorText, "Modem Busy - modemB");
  EXPECT_EQ(record_.calls, (std::vector<std::string>{"allocate modemB"}));
  EXPECT_EQ(worker_.connectErrorCount, errors + 1);

  // The worker's end gives everything back.
  record_.nextHandle = 11;
  ASSERT_TRUE(Carry("mmsc.example/mms").connected);
  record_.calls.clear();
  ReleaseMm1Modem(worker_);
  EXPECT_EQ(record_.calls, (std::vector<std::string>{"hangup dial1", "release 11"}));
}

// ---- Companion device check -------------------------------------------------------------------------

TEST_F(Mm1OutputTransport, CompanionDeviceIsFoundOnlyWhenItGivesNameAndId) {
  struct Row {
    std::string headers;
    bool found;
  } rows[] = {
      {"X-SarvoSMS-DeviceName: Pixel\r\nX-SarvoSMS-DeviceID: +447700900555\r\n", true},
      {"X-SarvoSMS-DeviceName: Pixel\r\n", false},
      {"X-SarvoSMS-DeviceName: Pixel\r\nX-SarvoSMS-DeviceID:\r\n", false},
  };
  for (const Row& row : rows) {
    ScriptedHttpPeer peer({HttpAnswer(200, "", row.headers, "HTTP/1.0")});
    ASSERT_TRUE(peer.ok());
    UseDevice("phone1", peer.HostPort());
    EXPECT_EQ(InitModemDevice("phone1"), row.found) << row.headers;
    ASSERT_TRUE(peer.WaitForRequests(1, 10000));
    EXPECT_EQ(peer.Requests()[0].HeaderBlock(), "GET /init HTTP/1.0\r\n\r\n");
  }
  PortReservation closed;
  EXPECT_FALSE(InitModemDevice("127.0.0.1:" + std::to_string(closed.port())));
}

}  // namespace
