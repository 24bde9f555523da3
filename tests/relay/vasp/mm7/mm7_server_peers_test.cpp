// test-labels: peers
// test-exports
// The MM7 server on a loopback port, checked by outside tools: its answers read by xmllint's
// XPath, and a SubmitReq written by an independent SOAP-with-attachments implementation (Perl
// SOAP::Lite with MIME::Tools, answering the relay's Basic challenge).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http/tls/tls_session.h"
#include "foundation/state/gateway_state.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/vasp_accounts.h"
#include "relay/delivery/store/message_status.h"
#include "relay/vasp/mm7/mm7_server.h"
#include "relay/web/mm1_submit.h"
#include "relay/web/relay_connection.h"
#include "relay/web/relay_listeners.h"
#include "foundation/http/door/door.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_test_module.h"

namespace {

// One captured call of the delivery stage. The PDU arrives as a pointer and a length, so its bytes
// are copied into a string that a test can still read after the request has ended.
struct Delivered {
  std::vector<std::string> recipients;
  std::string sender, messageId, pdu;
};
// Filled while a request is being served and read by the test once the client process has
// returned. No lock guards it, so keep that order when adding a test.
std::vector<Delivered> g_delivered;

// Stands in for the relay's delivery stage through g_RelayDeliver. Returning true reports the
// message as accepted, which is what lets the answers below carry status 1000.
bool CaptureDelivery(RelayDeliveryRequest& request) {
  g_delivered.push_back({request.recipients, request.sender, request.messageId,
                         std::string(reinterpret_cast<const char*>(request.pdu), request.length)});
  return true;
}

// Serves the relay's connection worker on a loopback port, one connection at a time.
class LoopbackRelay {
 public:
  // The thread is started in the body rather than in the initialiser list, so listener_ and stop_
  // are both initialised before the loop reads them.
  LoopbackRelay() : listener_(ListenOnLoopbackV4(8)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        // The bounded wait brings the loop back to stop_ when no client comes. A negative result
        // means there is no connection this time, and the loop goes on.
        const int socket = AcceptWithin(listener_, 100, nullptr);
        // The first argument names the relay's own plain web door, while the socket came in on
        // whatever loopback port the test was given.
        if (socket >= 0) DoorTakeAccepted(kRelayWebDoorPort, socket);
      }
    });
  }
  // The order matters: the thread must have left its accept loop before the listener is closed,
  // and the door is stopped last, when no further connection can be handed to it.
  ~LoopbackRelay() {
    stop_ = true;
    thread_.join();
    close(listener_);
    StopDoorForTest();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(BoundPort(listener_)) + "/mm7"; }

 private:
  int listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Mm7ServerPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/xmllint", "/usr/bin/curl", "/usr/bin/perl"}) {
      ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " missing: run scripts/setup";
    }
    // The folder name is the login name, so vasp1 here and the password below must match the pair
    // that curl and the Perl client send.
    const std::string account = VaspAccountsFolder() + "vasp1/VASP.INI";
    std::filesystem::create_directories(std::filesystem::path(account).parent_path());
    ASSERT_TRUE(WriteTextFile(account, "[Account]\r\nPassword=secret\r\nAllowMM7=Yes\r\n"));
    InstallMm7Server();
    // The exchange hands back the stage that was installed before, which TearDown puts in place
    // again for later tests.
    previous_ = g_RelayDeliver.exchange(&CaptureDelivery);
    g_delivered.clear();
  }
  void TearDown() override { g_RelayDeliver = previous_; }

  // The answer body curl receives for a fixture posted with the given content type.
  std::string CurlPost(const std::string& fixture, const std::string& type) {
    // The same file is written by each call, so a test has to evaluate its XPath expressions on
    // one answer before it posts the next fixture.
    const std::string out = folder_.dir().File("answer.xml");
    // --data-binary sends the fixture with its line breaks untouched, which the MIME boundaries
    // need. Without a fail option curl also saves the body of an error answer, so refusals can be
    // read the same way.
    RunAndCapture({"curl", "-s", "-u", "vasp1:secret", "-H", "Content-Type: " + type, "--data-binary",
                   "@" + SourceDir() + "/tests/fixtures/mm7/" + fixture, "-o", out, relay_.Url()});
    return out;
  }
  // The value of an XPath expression (no single quotes: the runner quotes words with them).
  static std::string XPath(const std::string& file, const std::string& expression) {
    std::string value = RunAndCapture({"xmllint", "--nonet", "--xpath", expression, file});
    // xmllint ends its output with a line break; one is taken off so that values compare exactly.
    // The empty check comes first because back() on an empty string is undefined.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  // Declared before the relay, so it is built first and destroyed last: the server has stopped by
  // the time its folder goes away.
  RelayTestFolder folder_;
  LoopbackRelay relay_;
  RelayDeliverFunction previous_ = nullptr;
};

TEST_F(Mm7ServerPeers, AnswersReadByXPath) {
  const std::string submitted =
      CurlPost("submitreq.mime", "multipart/related; type=\"text/xml\"; boundary=\"b1\"");
  ASSERT_EQ(g_delivered.size(), 1u);
  // The full path from the envelope down also checks the nesting. local-name() matches elements
  // whatever namespace or prefix they carry.
  EXPECT_EQ(XPath(submitted, "string(/*[local-name()=\"Envelope\"]/*[local-name()=\"Body\"]/*[local-name()=\"SubmitRsp\"]"
                             "/*[local-name()=\"Status\"]/*[local-name()=\"StatusCode\"])"),
            "1000");
  EXPECT_EQ(XPath(submitted, "string(//*[local-name()=\"MessageID\"])"), g_delivered[0].messageId);
  EXPECT_EQ(XPath(submitted, "string(//*[local-name()=\"TransactionID\"])"), "tx-submit-1");

  const std::string refused = CurlPost("deliverreq.mime", "multipart/related; boundary=b1");
  EXPECT_EQ(XPath(refused, "string(//faultstring)"), "No valid recipients");
  EXPECT_EQ(XPath(refused, "string(//*[local-name()=\"VASPErrorRsp\"]//*[local-name()=\"StatusCode\"])"), "4003");

  // vasp1's route carried the message it reports on by its own identifier.
  ASSERT_TRUE(AddCarrierTracking("vasp1", "provider-id-77"));
  // No identifier mapping was added in this test, so provider-id-77 is looked up as it stands and
  // must match the carrier entry made above.
  const std::string report = CurlPost("deliveryreport.xml", "text/xml");
  EXPECT_EQ(XPath(report, "string(//*[local-name()=\"DeliveryReportRsp\"]//*[local-name()=\"StatusCode\"])"), "1000");

  const std::string pushed = CurlPost("pap-send.mime", "multipart/related; boundary=b1");
  EXPECT_EQ(XPath(pushed, "string(/pap/push-response/@push-id)"), "push-7");
  EXPECT_EQ(XPath(pushed, "string(/pap/push-response/response-result/@code)"), "1000");
  // Earlier requests in this test left their own entries in the list, so the push is the last one,
  // not the first.
  EXPECT_EQ(XPath(pushed, "string(/pap/push-response/response-result/@message-id)"), g_delivered.back().messageId);
}

TEST_F(Mm7ServerPeers, SoapLiteSubmission) {
  // Starts at a value that is not success, so a run that sets no status fails the check below.
  int status = -1;
  const std::string out = RunAndCapture({"perl", SourceDir() + "/tests/peers/mm7-soap-submit.pl", relay_.Url(),
                                         "vasp1", "secret", "+447700900077"},
                                        &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(g_delivered.size(), 1u) << out;
  const Delivered& d = g_delivered[0];
  EXPECT_EQ(out, "StatusCode=1000\nMessageID=" + d.messageId + "\n");
  ASSERT_EQ(d.recipients.size(), 1u);
  // A position of 0 means the entry begins with this text; whatever follows the number is left
  // open.
  EXPECT_EQ(d.recipients[0].find("TO: +447700900077"), 0u) << d.recipients[0];
  EXPECT_EQ(d.sender, "12345");
  EXPECT_NE(d.pdu.find("Sent by Perl"), std::string::npos);
  EXPECT_NE(d.pdu.find("Hello from SOAP::Lite"), std::string::npos);
}

// With MM7SSLRequired on, the same request is refused on the plain port and served over TLS
// (curl trusting only the test CA).
class Mm7ServerTls : public CertificateSuite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade());
    const TestCertificates& certificates = Certificates();
    const std::string tollan = folder_.dir().File("TOLLAN.INI");
    ASSERT_TRUE(WriteTextFile(tollan, "[TOLLAN]\r\nSSLCertificateFile=" + certificates.server.certificate +
                                          "\r\nSSLKeyFile=" + certificates.server.key + "\r\n"));
    // The INI reader may hold an earlier copy of this path, so it is dropped before the TLS module
    // starts and needs the certificate settings.
    IniDropCache(tollan);
    folder_.Orlix("MM7SSLRequired=Yes\r\n");
    std::string error;
    ASSERT_TRUE(StartTlsModuleForTest(certificates.caCertificate, &error)) << error;
    g_Gateway.serverCertificate.store(true);
    const std::string account = VaspAccountsFolder() + "vasp1/VASP.INI";
    std::filesystem::create_directories(std::filesystem::path(account).parent_path());
    ASSERT_TRUE(WriteTextFile(account, "[Account]\r\nPassword=secret\r\nAllowMM7=Yes\r\n"));
    InstallMm7Server();
    previous_ = g_RelayDeliver.exchange(&CaptureDelivery);
    g_delivered.clear();
  }
  void TearDown() override {
    g_RelayDeliver = previous_;
    g_Gateway.serverCertificate.store(false);
    StopTlsModuleForTest();
  }
  // Returns the HTTP status code as text and throws the body away.
  std::string Curl(const std::string& url) {
    return RunAndCapture({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", Certificates().caCertificate,
                          "-u", "vasp1:secret", "-H", "Content-Type: multipart/related; boundary=b1", "--data-binary",
                          "@" + SourceDir() + "/tests/fixtures/mm7/submitreq.mime", url});
  }

  RelayTestFolder folder_;
  RelayDeliverFunction previous_ = nullptr;
};

TEST_F(Mm7ServerTls, PlainRefusedTlsServed) {
  {
    // The block ends this relay, and with it the door, before the TLS half opens a listener of its
    // own.
    LoopbackRelay plain;
    EXPECT_EQ(Curl(plain.Url()), "403");
  }
  EXPECT_TRUE(g_delivered.empty());

  const int listener = ListenOnLoopbackV4(4);
  ASSERT_GE(listener, 0);
  std::thread serving([listener] {
    // The long but bounded wait lets the join below finish even when curl fails before it
    // connects.
    const int accepted = AcceptWithin(listener, 10000, nullptr);
    if (accepted >= 0) DoorTakeAccepted(kRelaySslDoorPort, accepted);  // the handshake in the door
  });
  const std::string status = Curl("https://127.0.0.1:" + std::to_string(BoundPort(listener)) + "/mm7");
  // The thread is joined before the listener it uses is closed, and the results are checked after
  // the door has stopped.
  serving.join();
  close(listener);
  StopDoorForTest();
  EXPECT_EQ(status, "200");
  EXPECT_EQ(g_delivered.size(), 1u);
}

}  // namespace
