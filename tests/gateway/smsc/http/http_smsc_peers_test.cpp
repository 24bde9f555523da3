// test-labels: peers
// test-exports
// The HTTP SMS centre and companion device links against the HTTP SMS centre fake
// (tests/peers/http-smsc-fake.py), a real proxy (tinyproxy) and the real TLS module: the
// certificate checks, a plain proxy and a CONNECT tunnel, and the companion phone's choice of
// text or PDU with its own reading of the scrambled body.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/state/gateway_state.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/http_link_seat.h"
#include "tests/support/http_smsc_fake.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tinyproxy_peer.h"
#include "tests/support/tls_test_module.h"

namespace {

class HttpSmsc : public HttpLinkTest {
 protected:
  void TearDown() override {
    StopTlsModuleForTest();
    HttpLinkTest::TearDown();
  }
  void MakeCertificates() {
    ASSERT_TRUE(MakeTestCertificates(certificateDir_.path(), &certificates_)) << certificates_.error;
  }
  TempDir certificateDir_;
  TestCertificates certificates_;
};
using CompanionDevice = HttpSmsc;

TEST_F(HttpSmsc, TheFakeAnswersCurl) {
  HttpSmscFake fake;
  fake.Scenario(R"({"answers":[{"status":202,"body":"queued MessageID=5"}]})");
  ASSERT_TRUE(fake.Start()) << fake.Diagnostics();
  ChildProcess curl;
  ASSERT_TRUE(curl.Start(FindOnPath("curl"),
                         {"-s", "-d", "a=1", "http://127.0.0.1:" + std::to_string(fake.port()) + "/send"}, {},
                         dir_.File("curl.txt")));
  int status = -1;
  ASSERT_TRUE(curl.Wait(15000, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadTextFile(dir_.File("curl.txt")), "queued MessageID=5");
  ASSERT_TRUE(fake.WaitForRequests(1)) << fake.Diagnostics();
  const JsonValue request = fake.Requests()[0];
  EXPECT_EQ(request["request_line"].Str(), "POST /send HTTP/1.1");
  EXPECT_EQ(request["body"].Str(), "a=1");
}

TEST_F(HttpSmsc, TlsChecksTheCentresCertificate) {
  MakeCertificates();
  HttpSmscFake fake;
  ASSERT_TRUE(fake.Start({"--tls", certificates_.server.certificate, certificates_.server.key}))
      << fake.Diagnostics();
  const std::string name = HttpName(fake.port());
  struct Case {
    bool trusted;
    const char* section;
    bool sent;
  } cases[] = {{true, "UseSSL=Yes\r\n", true}, {false, "UseSSL=Yes\r\n", false},
               {false, "UseSSL=Yes\r\nSSLVerifyServer=No\r\n", true}};
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + (c.trusted ? " trusted" : " untrusted"));
    std::string error;
    ASSERT_TRUE(StartTlsModuleForTest(c.trusted ? certificates_.caCertificate : certificates_.otherCaCertificate,
                                      &error))
        << error;
    Start(name, c.section);
    const SubmitResult result = SubmitMessage("over TLS", 3);
    if (c.sent) {
      EXPECT_EQ(result.outcome.code, 0) << result.outcome.errorText;
      ++expected;
      ASSERT_TRUE(fake.WaitForRequests(expected)) << fake.Diagnostics();
      EXPECT_EQ(HttpSmscFake::Header(fake.Requests().back(), "Host"), name.substr(7));
    } else {
      EXPECT_EQ(result.outcome.errorText.rfind("HTTPSMSC:  Unable to negotiate SSL/TLS connection to " +
                                                   name.substr(7) + " -- ",
                                               0),
                0u)
          << result.outcome.errorText;
      EXPECT_TRUE(seat_.linkFailure);
      EXPECT_EQ(lastRetryCount_, 2) << "the message stays queued";
    }
    StopTlsModuleForTest();
  }
  EXPECT_EQ(fake.Requests().size(), expected);
}

TEST_F(HttpSmsc, APlainProxyGetsTheAbsoluteTarget) {
  HttpSmscFake fake;
  ASSERT_TRUE(fake.Start()) << fake.Diagnostics();
  TempDir proxyDir;
  TinyproxyPeer proxy(proxyDir.path());
  ASSERT_TRUE(proxy.Start({})) << proxy.error();
  Start(HttpName(fake.port()), "HTTPProxy=" + proxy.address() + "\r\n");
  const SubmitResult result = SubmitMessage("via proxy");
  EXPECT_EQ(result.outcome.code, 0) << result.outcome.errorText;
  ASSERT_TRUE(fake.WaitForRequests(1)) << fake.Diagnostics();
  EXPECT_TRUE(proxy.WaitForLog("GET http://127.0.0.1:" + std::to_string(fake.port()) + "/?PhoneNumber=")) << proxy.Log();
  EXPECT_EQ(DebugLog().find("\r\nHost: "), std::string::npos) << "no Host line through a plain proxy";
}

TEST_F(HttpSmsc, TlsThroughTheProxyUsesConnect) {
  MakeCertificates();
  HttpSmscFake fake;
  ASSERT_TRUE(fake.Start({"--tls", certificates_.server.certificate, certificates_.server.key}))
      << fake.Diagnostics();
  TempDir proxyDir;
  TinyproxyPeer proxy(proxyDir.path());
  ASSERT_TRUE(proxy.Start({fake.port()})) << proxy.error();
  std::string error;
  ASSERT_TRUE(StartTlsModuleForTest(certificates_.caCertificate, &error)) << error;
  Start(HttpName(fake.port()), "UseSSL=Yes\r\nHTTPProxy=" + proxy.address() + "\r\n");
  const SubmitResult result = SubmitMessage("tunnelled");
  EXPECT_EQ(result.outcome.code, 0) << result.outcome.errorText;
  ASSERT_TRUE(fake.WaitForRequests(1)) << fake.Diagnostics();
  EXPECT_EQ(fake.Requests()[0]["request_line"].Str().rfind("GET /?PhoneNumber=", 0), 0u);
  EXPECT_TRUE(proxy.WaitForLog("CONNECT")) << proxy.Log();
}

TEST_F(CompanionDevice, TextOrPduAsTheDeviceAndTheMessageNeed) {
  struct Case {
    const char* pduMode;  // the device's X-SarvoSMS-PDUMode; "" none
    unsigned dcs;
    unsigned binary;
    const char* data;
    bool asPdu;
  } cases[] = {
      {"", 0x00, 0, "plain text", false},    {"", 0x08, 1, "00480069", false},
      {"", 0x04, 1, "0102", true},           {"Yes", 0xF0, 0, "flash", true},
      {"", 0xF0, 0, "flash", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pduMode) + " dcs " + std::to_string(c.dcs));
    HttpSmscFake device;
    device.Scenario(std::string("{") + (c.pduMode[0] ? "\"pdu_mode\":\"" + std::string(c.pduMode) + "\"," : "") +
                    "\"answers\":[{\"status\":200,\"body\":\"OK\"}]}");
    ASSERT_TRUE(device.Start({"--device"})) << device.Diagnostics();
    char privateFolder[kQuillonPathSize] = "";
    GetPrivateDataDirectory(privateFolder);
    ASSERT_TRUE(WriteTextFile(std::string(privateFolder) + "DEVICES.INI",
                              "[Devices]\r\nPhone1=127.0.0.1:" + std::to_string(device.port()) + "\r\n"));
    // The last case's device, on another port, may still be cached: the cache looks at a file
    // again only every 100 ms.
    IniDropCache(std::string(privateFolder) + "DEVICES.INI");
    Start("SarvoSMSModem - phone1", "");
    std::string failure;
    ASSERT_TRUE(seat_.link->Connect(&failure)) << failure;
    ASSERT_EQ(SubmitMessage(c.data, 0, "", "M1", c.dcs, c.binary).outcome.code, 0);
    ASSERT_TRUE(device.WaitForRequests(2)) << device.Diagnostics();
    const JsonValue form = device.Requests()[1]["form"];
    EXPECT_EQ(form["PhoneNumber"].Str(), "+447700900002");
    EXPECT_EQ(form["MessageID"].Str(), "M1");
    EXPECT_EQ(form.Has("PDU"), c.asPdu) << device.Diagnostics();
    EXPECT_EQ(form.Has("Text"), !c.asPdu);
    if (c.dcs == 0x08) {
      EXPECT_EQ(form["Text"].Str(), "Hi") << "UCS-2 goes as UTF-8 text";
    }
  }
}

}  // namespace
