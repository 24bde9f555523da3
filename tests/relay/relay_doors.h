// The relay's doors against strangers, shared by their end-to-end test (small ports, in CI) and
// their stress test (the full size): the built orlix with its web, TLS web, SMTP and POP3
// ports open; strangers on ten loopback addresses holding each port (slow heads, slow bodies,
// silent TLS, commands a byte at a time) while a client that logs in tries the port from
// 127.0.0.1, a fresh connection each time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/mime/mime.h"
#include "foundation/records/sms_account_record.h"
#include "platform/ini/ini.h"
#include "tests/relay/relay_start_wait.h"
#include "tests/support/child_process.h"
#include "tests/support/door_strangers.h"
#include "tests/support/gateway_run.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_ports.h"
#include "tests/support/tls_test_module.h"

class RelayDoors : public CertificateSuite, public GatewayRun {
 protected:
  void StartRelayWith(const DoorsSize& size) {
    ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade());
    size_ = size;
    RaiseOpenFileLimit(8192);
    web_ = FindFreePort();
    ssl_ = FindFreePortOtherThan({web_});
    smtp_ = FindFreePortOtherThan({web_, ssl_});
    pop3_ = FindFreePortOtherThan({web_, ssl_, smtp_});
    ASSERT_TRUE(UseDataFolder(data_, "[TOLLAN]\r\nSSLCertificateFile=" + Certificates().server.certificate +
                                         "\r\nSSLKeyFile=" + Certificates().server.key + "\r\n"));
    SmsAccountRecord account;
    account.SetUserName("good");
    account.SetPassword("secret");
    account.SetEnableSmtpLogin(true);
    ASSERT_TRUE(PutUserStoreRecord(account));
    ASSERT_NO_FATAL_FAILURE(UseRelaySettingsWithPhone(
        data_, "IPAddress=127.0.0.1\r\nWebPort=" + std::to_string(web_) + "\r\nWebPortSSL=" + std::to_string(ssl_) +
                   "\r\nSMTPPort=" + std::to_string(smtp_) + "\r\nPOP3Port=" + std::to_string(pop3_) +
                   "\r\nConvertImages=No\r\n" + size.limitLines));
    std::string error;
    ASSERT_TRUE(StartTlsModuleForTest(Certificates().caCertificate, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(StartProgram(Program::kRelay));
    for (const unsigned port : {web_, ssl_, smtp_, pop3_}) {
      ASSERT_TRUE(WaitUntil(kStartWaitMs, [port] {
        GoodLink probe(port, false, 200);
        return probe.Ok();
      })) << port << Diagnostics();
    }
  }

  void TearDown() override {
    StopProgram(Program::kRelay);
    StopTlsModuleForTest();
  }

  bool WebTry(unsigned port, bool tls) {
    GoodLink link(port, tls);
    std::string answer;
    const bool ok = link.Send("GET /USER HTTP/1.1\r\nHost: relay\r\nAuthorization: Basic " +
                              Base64EncodeBuffer("+447700900123:secret") + "\r\nConnection: close\r\n\r\n") &&
                    link.ReadUntil("\r\n", &answer) && answer.find(" 200 ") != std::string::npos;
    if (!ok) std::printf("web try failed: connected %d, answer \"%s\"\n", link.Ok() ? 1 : 0, answer.substr(0, 80).c_str());
    return ok;
  }

  bool SmtpTry() {
    GoodLink link(smtp_, false);
    std::string text;
    return link.ReadUntil("220 ", &text) && link.Send("EHLO good.test\r\n") && link.ReadUntil("250 HELP") &&
           link.Send("AUTH LOGIN " + Base64EncodeBuffer("good") + "\r\n") && link.ReadUntil("334 ") &&
           link.Send(Base64EncodeBuffer("secret") + "\r\n") && link.ReadUntil("235 Ok") && link.Send("QUIT\r\n") &&
           link.ReadUntil("221 ");
  }

  bool Pop3Try() {
    GoodLink link(pop3_, false);
    return link.ReadUntil("+OK POP3") && link.Send("USER good\r\n") && link.ReadUntil("+OK Password") &&
           link.Send("PASS secret\r\nQUIT\r\n") && link.ReadUntil("+OK\r\n+OK\r\n");
  }

  void Door(const char* name, unsigned port, Stranger kind, const std::string& head,
            const std::function<bool()>& attempt) {
    TryDoorWithStrangers(name, relay_.Pid(), port, kind, head, size_, attempt);
  }

  void EveryDoor() {
    const std::string slowBody =
        "POST /SIGNUP HTTP/1.1\r\nHost: relay\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 500000\r\n\r\n";
    Door("web port, slow heads", web_, Stranger::kSlowHead, "GET / HTTP/1.1\r\n", [this] { return WebTry(web_, false); });
    Door("web port, slow bodies", web_, Stranger::kSlowBody, slowBody, [this] { return WebTry(web_, false); });
    Door("TLS web port, silent", ssl_, Stranger::kSilent, "", [this] { return WebTry(ssl_, true); });
    Door("SMTP port, commands a byte at a time", smtp_, Stranger::kSlowLine, "", [this] { return SmtpTry(); });
    Door("POP3 port, commands a byte at a time", pop3_, Stranger::kSlowLine, "", [this] { return Pop3Try(); });
  }

  DoorsSize size_;
  uint16_t web_ = 0;
  uint16_t ssl_ = 0;
  uint16_t smtp_ = 0;
  uint16_t pop3_ = 0;
};
