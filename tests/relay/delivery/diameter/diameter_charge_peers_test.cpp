// test-labels: peers
// Charging against independent Diameter implementations: the npm "diameter" server
// (tests/peers/diameter-charging-server.js) decodes the requests built from the shipped
// templates, refuses one number, sends a watchdog while a charge waits and disconnects; and
// tshark decodes one Credit-Control request and its answer as the relay writes them.
#include "relay/delivery/diameter/diameter_charge.h"

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/diameter/diameter_codec.h"
#include "relay/delivery/diameter/diameter_peers.h"
#include "relay/delivery/diameter/diameter_templates.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/tshark_mms.h"

namespace {

// The connection threads end before the program does, so none runs into its exit.
class StopDiameterThreads : public ::testing::Environment {
 public:
  // Raises the shutdown flag first, then polls for the connection threads to end. The loop allows
  // 600 rounds of 50 ms, about 30 seconds, so a thread that does not end delays the exit but
  // cannot hang the run.
  void TearDown() override {
    SetShutdownFlag();
    for (int i = 0; i < 600 && !DiameterThreadsEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. Registering it from a
// namespace-scope initialiser puts it in place before the tests run, whichever test is picked by a
// filter.
const ::testing::Environment* const kStopDiameterThreads = ::testing::AddGlobalTestEnvironment(new StopDiameterThreads);

// One server for the program; each test reads the record lines it added.
class DiameterChargePeer : public ::testing::Test {
 protected:
  // The order matters: the server must be listening before the settings name its port, and
  // settings, relay options and template folder must all be in place before the threads start and
  // the connection is looked up. A failed ASSERT returns from here at once, leaving the later
  // statics null, which is why the teardown tests server_ before signalling it.
  static void SetUpTestSuite() {
    const std::string node = FindOnPath("node");
    const std::string peers = SourceDir() + "/tests/peers";
    ASSERT_FALSE(node.empty()) << "node is missing: run scripts/setup";
    // An empty read counts as a missing package, so a machine that was not set up fails here with
    // a hint instead of later with a server that cannot load its module.
    ASSERT_FALSE(ReadTextFile(peers + "/node_modules/diameter/package.json").empty())
        << "the npm diameter package is missing: run scripts/setup";
    dir_ = new TempDir;
    ASSERT_TRUE(UseDataFolder(*dir_));
    PortReservation reserved;
    port_ = reserved.port();
    // The reservation is given up just before the start, because the child process has to bind
    // this port itself.
    reserved.Release();
    server_ = new ChildProcess;
    // The two numbers at the end are the ones the server refuses. They carry no plus sign because
    // the requests arrive with it removed, as the Address-Data checks below show.
    ASSERT_TRUE(server_->Start(node,
                               {peers + "/diameter-charging-server.js", std::to_string(port_), dir_->File("record.jsonl"),
                                "447700900124", "447700900125"},
                               {}, dir_->File("server.log")));
    // A running process is not yet an open port, so the wait is for the word the server logs once
    // it listens.
    ASSERT_TRUE(WaitUntil(20000, [] { return ReadTextFile(dir_->File("server.log")).find("listening") != std::string::npos; }))
        << ReadTextFile(dir_->File("server.log"));
    const std::string path = dir_->File("ORLIX.INI");
    // The text after "MM9Diameter-" in the section name is the connection's name: "npm" here is
    // the same "npm" that FindDiameterConnection and the charge calls take.
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n[MM9Diameter-npm]\r\nDestination-Host-Address=127.0.0.1\r\n"
                                    "Destination-Host-Port-Number=" + std::to_string(port_) +
                                    "\r\nOrigin-Host=relay.example\r\nOrigin-Realm=example\r\n"
                                    "Destination-Realm=peer.example\r\n"));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
    SetDiameterTemplateFolderForTest(SourceDir() + "/relay/delivery/DIAMETER");
    StartDiameterThreads();
    connection_ = FindDiameterConnection("npm");
    ASSERT_NE(connection_, nullptr);
    // Charges are sent only after ready is set, so that a test failure speaks of the charge and
    // not of a connection still being made.
    ASSERT_TRUE(WaitUntil(20000, [] { return connection_->ready.load(); })) << ReadTextFile(dir_->File("server.log"));
  }
  static void TearDownTestSuite() {
    // The connection's thread lives on with the program; with its section gone it idles.
    WriteTextFile(dir_->File("ORLIX.INI"), "[ORLIX]\r\n");
    IniDropCache(dir_->File("ORLIX.INI"));
    if (server_ != nullptr) server_->Signal(SIGTERM);
    delete server_;
    SetDiameterTemplateFolderForTest("");
    PublishRelayOptions(nullptr);
    delete dir_;
  }
  // The record lines of the server written since the last call.
  static std::vector<std::string> NewRecords() {
    const std::string text = ReadTextFile(dir_->File("record.jsonl"));
    std::vector<std::string> lines;
    size_t start = seen_;
    for (size_t end = text.find('\n', start); end != std::string::npos; end = text.find('\n', start)) {
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    seen_ = start;
    return lines;
  }

  static TempDir* dir_;
  static ChildProcess* server_;
  static unsigned short port_;
  static DiameterConnection* connection_;
  static size_t seen_;
};
TempDir* DiameterChargePeer::dir_ = nullptr;
ChildProcess* DiameterChargePeer::server_ = nullptr;
unsigned short DiameterChargePeer::port_ = 0;
DiameterConnection* DiameterChargePeer::connection_ = nullptr;
size_t DiameterChargePeer::seen_ = 0;

TEST_F(DiameterChargePeer, RefusedRecipientIsRemovedAndRequestsDecode) {
  // Uses up whatever the server recorded before this test, so that the count of three below covers
  // this charge alone.
  NewRecords();
  std::vector<std::string> recipients = {"+447700900123", "+447700900124", "user@mail.example"};
  std::string refusal;
  // The recipient list is both input and output: one request goes out per entry, and a refused
  // entry is erased while the others keep their order. The result stays true because two of three
  // were accepted. The HTTP header text is passed so that its MCCMNC value, 23415, can reach the
  // request.
  EXPECT_TRUE(MMSAccountingDiameterChargeArray("npm", "+447700900001", "10.0.0.9", &recipients, 3000,
                                               "POST / HTTP/1.1\r\nX-WAP-3GPP-SGSN-MCCMNC: 23415\r\n\r\n", &refusal));
  EXPECT_EQ(recipients, (std::vector<std::string>{"+447700900123", "user@mail.example"}));
  const std::vector<std::string> records = NewRecords();
  ASSERT_EQ(records.size(), 3u);
  // These values belong to the message and not to a recipient, so they must be the same in each of
  // the three requests, including the sender with its plus sign gone.
  for (const std::string& line : records) {
    EXPECT_NE(line.find("\"command\":\"Credit-Control\""), std::string::npos) << line;
    EXPECT_NE(line.find("[\"Session-Id\",\"relay.example;"), std::string::npos) << line;
    EXPECT_NE(line.find("[\"Service-Context-Id\",\"32270@3gpp.org\"]"), std::string::npos) << line;
    EXPECT_NE(line.find("[\"Subscription-Id-Data\",\"447700900001\"]"), std::string::npos) << line;
    EXPECT_NE(line.find("[\"3GPP-SGSN-MCC-MNC\",\"23415\"]"), std::string::npos) << line;
    EXPECT_NE(line.find("[\"Message-Size\",3000]"), std::string::npos) << line;
  }
  // Record order follows recipient order. The phone numbers lose their plus sign, and the e-mail
  // address passes through unchanged.
  EXPECT_NE(records[0].find("[\"Address-Data\",\"447700900123\"]"), std::string::npos) << records[0];
  EXPECT_NE(records[1].find("[\"Address-Data\",\"447700900124\"]"), std::string::npos) << records[1];
  EXPECT_NE(records[2].find("[\"Address-Data\",\"user@mail.example\"]"), std::string::npos) << records[2];

  // With the only recipient refused nobody is left to send to, so the call as a whole returns
  // false and hands back the refusal text.
  recipients = {"+447700900125"};
  EXPECT_FALSE(MMSAccountingDiameterChargeArray("npm", "+447700900001", "", &recipients, 10, "", &refusal));
  EXPECT_EQ(refusal, "Insufficient Credit");
}

TEST_F(DiameterChargePeer, WatchdogDuringAChargeAndReconnectAfterDisconnect) {
  NewRecords();
  // SIGUSR1 asks the server for a watchdog request. The relay has to answer it on the same
  // connection and still match the charge's own answer to the charge.
  server_->Signal(SIGUSR1);
  std::string refusal;
  // The signal may land after the charge; then the next one carries the watchdog.
  bool watchdogSeen = false;
  for (int attempt = 0; attempt < 5 && !watchdogSeen; ++attempt) {
    EXPECT_TRUE(MMSAccountingDiameterCharge("npm", "+447700900001", "", "+447700900123", 10, "", &refusal));
    for (const std::string& line : NewRecords()) {
      // The record also holds the Credit-Control requests of these charges. Only lines of kind
      // "answer" are replies the relay gave to a request from the server.
      if (line.find("\"kind\":\"answer\"") == std::string::npos) continue;
      EXPECT_NE(line.find("\"command\":\"Device-Watchdog\""), std::string::npos) << line;
      EXPECT_NE(line.find("[\"Result-Code\",\"DIAMETER_SUCCESS\"]"), std::string::npos) << line;
      EXPECT_NE(line.find("[\"Origin-Host\",\"relay.example\"]"), std::string::npos) << line;
      watchdogSeen = true;
    }
  }
  EXPECT_TRUE(watchdogSeen);

  // SIGUSR2 makes the server send its disconnect request, after which the relay is expected to
  // connect again without help from the test.
  server_->Signal(SIGUSR2);
  // The answer to the disconnect and the new connection's exchange may come in one read of
  // the records, so the lines are kept and searched in order.
  std::vector<std::string> lines;
  // Gives the index of the first line at or after `from` that names the command, or npos. It holds
  // `lines` by reference, so lines gathered later are searched too.
  const auto lineAfter = [&lines](const std::string& command, size_t from) {
    for (size_t i = from; i < lines.size(); ++i) {
      if (lines[i].find("\"command\":\"" + command + "\"") != std::string::npos) return i;
    }
    return std::string::npos;
  };
  // NewRecords returns a line just once, so each batch is appended and not searched on its own;
  // otherwise a line read during one wait would be lost to the next.
  const auto gather = [&lines] {
    for (std::string& line : NewRecords()) lines.push_back(std::move(line));
  };
  ASSERT_TRUE(WaitUntil(20000, [&] {
    gather();
    return lineAfter("Disconnect-Peer", 0) != std::string::npos;
  })) << "no answer to the disconnect request";
  const size_t disconnected = lineAfter("Disconnect-Peer", 0);
  // The search starts behind the disconnect line. A capabilities exchange from the earlier
  // connection therefore cannot pass for the new one.
  ASSERT_TRUE(WaitUntil(30000, [&] {
    gather();
    return lineAfter("Capabilities-Exchange", disconnected + 1) != std::string::npos;
  })) << "the connection was not made again";
  // The server may record the exchange before the relay has dealt with its answer, so ready is
  // awaited separately before charging again.
  ASSERT_TRUE(WaitUntil(20000, [] { return connection_->ready.load(); }));
  EXPECT_TRUE(MMSAccountingDiameterCharge("npm", "+447700900001", "", "+447700900123", 10, "", &refusal));
}

// Debian's freeDiameter as a stricter base-protocol peer: it takes the capabilities exchange
// (as a relay agent), but has no credit-control application, so the charge is answered with
// an error code and refused; its shutdown disconnects the relay. The first port chosen for it
// is held by another program, as any program on the machine may take a port: the peer says
// so and is started again on another.
TEST(DiameterChargeFreeDiameter, ErrorAnswerRefusesTheCharge) {
  const std::string program = FindOnPath("freeDiameterd");
  ASSERT_FALSE(program.empty()) << "freeDiameterd is missing: run scripts/setup";
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  // This version wants a certificate (for its own name, "localhost") even without TLS.
  TestCertificates certificates;
  ASSERT_TRUE(MakeTestCertificates(dir.path(), &certificates)) << certificates.error;
  // The whitelist entry lets the peer named relay.example connect without TLS. The name must equal
  // the Origin-Host written to the INI file below.
  ASSERT_TRUE(WriteTextFile(dir.File("acl.conf"), "ALLOW_IPSEC relay.example\n"));
  const std::string extensions = "/usr/lib/freeDiameter/";
  ChildProcess server;
  int starts = 0;
  // Writes the configuration afresh for the given port, starts the daemon and sorts the outcome
  // into listening, address in use or failed. StartOnFreePort acts on that result. Each start has
  // its own log, fd1.log then fd2.log, so an "Address already in use" from the first attempt
  // cannot be read as the result of the second.
  const auto startServer = [&](unsigned short port) {
    ++starts;
    const std::string log = dir.File("fd" + std::to_string(starts) + ".log");
    if (!WriteTextFile(dir.File("fd.conf"),
                       "Identity = \"localhost\";\nRealm = \"localdomain\";\nPort = " + std::to_string(port) +
                           ";\nSecPort = " + std::to_string(FindFreePort()) +
                           ";\nNo_SCTP;\nNo_IPv6;\nListenOn = \"127.0.0.1\";\n"
                           "TLS_Cred = \"" + certificates.server.certificate + "\", \"" + certificates.server.key +
                           "\";\nTLS_CA = \"" + certificates.caCertificate + "\";\n"
                           "LoadExtension = \"" + extensions + "dict_nasreq.fdx\";\n"
                           "LoadExtension = \"" + extensions + "dict_dcca.fdx\";\n"
                           "LoadExtension = \"" + extensions + "dict_dcca_3gpp.fdx\";\n"
                           "LoadExtension = \"" + extensions + "acl_wl.fdx\" : \"" + dir.File("acl.conf") + "\";\n") ||
        !server.Start(program, {"-c", dir.File("fd.conf")}, {}, log)) {
      return ListenStart::kFailed;
    }
    // It listens, or says why it could not and ends.
    WaitUntil(20000, [&] {
      return !server.Running() || ReadTextFile(log).find("daemon initialized") != std::string::npos;
    });
    const std::string text = ReadTextFile(log);
    // Both conditions are needed, since a daemon that logged its start and then ended is not
    // listening.
    if (server.Running() && text.find("daemon initialized") != std::string::npos) return ListenStart::kListening;
    return text.find("Address already in use") != std::string::npos ? ListenStart::kAddressInUse
                                                                     : ListenStart::kFailed;
  };
  // The squatter holds the port before the daemon is tried on it, which forces the first start to
  // fail. The second start, on another port, then brings the count to 2.
  const unsigned short taken = FindFreePort();
  PortSquatter stranger(taken);
  ASSERT_TRUE(stranger.held());
  const unsigned short port = StartOnFreePort(startServer, taken);
  ASSERT_NE(port, 0) << ReadTextFile(dir.File("fd" + std::to_string(starts) + ".log"));
  EXPECT_NE(port, taken);
  EXPECT_EQ(starts, 2) << "started again once, on another port";

  const std::string path = dir.File("ORLIX.INI");
  ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n[MM9Diameter-fd]\r\nDestination-Host-Address=127.0.0.1\r\n"
                                  "Destination-Host-Port-Number=" + std::to_string(port) +
                                  "\r\nOrigin-Host=relay.example\r\nOrigin-Realm=example\r\n"
                                  "Destination-Realm=localdomain\r\n"));
  IniDropCache(path);
  ORLIXIniSetFilename(path.c_str());
  LoadGatewaySettings();
  PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  SetDiameterTemplateFolderForTest(SourceDir() + "/relay/delivery/DIAMETER");
  StartDiameterThreads();
  DiameterConnection* connection = FindDiameterConnection("fd");
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(WaitUntil(20000, [&] { return connection->ready.load(); })) << ReadTextFile(dir.File("fd.log"));
  std::vector<std::string> recipients = {"+447700900123"};
  std::string refusal;
  // An error code from a peer without the application is treated like a refusal for lack of
  // credit: the same text comes back and the recipient is removed, leaving the list empty.
  EXPECT_FALSE(MMSAccountingDiameterChargeArray("fd", "+447700900001", "", &recipients, 10, "", &refusal));
  EXPECT_EQ(refusal, "Insufficient Credit");
  EXPECT_TRUE(recipients.empty());

  server.Signal(SIGTERM);
  // The daemon is waited for before ready is checked, so the connection is known to have lost its
  // peer by then.
  int status = -1;
  server.Wait(20000, &status);
  EXPECT_TRUE(WaitUntil(20000, [&] { return !connection->ready.load(); })) << "the relay did not see the peer go";
  // The section is emptied while the INI name still points to this file, so the connection's
  // thread finds no peer to call. The name is cleared afterwards, because the temporary folder
  // goes away with the test.
  WriteTextFile(path, "[ORLIX]\r\n");
  IniDropCache(path);
  ORLIXIniSetFilename("");
  SetDiameterTemplateFolderForTest("");
  PublishRelayOptions(nullptr);
}

// tshark reads a Credit-Control request from the shipped template, and its answer, as
// Diameter with the expected AVPs.
TEST(DiameterChargeTshark, RequestAndAnswerDecode) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  const std::string path = dir.File("ORLIX.INI");
  ASSERT_TRUE(WriteTextFile(path, "[MM9Diameter-tshark]\r\nOrigin-Host=relay.example\r\nOrigin-Realm=example\r\n"));
  IniDropCache(path);
  ORLIXIniSetFilename(path.c_str());
  SetDiameterTemplateFolderForTest(SourceDir() + "/relay/delivery/DIAMETER");
  // The connection is only added, and no thread is started for it. It supplies the settings for
  // the template tokens while the messages are built in memory, and no peer is needed.
  DiameterConnection* connection = AddDiameterConnection("tshark");
  DiameterChargeContext charge;
  charge.sessionId = "relay.example;1;2";
  charge.sender = "447700900001";
  charge.senderAddressType = "1";
  charge.recipients = {"447700900123"};
  charge.messageSize = "3000";
  const std::shared_ptr<const std::string> text = LoadCreditControlTemplate();
  ASSERT_NE(text, nullptr);
  // 272 and 4 are the defaults for a tag that names no command code or application: Credit-Control
  // and its application id. The shipped template is expected to hold one such element.
  const std::vector<DiameterTemplateElement> elements = ListDiameterElements(*text, 272, 4);
  ASSERT_EQ(elements.size(), 1u);
  std::string avps;
  BuildDiameterAVPsFromTemplate(connection, *text, elements[0].avpPosition, &avps, &charge, false, 0);
  const std::string ccr = BuildDiameterMessage(272, 4, 0x1234, 0x5678, avps);
  std::string answerAvps;
  AddDiameterAVPString(&answerAvps, 263, true, 0, charge.sessionId);
  AddDiameterAVPUnsigned32(&answerAvps, kDiameterResultCodeAvp, true, 0, 4012);
  // The answer repeats both identifiers of the request, 0x1234 and 0x5678, as Diameter answers do,
  // so the two messages form one exchange.
  std::string cca = BuildDiameterMessage(272, 4, 0x1234, 0x5678, answerAvps);
  // Byte 4 of the header holds the flags. The builder sets 0xC0 for this command, request and
  // proxiable, and 0x40 takes the request bit away.
  cca[4] = 0x40;  // an answer (P kept)
  ORLIXIniSetFilename("");
  SetDiameterTemplateFolderForTest("");

  ASSERT_TRUE(WriteTextFile(dir.File("exchange.txt"), Text2PcapDump({ccr, cca})));
  int status = -1;
  // The dummy TCP header uses destination port 3868, Diameter's registered port, by which tshark
  // chooses its Diameter decoder.
  RunAndCapture({kText2PcapTool, "-T", "40000,3868", dir.File("exchange.txt"), dir.File("exchange.pcap")}, &status);
  ASSERT_EQ(status, 0) << "text2pcap failed";
  const std::string fields =
      RunAndCapture({kTsharkTool, "-r", dir.File("exchange.pcap"), "-T", "fields", "-E", "separator=|", "-e",
                     "diameter.cmd.code", "-e", "diameter.flags.request", "-e", "diameter.Session-Id", "-e",
                     "diameter.Service-Context-Id", "-e", "diameter.Subscription-Id-Data", "-e", "diameter.Address-Data",
                     "-e", "diameter.Result-Code", "-e", "_ws.malformed"},
                    &status);
  ASSERT_EQ(status, 0) << fields;
  // A field found twice is joined by a comma, so Address-Data shows the sender and then the
  // recipient. The request has no Result-Code, which leaves that column blank.
  EXPECT_NE(fields.find("272|1|relay.example;1;2|32270@3gpp.org|447700900001|447700900001,447700900123||"),
            std::string::npos)
      << fields;
  // The four bars after the session id span three blank columns: the answer carries only a
  // Session-Id and a Result-Code.
  EXPECT_NE(fields.find("272|0|relay.example;1;2||||4012|"), std::string::npos) << fields;
}

}  // namespace
