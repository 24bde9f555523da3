// test-labels: e2e
// The built tollans program's SMPP server with real clients: the npm "smpp" client
// (tests/peers/smpp-client.js) binding plain and over TLS, refused with a wrong password,
// receiving its account's mailbox through a window of 10; and Debian's kannel bound as a
// transceiver, whose messages go out through the gateway's SMPP link to the SMS centre
// simulator and whose delivery receipts come back the whole way to kannel's dlr-url.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/files/spool_directories.h"
#include "foundation/records/sms_account_record.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/kannel_peer.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/smpp_client_peer.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 30000;
constexpr int kBindRefused = 0x0D;

class SmppServerE2e : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override { Finish(); }

  std::string Mailbox(const std::string& account) {
    char folder[kQuillonPathSize] = "";
    EXPECT_TRUE(GetUserQueueDirectory(folder, account.c_str()));
    fs::create_directories(folder);
    return folder;
  }

  // A message file in the mailbox, published whole.
  void PutInMailbox(const std::string& account, const std::string& name, const std::string& keys) {
    const std::string folder = Mailbox(account);
    ASSERT_TRUE(WriteTextFile(folder + name + ".tmp", "[SMS]\r\n" + keys));
    ASSERT_EQ(::rename((folder + name + ".tmp").c_str(), (folder + name).c_str()), 0);
  }

  // The listener of that port has logged that it listens.
  bool WaitForListener(unsigned port) {
    const std::string line = "SMPP server started on port number " + std::to_string(port);
    return WaitUntil(kWaitMs, [&] { return DebugLog().find(line) != std::string::npos; });
  }

  std::vector<std::string> FlagFiles() const {
    std::vector<std::string> names;
    const std::string folder = data_.File("PRIVATE/SMPPData/ActiveUsers");
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(SmppServerE2e, BindsPlainAndOverTlsAndDeliversTheMailboxThroughAWindowOfTen) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(AddSmppAccount("acme", "secret", true));
  fs::create_directories(data_.File("PRIVATE/SSL"));
  TestCertificates certificates;
  ASSERT_TRUE(MakeTestCertificates(data_.File("PRIVATE/SSL"), &certificates)) << certificates.error;
  const unsigned short plainPort = FindFreePort();
  const unsigned short tlsPort = FindFreePort();
  ASSERT_NO_FATAL_FAILURE(WriteSettings(
      {}, "SMPPPort=" + std::to_string(plainPort) + "\r\nSMPPPortSSL=" + std::to_string(tlsPort) +
              "\r\nSMPPServerAsyncWindowSize=10\r\nSSLCertificateFile=" + certificates.server.certificate +
              "\r\nSSLKeyFile=" + certificates.server.key + "\r\n"));
  for (int i = 0; i < 15; ++i) {
    PutInMailbox("acme", "W" + std::to_string(100 + i) + ".REQ",
                 "Sender=4790000001\r\nPhoneNumber=4790000002\r\nData=window " + std::to_string(i) + "\r\n");
  }
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  SmppClientPeer client;
  ASSERT_TRUE(WaitForListener(plainPort)) << Diagnostics();
  ASSERT_TRUE(WaitForListener(tlsPort)) << Diagnostics();
  ASSERT_TRUE(client.Start(plainPort)) << client.Error();

  // A wrong password is refused, after the refusal delay.
  EXPECT_EQ(client.Bind(1, "transceiver", "acme", "wrong", kWaitMs), kBindRefused) << client.Transcript();

  // A receiver that holds its answers has ten deliveries in flight, never more.
  ASSERT_EQ(client.Bind(2, "receiver", "acme", "secret", kWaitMs, ",\"hold\":true"), 0) << client.Transcript();
  const auto onSession2 = FieldIs("session", 2);
  ASSERT_TRUE(client.WaitForEvents("deliver_sm", 10, kWaitMs, onSession2)) << client.Transcript();
  const std::vector<std::string> flags = FlagFiles();
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_NE(flags[0].find("-R-acme.FLG"), std::string::npos) << flags[0];
  const auto delivered = [&] { return client.EventsNamed("deliver_sm", onSession2).size(); };
  for (size_t seen = delivered(); seen < 15; seen = delivered()) {
    ASSERT_TRUE(client.Answer(2, 0));
    ASSERT_TRUE(client.WaitForEvents("deliver_sm", seen + 1, kWaitMs, onSession2)) << client.Transcript();
  }
  ASSERT_TRUE(client.Answer(2, 0));
  const auto stats = client.Stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["max_held"].Int(), 10);
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return fs::is_empty(Mailbox("acme")); })) << Diagnostics();
  const auto first = client.EventsNamed("deliver_sm", onSession2).front();
  EXPECT_EQ(first["source_addr"].Str(), "4790000001");
  EXPECT_NE(first["text"].Str().find("window"), std::string::npos);
  ASSERT_TRUE(client.Unbind(2));
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return FlagFiles().empty(); })) << Diagnostics();

  // Over TLS, trusting the test's own authority: the submission goes out on the SMPP link.
  SmppClientPeer tlsClient;
  ASSERT_TRUE(tlsClient.Start(tlsPort, certificates.caCertificate)) << tlsClient.Error();
  ASSERT_EQ(tlsClient.Bind(1, "transmitter", "acme", "secret", kWaitMs), 0) << tlsClient.Transcript();
  const auto done = tlsClient.Submit(1, R"("source_addr":"4790000001","destination_addr":"4790000020","text":"over tls")");
  ASSERT_TRUE(done) << tlsClient.Transcript();
  EXPECT_EQ((*done)["ok"].Int(), 1);
  EXPECT_TRUE(simulator_.WaitForEvent("submit_sm", kWaitMs, FieldIs("text", "over tls"))) << Diagnostics();
}

// The npm client codes plain ASCII text as IA5 (data_coding 1) on its own; a text too long for
// one SMS must still reach the SMS centre as the same text, split and coded by the gateway.
TEST_F(SmppServerE2e, ALongTextInTheClientsOwnCodingReachesTheSmsCentreWhole) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(AddSmppAccount("acme", "secret", true));
  const unsigned short port = FindFreePort();
  ASSERT_NO_FATAL_FAILURE(WriteSettings({}, "SMPPPort=" + std::to_string(port) + "\r\n"));
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  std::string text;
  for (int i = 0; text.size() < 238; ++i) {
    char piece[24];
    std::snprintf(piece, sizeof(piece), "Seg%03d-abcdefgh ", i);
    text += piece;
  }
  text.resize(238);

  SmppClientPeer client;
  ASSERT_TRUE(WaitForListener(port)) << Diagnostics();
  ASSERT_TRUE(client.Start(port)) << client.Error();
  ASSERT_EQ(client.Bind(1, "transmitter", "acme", "secret", kWaitMs), 0) << client.Transcript();
  const auto done = client.Submit(1, R"("source_addr":"4790000001","destination_addr":"4790000030",)"
                                     R"("data_coding":"library","text":")" + text + "\"");
  ASSERT_TRUE(done) << client.Transcript();
  EXPECT_EQ((*done)["ok"].Int(), 1) << client.Transcript();

  const auto toRecipient = FieldIs("destination_addr", "4790000030");
  ASSERT_TRUE(simulator_.WaitForEvents("submit_sm", 2, kWaitMs, toRecipient)) << Diagnostics();
  std::map<std::string, std::string> segments;  // by the concatenation element's last octet
  for (const JsonValue& submit : simulator_.EventsNamed("submit_sm", toRecipient)) {
    EXPECT_EQ(submit["data_coding"].Int(), 0);
    const std::string udh = submit["udh_hex"].Str();
    ASSERT_GE(udh.size(), 2u);
    segments[udh.substr(udh.size() - 2)] = submit["text"].Str();
  }
  std::string joined;
  for (const auto& [number, segment] : segments) joined += segment;
  EXPECT_EQ(joined, text);
  EXPECT_NE(DebugLog().find("Text under data coding 1 taken as data coding 0"), std::string::npos)
      << "the client chose IA5 itself";
}

TEST_F(SmppServerE2e, KannelClientSendsReceivesAndGetsItsReceiptsBack) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--receipts", "delivered"}));
  ASSERT_NO_FATAL_FAILURE(AddSmppAccount("acme", "secret", true));
  const unsigned short smppPort = FindFreePort();
  ASSERT_NO_FATAL_FAILURE(WriteSettings({}, "SMPPPort=" + std::to_string(smppPort) + "\r\n"));
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_TRUE(WaitForListener(smppPort)) << Diagnostics();

  ScriptedHttpPeer catcher([](const ScriptedRequest&) { return HttpAnswer(200, ""); });
  const std::string catcherUrl = "http://127.0.0.1:" + std::to_string(catcher.port());
  TempDir kannelFolder;
  KannelPeer kannel(kannelFolder.path());
  KannelSmppClient link;
  link.id = "gw";
  link.port = smppPort;
  link.username = "acme";
  link.password = "secret";
  ASSERT_TRUE(kannel.Start(KannelSmscGroup(link), catcherUrl + "/mo?from=%p&text=%a")) << kannel.error();
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] {
    const std::vector<std::string> flags = FlagFiles();
    return flags.size() == 1 && flags[0].find("-T-acme.FLG") != std::string::npos;
  })) << kannel.Logs() << Diagnostics();

  // kannel's messages are queued for the account and sent on the gateway's SMPP link.
  ASSERT_TRUE(kannel.RunMtbatch("Hello gateway", {"4790000031", "4790000032"}, "12345", "gw",
                                catcherUrl + "/dlr?to=%P&s=%d"))
      << kannel.error();
  ASSERT_TRUE(simulator_.WaitForEvents("submit_sm", 2, kWaitMs, FieldIs("text", "Hello gateway")))
      << kannel.Logs() << Diagnostics();
  EXPECT_EQ(CountLines(ReadTextFile(FilesUnder(data_.File("USERS/acme"), {".LOG"}).front()), "SMSSubmit"), 2u);

  // A message in the account's mailbox reaches kannel's get-url.
  PutInMailbox("acme", "MO1.REQ", "Sender=4790000009\r\nPhoneNumber=12345\r\nData=Hi kannel\r\n");

  // The SMS centre's receipts come back through the gateway's receipt processing and the
  // account's mailbox to kannel, which calls its dlr-url with "delivered".
  const auto countOf = [&catcher](const std::string& prefix) {
    int found = 0;
    for (const ScriptedRequest& request : catcher.Requests()) {
      if (request.Target().rfind(prefix, 0) == 0) ++found;
    }
    return found;
  };
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] {
    return countOf("/dlr?to=12345&s=1") == 2 && countOf("/mo?from=4790000009&text=Hi+kannel") == 1;
  })) << [&catcher] {
    std::string targets;
    for (const ScriptedRequest& request : catcher.Requests()) targets += request.Target() + "\n";
    return targets;
  }() << [this] {
    std::string files = "--- the account's files\n";
    for (const std::string& file : FilesUnder(data_.File("USERS"))) files += file + "\n" + ReadTextFile(file) + "\n";
    return files;
  }() << kannel.Logs() << Diagnostics();
}

}  // namespace
