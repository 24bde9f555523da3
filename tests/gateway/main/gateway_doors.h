// The gateway's doors against strangers, shared by their end-to-end test (a small port, in
// CI) and their stress test (the full size): the built tollans with its web, TLS web, SMPP
// and TLS SMPP ports open; strangers on ten loopback addresses holding each port (slow heads,
// slow bodies, silent TLS, unbound SMPP) while a client with an account tries the port from
// 127.0.0.1, a fresh connection each time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/mime/mime.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/door_strangers.h"
#include "tests/support/gateway_run.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_ports.h"
#include "tests/support/tls_test_module.h"

class GatewayDoors : public CertificateSuite, public GatewayRun {
 protected:
  void StartGatewayWith(const DoorsSize& size) {
    ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade());
    size_ = size;
    RaiseOpenFileLimit(8192);
    web_ = FindFreePort();
    ssl_ = FindFreePortOtherThan({web_});
    smpp_ = FindFreePortOtherThan({web_, ssl_});
    smppSsl_ = FindFreePortOtherThan({web_, ssl_, smpp_});
    ASSERT_NO_FATAL_FAILURE(AddSmppAccount("good", "secret"));  // web logins are allowed too
    ASSERT_TRUE(UseDataFolder(
        data_, "[TOLLAN]\r\nWebPort=" + std::to_string(web_) + "\r\nWebPortSSL=" + std::to_string(ssl_) +
                   "\r\nSMPPPort=" + std::to_string(smpp_) + "\r\nSMPPPortSSL=" + std::to_string(smppSsl_) +
                   "\r\nSSLCertificateFile=" + Certificates().server.certificate +
                   "\r\nSSLKeyFile=" + Certificates().server.key + "\r\n" + size.limitLines));
    IniDropCache(data_.File("TOLLAN.INI"));
    std::string error;
    ASSERT_TRUE(StartTlsModuleForTest(Certificates().caCertificate, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartProgram(Program::kGateway));
    for (const unsigned port : {web_, ssl_, smpp_, smppSsl_}) {
      ASSERT_TRUE(WaitUntil(30000, [port] {
        GoodLink probe(port, false, 200);
        return probe.Ok();
      })) << port << Diagnostics();
    }
  }

  void TearDown() override {
    StopProgram(Program::kGateway);
    StopTlsModuleForTest();
  }

  bool WebTry(unsigned port, bool tls) {
    GoodLink link(port, tls);
    std::string answer;
    return link.Send("GET / HTTP/1.1\r\nHost: gateway\r\nAuthorization: Basic " + Base64EncodeBuffer("good:secret") +
                     "\r\nConnection: close\r\n\r\n") &&
           link.ReadUntil("\r\n", &answer) && answer.rfind("HTTP/1.1 200", 0) == 0;
  }

  bool SmppTry(unsigned port, bool tls) {
    GoodLink link(port, tls);
    return link.Send(SmppBindTransceiver("good", "secret")) && SmppBindAccepted(link);
  }

  void Door(const char* name, unsigned port, Stranger kind, const std::string& head,
            const std::function<bool()>& attempt) {
    TryDoorWithStrangers(name, gateway_.Pid(), port, kind, head, size_, attempt);
  }

  void EveryDoor() {
    const std::string slowHead = "GET / HTTP/1.1\r\n";
    const std::string slowBody =
        "POST / HTTP/1.1\r\nHost: gateway\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 1000000\r\n\r\n";
    Door("web port, slow heads", web_, Stranger::kSlowHead, slowHead, [this] { return WebTry(web_, false); });
    Door("web port, slow bodies", web_, Stranger::kSlowBody, slowBody, [this] { return WebTry(web_, false); });
    Door("TLS web port, silent", ssl_, Stranger::kSilent, "", [this] { return WebTry(ssl_, true); });
    Door("SMPP port, unbound", smpp_, Stranger::kSilent, "", [this] { return SmppTry(smpp_, false); });
    Door("TLS SMPP port, silent", smppSsl_, Stranger::kSilent, "", [this] { return SmppTry(smppSsl_, true); });
  }

  DoorsSize size_;
  uint16_t web_ = 0;
  uint16_t ssl_ = 0;
  uint16_t smpp_ = 0;
  uint16_t smppSsl_ = 0;
};
