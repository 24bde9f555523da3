// test-labels: peers
// The worker's MM7 branch against outside peers: the MM7 sink (python3) answers each batch as
// a provider would (accepted with a MessageID, retry, one recipient only, refused with a
// text, a server error, HTTP/1.0), and the request it recorded is read back with python3's
// e-mail parser and XML reader; Apache's mod_auth_digest checks the Digest answer to its own
// challenge.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/mm7/mm7_exchange.h"
#include "relay/vasp/vasp_http_auth.h"
#include "relay/vasp/vasp_route_settings.h"
#include "relay/vasp/vasp_worker_state.h"
#include "tests/relay/vasp/recording_sink.h"
#include "tests/relay/vasp/relay_test_settings.h"
#include "tests/relay/vasp/vasp_entry_builders.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/mms_octets.h"
#include "tests/support/no_bridge_folder.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_test_module.h"
#include "tests/support/test_support.h"

namespace {

// The MM7 sink, started once for the program.
struct Mm7Sink : RecordingSink {
  TestCertificates certificates;
  unsigned short tlsPort = 0;  // the same sink over TLS (the test CA's certificate for 127.0.0.1)
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// An m-send-req from +447700900001 to +447700900101 with a delivery report asked, subject
// "Hello", one text part.
MmsOctets SendReq() { return TextSendReq("+447700900101", "Hello", "Hello world"); }

class Mm7Client : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sink_ = new Mm7Sink;
    ASSERT_TRUE(MakeTestCertificates(sink_->dir.path(), &sink_->certificates)) << sink_->certificates.error;
    const std::string tlsPortFile = sink_->dir.File("tlsport");
    ASSERT_TRUE(sink_->Start("mm7-sink.py", {"--tls-cert", sink_->certificates.server.certificate, "--tls-key",
                                             sink_->certificates.server.key, "--tls-port-file", tlsPortFile}))
        << "the MM7 sink did not start";
    sink_->tlsPort = static_cast<unsigned short>(std::stoi(ReadTextFile(tlsPortFile)));
  }
  static void TearDownTestSuite() {
    if (sink_ != nullptr) sink_->Stop();
    delete sink_;
    sink_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(sink_, nullptr);
    ASSERT_TRUE(UseDataFolder(dir_));
    ASSERT_TRUE(LoadRelayTestSettings(dir_.File("ORLIX.INI")));
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
    ResetMM7TrackingMonthForTest();
  }
  void TearDown() override {
    CloseActivityLog();
    DrainMmsAccountingKeepAlive();
    PublishRelayOptions(nullptr);
  }

  // The route's VASP.INI, loaded into the worker as the frame does.
  void Route(const std::string& name, const std::string& server, const std::string& extra = "") {
    ASSERT_TRUE(WriteVaspRouteIni(name, "Protocol=MM7\r\nServer=" + server + "\r\nMaxRecips=100\r\n" + extra));
    worker_.routeName = name;
    worker_.settings = ReadVaspRouteSettings(name);
  }
  void SinkRoute(const std::string& extra = "") {
    Route("sink", "http://127.0.0.1:" + std::to_string(sink_->port) + "/mm7/in", extra);
  }

  void Script(const std::string& json) { ASSERT_TRUE(sink_->Script(json)); }
  unsigned SinkCount() const { return sink_->Count(); }

  // An entry with the message and recipients, as the frame hands it to the branch.
  void Entry(const std::vector<std::string>& recipients) {
    FillVaspEntry(&entry_, recipients, SendReq(), "/TYPE=VASP:sink");
    entry_.messageType = kMmsTypeSendReq;
    entry_.headerRecipientList = {"TO:+447700900101"};
  }

  void Send() {
    VaspBatch batch = WholeVaspBatch(worker_, entry_);
    SendVaspBatchMM7(worker_, entry_, batch);
  }

  std::string Recipients() const { return RecipientsSection(entry_); }

  // The recorded request as a provider's own readers see it (python3's e-mail parser and
  // xml.etree).
  std::vector<std::string> Recorded(unsigned number) const {
    int status = -1;
    const std::string text = RunAndCapture(
        {"/usr/bin/python3", SourceDir() + "/tests/peers/mm7-request-summary.py", sink_->Record(number)}, &status);
    EXPECT_EQ(status, 0) << text;
    return Lines(text);
  }

  static Mm7Sink* sink_;
  TempDir dir_;
  VaspWorkerState worker_;
  VaspQueuedFile entry_;
};
Mm7Sink* Mm7Client::sink_ = nullptr;

TEST_F(Mm7Client, SinkAnswersSettleTheBatchAsAProviderMeansThem) {
  SinkRoute();
  struct Row {
    const char* name;
    std::string script;
    bool delivered;             // the recipients left the entry
    std::string lastErrorText;  // after the batch
    unsigned sendErrors;
    bool connectionKept;
  } rows[] = {
      {"accepted", R"([{"status":"1000","messageid":"sink-abc"}])", true, "", 0, true},
      {"retry", R"([{"status":"2001"}])", false, "MM7 Retry Pending - MM7 returned StatusCode=2001", 1, true},
      {"refused", R"([{"status":"4004","text":"Address Error","messageid":""}])", true, "", 0, true},
      {"server error", R"([{"http":500}])", false, "MM7 - got unknown response - HTTP status - 500 Scripted", 1, true},
      {"HTTP/1.0", R"([{"status":"1000","http10":true}])", true, "", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Script(row.script);
    Entry({"+447700900101", "+447700900102"});
    worker_.sendErrorCount = 0;
    const unsigned before = SinkCount();
    Send();
    EXPECT_EQ(SinkCount(), before + 1);
    EXPECT_EQ(Recipients().empty(), row.delivered) << Recipients();
    EXPECT_EQ(entry_.lastErrorText, row.lastErrorText);
    EXPECT_EQ(worker_.sendErrorCount, row.sendErrors);
    EXPECT_EQ(worker_.keepAlive.socket >= 0, row.connectionKept);
  }
  // The refused batch left a "Rejected" report per recipient with the provider's text.
  const std::vector<std::string> mails = ReadMatchingFiles(dir_.File("ORLIXIN"), "*.RFC");
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[0].find("Address Error"), std::string::npos);
  // The accepted submission asked for a delivery report: the provider's ID maps back.
  std::string local;
  ASSERT_TRUE(FindMM7MessageIDTracking("sink-abc", &local));
  EXPECT_EQ(local, "0001.0002@relay.example");
}

TEST_F(Mm7Client, RequestReadsBackAsTheSubmissionItCarries) {
  SinkRoute("VASPID=vasp-1\r\nServiceCode=svc\r\n");
  Script(R"([{"status":"1000"}])");
  Entry({"+447700900101", "+447700900102"});
  const unsigned number = SinkCount() + 1;
  Send();
  ASSERT_TRUE(Recipients().empty());
  const std::vector<std::string> r = Recorded(number);
  std::string all;
  for (const std::string& line : r) all += line + "\n";
  const std::string req = "X Envelope/Body/SubmitReq/";
  for (const std::string& line : {
           std::string("L POST /mm7/in HTTP/1.1"),
           std::string("LENGTH ok"),
           std::string("S text/xml|<mm7_msg>"),
           std::string("T Hello world"),
           std::string("NS ") + kVaspMm7SchemaDefault,
           std::string("DEFECTS 0"),
           req + "MM7Version{}=5.5.0",
           req + "SenderIdentification/VASPID{}=vasp-1",
           req + "SenderIdentification/SenderAddress/Number{}=+447700900001",
           req + "Recipients/To/Number{}=+447700900101",
           req + "Recipients/Bcc/Number{}=+447700900102",
           req + "ServiceCode{}=svc",
           req + "DeliveryReport{}=true",
           req + "Subject{}=Hello",
           req + "Content{href=cid:mms_cid}=",
       }) {
    EXPECT_TRUE(HasLine(r, line)) << line << "\n" << all;
  }
  size_t parts = 0;
  for (const std::string& line : r) parts += line.rfind("P ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(parts, 2u) << all;
}

TEST_F(Mm7Client, StatusCode3003MakesTheRouteSendOneRecipientPerRequest) {
  SinkRoute("UserName=\r\n; keep me\r\n");
  Script(R"([{"status":"3003"}])");
  Entry({"+447700900101", "+447700900102"});
  Send();
  EXPECT_EQ(entry_.lastErrorText, "MM7 - got status code 3003 - multiple recipients not supported");
  EXPECT_FALSE(Recipients().empty());
  IniDropCache(GetVaspRouteIniPath("sink"));
  const VaspRouteSettings reloaded = ReadVaspRouteSettings("sink");
  EXPECT_EQ(reloaded.maxRecips, 1u);
  EXPECT_EQ(reloaded.server, worker_.settings.server);
  EXPECT_NE(ReadTextFile(GetVaspRouteIniPath("sink")).find("; keep me"), std::string::npos);
}

TEST_F(Mm7Client, HttpsRouteVerifiesTheServerUnlessItsRouteSaysNo) {
  struct Row {
    const char* name;
    bool trustTestCa;
    std::string routeKeys;
    bool delivered;
  } rows[] = {
      {"trusted", true, "", true},
      {"unknown authority", false, "", false},
      {"unknown authority, not verified", false, "SSLVerifyServer=No\r\n", true},
  };
  const std::string server = "127.0.0.1:" + std::to_string(sink_->tlsPort);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The TLS module is bound from the build's program folder; the SQL bridge stays unbound.
    const std::string programDir = getenv("SARVO_PROGRAM_DIR") ? getenv("SARVO_PROGRAM_DIR") : "";
    std::string error;
    ASSERT_TRUE(StartTlsModuleForTest(row.trustTestCa ? sink_->certificates.caCertificate : "", &error)) << error;
    setenv("SARVO_PROGRAM_DIR", programDir.c_str(), 1);
    Route("tlssink", "https://" + server + "/mm7", "UseKeepAlive=No\r\n" + row.routeKeys);
    Script(R"([{"status":"1000"}])");
    Entry({"+447700900101"});
    const unsigned before = SinkCount();
    Send();
    EXPECT_EQ(Recipients().empty(), row.delivered);
    EXPECT_EQ(SinkCount(), before + (row.delivered ? 1 : 0));
    if (!row.delivered) {
      EXPECT_EQ(entry_.lastErrorText, "MM7 - unable to negotiate SSL/TLS connection with server " + server);
    }
    StopTlsModuleForTest();
  }
}

// Apache with mod_auth_digest in front of a CGI that answers SubmitRsp, run from a
// configuration of the test's own on a loopback port.
class ApachePeer {
 public:
  bool Start() {
    const std::string binary = "/usr/sbin/apache2";
    if (access(binary.c_str(), X_OK) != 0) return false;
    PortReservation reservation;
    port_ = reservation.port();
    const std::string modules = "/usr/lib/apache2/modules/";
    const std::string cgi = dir_.File("cgi/submit");
    std::filesystem::create_directories(dir_.File("cgi"));
    if (!WriteTextFile(cgi,
                  "#!/bin/sh\nprintf 'Content-Type: text/xml\\r\\n\\r\\n'\n"
                  "cat > /dev/null\n"
                  "printf '<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                  "<env:Body><SubmitRsp><Status><StatusCode>1000</StatusCode></Status>"
                  "<MessageID>apache-1</MessageID></SubmitRsp></env:Body></env:Envelope>'\n"))
      return false;
    // The server's children run as an unprivileged user when the test runs as root.
    chmod(dir_.path().c_str(), 0755);
    chmod(dir_.File("cgi").c_str(), 0755);
    chmod(cgi.c_str(), 0755);
    // user "vasp1", realm "mm7", password "secret": the digest file holds MD5(user:realm:password).
    const std::string hash = RunAndCapture({"/bin/sh", "-c", "printf 'vasp1:mm7:secret' | md5sum | cut -c1-32"});
    WriteTextFile(dir_.File("digest"), "vasp1:mm7:" + hash.substr(0, 32) + "\n");
    const std::string conf =
        "ServerRoot " + dir_.path() + "\nPidFile " + dir_.File("apache.pid") + "\nListen 127.0.0.1:" +
        std::to_string(port_) + "\nServerName 127.0.0.1\nErrorLog " + dir_.File("error.log") +
        "\nLogLevel warn\nMutex file:" + dir_.path() +
        "\nLoadModule mpm_prefork_module " + modules + "mod_mpm_prefork.so\n"
        "LoadModule authz_core_module " + modules + "mod_authz_core.so\n"
        "LoadModule authn_core_module " + modules + "mod_authn_core.so\n"
        "LoadModule authn_file_module " + modules + "mod_authn_file.so\n"
        "LoadModule authz_user_module " + modules + "mod_authz_user.so\n"
        "LoadModule auth_digest_module " + modules + "mod_auth_digest.so\n"
        "LoadModule alias_module " + modules + "mod_alias.so\n"
        "LoadModule cgi_module " + modules + "mod_cgi.so\n"
        "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\n"
        "ScriptAlias /mm7/ " + dir_.File("cgi/") + "\n"
        "<Location /mm7>\n  AuthType Digest\n  AuthName mm7\n  AuthDigestDomain /mm7\n"
        "  AuthDigestProvider file\n  AuthUserFile " + dir_.File("digest") + "\n  Require valid-user\n</Location>\n";
    WriteTextFile(dir_.File("apache.conf"), conf);
    reservation.Release();
    // In a session of its own: at its stop the server signals its whole process group.
    if (!process_.Start("/usr/bin/setsid", {binary, "-f", dir_.File("apache.conf"), "-DFOREGROUND"},
                        {"APACHE_RUN_DIR=" + dir_.path(), "APACHE_LOCK_DIR=" + dir_.path()},
                        dir_.File("apache.out")))
      return false;
    return WaitUntil(30000, [&] { return LoopbackPortAccepts(port_); });
  }
  ~ApachePeer() {
    if (process_.Running()) StopPeerProcess(&process_);
  }
  unsigned short port() const { return port_; }
  std::string Log() const { return ReadTextFile(dir_.File("error.log")) + ReadTextFile(dir_.File("apache.out")); }

 private:
  TempDir dir_;
  ChildProcess process_;
  unsigned short port_ = 0;
};

TEST_F(Mm7Client, ApacheAcceptsTheDigestAnswerToItsOwnChallenge) {
  ApachePeer apache;
  ASSERT_TRUE(apache.Start()) << "apache2 with mod_auth_digest is needed (scripts/setup): " << apache.Log();
  Route("apache", "http://127.0.0.1:" + std::to_string(apache.port()) + "/mm7/submit",
        "UserName=vasp1\r\nPassword=secret\r\n");
  Entry({"+447700900101"});
  Send();
  // Basic first, refused with a Digest challenge; the retry on a new connection is let in.
  EXPECT_EQ(entry_.lastErrorText, "") << apache.Log();
  EXPECT_TRUE(Recipients().empty());
  EXPECT_EQ(worker_.connectErrorCount, 0u);
  EXPECT_NE(ReadTextFile(DigestStatePath("apache")).find("realm=mm7"), std::string::npos);
  // The next request of the route answers the stored challenge at once.
  Entry({"+447700900102"});
  Send();
  EXPECT_EQ(entry_.lastErrorText, "") << apache.Log();
  EXPECT_TRUE(Recipients().empty());
  EXPECT_NE(ReadTextFile(DigestStatePath("apache")).find("nc=2"), std::string::npos)
      << ReadTextFile(DigestStatePath("apache"));
}

}  // namespace
