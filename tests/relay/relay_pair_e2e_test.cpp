// test-labels: e2e
// test-whole-program: RelayPair
// Two built relays on loopback, each on a data folder and program folder of its own, started
// once for the whole program; every case queues its own entry on A and follows it to B.
// MM7: A's route "toB" sends to B's "/mm7"; B takes the message for its phone, the phone
// fetches it, and B's delivery report travels back to A by MM7, where the tracking index maps
// B's identifier to A's own. A provider posts the SubmitReq fixture to B with curl, and A's
// route "sink" leaves its queue entry with the MM7 sink (python3).
// MM4: A's route "mm4B" mails the message to B's SMTP port, which trusts A's address;
// "mm4AckB" logs in as B's account "relaya" and asks for an acknowledgement, which B mails
// back to A's SMTP port on its route "mm4A".
// EAIF: A's route "eaifB" posts to B's "/eaif/" as B's account "eaifA"; "eaifBad" with a wrong
// password is refused for good.
// MM1: A's route "mm1B" submits as a handset to B's "/mm1/" with Basic credentials of B's
// account "mm1A".
#include <algorithm>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "foundation/mime/mime.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/mms_octets.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kWaitMs = 60000;

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(WriteTextFile(path, text)) << path;
}

// An m-send-req from +447700900001 to the recipient, asking for a delivery report.
std::string SendReq(const std::string& to, const std::string& subject = "Round trip",
                    const std::string& text = "Hello there") {
  const MmsOctets pdu = TextSendReq(to, subject, text);
  return std::string(pdu.begin(), pdu.end());
}

// One relay: its ports, its program folder (the SQL bridge only when asked for) and its
// settings, written while the test process points at its data folder.
struct Relay {
  GatewayRun run;
  TempDir programDir;
  unsigned short port = 0;

  void Prepare(const std::string& host, bool bridge, unsigned short webPort, const std::string& extra) {
    port = webPort;
    if (bridge) {
      std::filesystem::create_symlink(BuildBinDir() + "/libveldra.so", programDir.File("libveldra.so"));
    }
    // The MMS encoder the mail intake runs lives beside the program.
    std::filesystem::create_symlink(BuildBinDir() + "/kestro", programDir.File("kestro"));
    Select();
    WriteFile(run.data_.File("ORLIX.INI"), "[ORLIX]\r\nDebug=Yes\r\nHostName=" + host +
                                                "\r\nIPAddress=127.0.0.1\r\nWebPort=" + std::to_string(port) +
                                                "\r\nWebPortSSL=0\r\nPOP3Port=0\r\nConvertImages=No\r\n" + extra);
    IniDropCache(run.data_.File("ORLIX.INI"));
  }
  // Points the test process's settings readers at this relay's data folder.
  void Select() {
    ASSERT_TRUE(UseDataFolder(run.data_));
    ORLIXIniSetFilename(run.data_.File("ORLIX.INI").c_str());
  }
  std::string VaspConfig() const { return run.data_.path() + "/"; }
  void Account(const std::string& name, const std::string& lines) {
    WriteFile(VaspConfig() + "VASPOUT/" + name + "/VASP.INI", "[Account]\r\n" + lines);
  }
  // The inbound settings of a provider account.
  void Inbound(const std::string& name, const std::string& lines) {
    WriteFile(VaspConfig() + "VASPIN/" + name + "/VASP.INI", "[VASP]\r\n" + lines);
  }
  void Route(const std::string& name, const std::string& lines, const std::string& protocol = "MM7") {
    WriteFile(VaspConfig() + "VASPOUT/" + name + "/VASP.INI", "[VASP]\r\nProtocol=" + protocol + "\r\n" + lines);
  }
  // A queue entry pair: the message first, its routing block published last.
  void Queue(const std::string& name, const std::string& messageId, const std::string& pdu,
             const std::string& recipient, const std::string& sender = "+447700900001/TYPE=PLMN") {
    WriteFile(run.data_.File("VASPQ/" + name + ".MMS"), pdu);
    WriteFile(run.data_.File("VASPQ/" + name + ".INI"), "[Routing]\r\nMessageID=" + messageId +
                                                             "\r\nSenderAddress=" + sender + "\r\n\r\n"
                                                             "[Recipients]\r\n1=" + recipient + "\r\n");
  }
  void Start() {
    ASSERT_NO_FATAL_FAILURE(
        run.StartProgram(GatewayRun::Program::kRelay, {"SARVO_PROGRAM_DIR=" + programDir.path()}));
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] {
      return ReadTextFile(run.data_.File("orlix.out")).find("service started") != std::string::npos;
    })) << run.Diagnostics();
  }
  std::string Log() const { return run.ReadLogs("ORLIX"); }
  // The stored message file (under ORLIXDATA) whose bytes hold the text; empty when none does.
  std::string StoredWith(const std::string& text) const {
    for (const std::string& file : FilesUnder(run.data_.File("ORLIXDATA"), {".MMS"})) {
      if (ReadTextFile(file).find(text) != std::string::npos) return file;
    }
    return {};
  }
  bool QueueEmpty(const std::string& name) const {
    return !std::filesystem::exists(run.data_.File("VASPQ/" + name + ".MMS")) &&
           !std::filesystem::exists(run.data_.File("VASPQ/" + name + ".INI"));
  }
};

// The pair, its ports and the MM7 sink, started once before the first case.
struct RelayPair {
  Relay a, b;
  unsigned short webA = 0, webB = 0, smtpA = 0, smtpB = 0;
  TempDir sinkDir;
  ChildProcess sink;
};
RelayPair* pair = nullptr;

std::string Port(unsigned short port) { return std::to_string(port); }

class RelayPairEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    pair = new RelayPair;
    RelayPair& p = *pair;
    std::vector<unsigned short> ports;
    while (ports.size() < 4) {
      const unsigned short port = FindFreePort();
      if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
    p.webA = ports[0];
    p.webB = ports[1];
    p.smtpB = ports[2];
    p.smtpA = ports[3];

    // The MM7 sink for A's route "sink".
    ASSERT_TRUE(p.sink.Start("/usr/bin/python3",
                             {SourceDir() + "/tests/peers/mm7-sink.py", "--port-file", p.sinkDir.File("port"),
                              "--record", p.sinkDir.File("rec")},
                             {}, p.sinkDir.File("sink.log")));
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return !ReadTextFile(p.sinkDir.File("port")).empty(); }));
    const std::string sinkPort = ReadTextFile(p.sinkDir.File("port"));

    // B: the provider account vasp1 (its reports go back on route toA), route toA to A; its
    // SMTP port takes mail from this machine; eaifA submits by EAIF.
    Relay& b = p.b;
    b.Prepare("relay-b.example", true, p.webB,
              "DomainName=relay-b.example\r\nSMTPPort=" + Port(p.smtpB) + "\r\nSMTPIPAddressList=127.0.0.1\r\n");
    b.Account("vasp1", "Password=secret\r\nAllowMM7=Yes\r\n");
    b.Inbound("vasp1", "MM4AckRoute=toA\r\n");
    b.Route("toA", "Server=http://127.0.0.1:" + Port(p.webA) + "/mm7\r\nUserName=relayb\r\nPassword=bpass\r\n");
    b.Account("eaifA", "Password=eaifpass\r\nAllowMM7=Yes\r\n");
    b.Account("mm1A", "Password=mm1pass\r\nAllowMM7=Yes\r\n");
    // relaya logs in to B's SMTP port; B acknowledges its forwards on route mm4A to A.
    b.Account("relaya", "Password=relayapass\r\nAllowSMTP=Yes\r\n");
    b.Inbound("relaya", "MM4AckRoute=mm4A\r\n");
    b.Route("mm4A", "Server=127.0.0.1:" + Port(p.smtpA) + "\r\n", "MM4");
    ASSERT_NO_FATAL_FAILURE(b.Start());

    // A: no SQL bridge (peer identifiers go to the tracking index); the account B reports
    // with; its routes to B by each protocol, and the sink.
    Relay& a = p.a;
    a.Prepare("relay-a.example", false, p.webA,
              "DomainName=relay-a.example\r\nSMTPPort=" + Port(p.smtpA) + "\r\nSMTPIPAddressList=127.0.0.1\r\n");
    a.Account("relayb", "Password=bpass\r\nAllowMM7=Yes\r\n");
    // B reports under the account relayb on messages A sent over its route toB.
    a.Inbound("relayb", "MM4AckRoute=toB\r\n");
    a.Route("toB", "Server=http://127.0.0.1:" + Port(p.webB) + "/mm7\r\nUserName=vasp1\r\nPassword=secret\r\n");
    a.Route("sink", "Server=http://127.0.0.1:" + sinkPort + "/mm7\r\n");
    a.Route("mm4B", "Server=127.0.0.1:" + Port(p.smtpB) + "\r\nDomain=relay-b.example\r\n", "MM4");
    a.Route("mm4AckB",
            "Server=127.0.0.1:" + Port(p.smtpB) +
                "\r\nDomain=relay-b.example\r\nUserName=relaya\r\nPassword=relayapass\r\nRequestAck=Yes\r\n",
            "MM4");
    a.Route("eaifB", "Server=http://127.0.0.1:" + Port(p.webB) + "/eaif/eaifA=eaifpass\r\n", "EAIF");
    a.Route("eaifBad", "Server=http://127.0.0.1:" + Port(p.webB) + "/eaif/eaifA=wrong\r\n", "EAIF");
    a.Route("mm1B", "Server=http://127.0.0.1:" + Port(p.webB) + "/mm1/\r\nUserName=mm1A\r\nPassword=mm1pass\r\n",
            "MM1");
    ASSERT_NO_FATAL_FAILURE(a.Start());
  }
  void TearDown() override {
    if (pair == nullptr) return;
    pair->a.run.StopProgram(GatewayRun::Program::kRelay);
    pair->b.run.StopProgram(GatewayRun::Program::kRelay);
    StopPeerProcess(&pair->sink);
    delete pair;
    pair = nullptr;
  }
};

[[maybe_unused]] ::testing::Environment* const kPairEnvironment =
    ::testing::AddGlobalTestEnvironment(new RelayPairEnvironment);

// The first line of the relay's logs holding every text, once there is one (empty when the
// wait gives up).
std::string WaitForLine(const Relay& relay, const std::vector<std::string>& texts) {
  std::string found;
  WaitUntil(kWaitMs, [&] {
    const std::string log = relay.Log();
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      const auto inLine = [&](const std::string& text) { return line.find(text) != std::string::npos; };
      if (std::all_of(texts.begin(), texts.end(), inLine)) {
        found = line;
        return true;
      }
      start = end + 1;
    }
    return false;
  });
  return found;
}

TEST(Mm7RoundTrip, MessageGoesOutByMm7AndItsReportComesBack) {
  ASSERT_NE(pair, nullptr);
  Relay& a = pair->a;
  Relay& b = pair->b;
  const std::string localId = "20261216-06-0000A001@relay-a.example";
  a.Queue("00000A01", localId, SendReq("+447700900456"), "+447700900456/TYPE=VASP:toB");
  a.Queue("00000A02", "20261216-06-0000A002@relay-a.example", SendReq("+447700900789"),
          "+447700900789/TYPE=VASP:sink");

  // The sink gets one SubmitReq and A's entry for it leaves the queue.
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return a.QueueEmpty("00000A02"); })) << a.Log() << a.run.Diagnostics();
  const std::vector<std::string> recorded = FilesUnder(pair->sinkDir.File("rec"), {".req"});
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_NE(ReadTextFile(recorded[0]).find("SubmitReq"), std::string::npos);

  // The message reaches B: A's entry leaves, and A's log shows it delivered to toB.
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return a.QueueEmpty("00000A01"); })) << a.Log() << a.run.Diagnostics();
  EXPECT_NE(a.Log().find(",MMSOUT,VASP:toB,+447700900001,+447700900456,OK," + localId), std::string::npos) << a.Log();
  // B holds the message for its phone; the phone fetches it by the store path of B's ID.
  ASSERT_NE(WaitForLine(b, {",MMSIN,", "+447700900456"}), "") << b.Log() << b.run.Diagnostics();
  // Other cases store messages on B too: this one is found by its text.
  std::string file;
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return !(file = b.StoredWith("Hello there")).empty(); })) << b.run.Diagnostics();
  const std::string relative = file.substr(b.run.data_.File("ORLIXDATA/").size());
  const std::string store = relative.substr(0, relative.size() - 4);
  int status = -1;
  const std::string fetched = RunAndCapture(
      {"/usr/bin/curl", "-s", "-i", "http://127.0.0.1:" + Port(pair->webB) + "/" + store + ".mms?id=%2B447700900456"},
      &status);
  EXPECT_EQ(fetched.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << fetched.substr(0, 300) << b.run.Diagnostics();

  // The retrieval writes B's delivery report for the provider's route toA as an inbound mail;
  // B's mail intake hands it to the route's queue, B's MM7 client sends it back to A, and A
  // maps B's identifier to its own through the tracking index.
  // B's message ID is its store path (date, hour, name) with '-' for '/', at B's host name.
  std::string bId = store;
  std::replace(bId.begin(), bId.end(), '/', '-');
  bId += "@relay-b.example";
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] {
    return b.Log().find(",MMSOUT-DeliveryReport,VASP:toA,+447700900001,+447700900456,OK," + bId) != std::string::npos;
  })) << b.Log() << b.run.Diagnostics();
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] {
    return a.Log().find(",MMSIN-DeliveryReport," + localId + ",VASP:relayb,+447700900001,") != std::string::npos;
  })) << a.Log() << a.run.Diagnostics();

  // A provider posts the SubmitReq fixture to B with its Basic credentials.
  const std::string answer = RunAndCapture(
      {"/usr/bin/curl", "-s", "-u", "vasp1:secret", "-H",
       "Content-Type: multipart/related; type=\"text/xml\"; boundary=\"b1\"", "--data-binary",
       "@" + SourceDir() + "/tests/fixtures/mm7/submitreq.mime", "-w", "\nHTTP %{http_code}",
       "http://127.0.0.1:" + Port(pair->webB) + "/mm7"},
      &status);
  EXPECT_NE(answer.find("\nHTTP 200"), std::string::npos) << answer;
  EXPECT_NE(answer.find("<StatusCode>1000</StatusCode>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("MessageID>"), std::string::npos) << answer;
}

TEST(Mm4OutputRoundTrip, ForwardIsMailedToTheOtherRelayWhichStoresIt) {
  ASSERT_NE(pair, nullptr);
  Relay& a = pair->a;
  Relay& b = pair->b;
  const std::string localId = "20261216-07-0000A003@relay-a.example";
  a.Queue("00000A03", localId, SendReq("+447700900457", "By mail", "Forwarded over MM4"),
          "+447700900457/TYPE=VASP:mm4B");

  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return a.QueueEmpty("00000A03"); })) << a.Log() << a.run.Diagnostics();
  EXPECT_NE(a.Log().find(",MMSOUT,VASP:mm4B,+447700900001,+447700900457,OK,"), std::string::npos) << a.Log();
  // B names the message by the dot form of A's ID, at A's host.
  EXPECT_NE(WaitForLine(b, {",MMSIN,", "@relay-a.example", "+447700900457"}), "") << b.Log();
  std::string stored;
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return !(stored = b.StoredWith("Forwarded over MM4")).empty(); }))
      << b.Log() << b.run.Diagnostics();
  EXPECT_NE(ReadTextFile(stored).find("By mail"), std::string::npos);
}

// A forward asking for an acknowledgement, sent with the login of B's account relaya: B's
// MM4_forward.RES comes back to A's SMTP port by B's route mm4A.
TEST(Mm4OutputRoundTrip, AcknowledgementComesBackOverMm4) {
  ASSERT_NE(pair, nullptr);
  Relay& a = pair->a;
  Relay& b = pair->b;
  const std::string localId = "20261216-07-0000A007@relay-a.example";
  a.Queue("00000A07", localId, SendReq("+447700900461", "Acked", "Acknowledged over MM4"),
          "+447700900461/TYPE=VASP:mm4AckB");

  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return a.QueueEmpty("00000A07"); })) << a.Log() << a.run.Diagnostics();
  EXPECT_NE(a.Log().find(",MMSOUT,VASP:mm4AckB,+447700900001,+447700900461,OK,"), std::string::npos) << a.Log();
  std::string stored;
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return !(stored = b.StoredWith("Acknowledged over MM4")).empty(); }))
      << b.Log() << b.run.Diagnostics();
  // A's mail intake takes B's answer: it names A's own message and says Ok.
  EXPECT_NE(WaitForLine(a, {"ThreadRouteSMTPIn:", "X-Mms-Message-Type: MM4_forward.RES"}), "") << a.Log() << b.Log();
  EXPECT_NE(WaitForLine(a, {"ThreadRouteSMTPIn:", "X-Mms-Message-ID: \"" + localId + "\""}), "") << a.Log();
  EXPECT_NE(WaitForLine(a, {"ThreadRouteSMTPIn:", "X-Mms-Request-Status-Code: Ok"}), "") << a.Log();
}

TEST(EaifOutputE2e, PostIsTakenAsTheAccountsSubmission) {
  ASSERT_NE(pair, nullptr);
  Relay& a = pair->a;
  Relay& b = pair->b;
  const std::string localId = "20261216-07-0000A004@relay-a.example";
  a.Queue("00000A04", localId, SendReq("+447700900458", "By EAIF", "Posted over EAIF"),
          "+447700900458/TYPE=VASP:eaifB");

  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return a.QueueEmpty("00000A04"); })) << a.Log() << a.run.Diagnostics();
  EXPECT_NE(a.Log().find(",MMSOUT,VASP:eaifB,+447700900001,+447700900458,OK," + localId), std::string::npos)
      << a.Log();
  EXPECT_NE(WaitForLine(b, {",MMSIN,", "VASP:eaifA", "+447700900458"}), "") << b.Log();
  std::string stored;
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return !(stored = b.StoredWith("Posted over EAIF")).empty(); }))
      << b.Log() << b.run.Diagnostics();
  const std::string octets = ReadTextFile(stored);
  EXPECT_NE(octets.find("By EAIF"), std::string::npos);
  EXPECT_NE(octets.find("+447700900001"), std::string::npos);
}

// B does not know the login and answers as to a phone: an m-send-conf refusing the sender
// inside a 200. A refuses the batch for good instead of counting it delivered.
TEST(EaifOutputE2e, UnknownLoginIsRefusedForGood) {
  ASSERT_NE(pair, nullptr);
  Relay& a = pair->a;
  const std::string localId = "20261216-07-0000A005@relay-a.example";
  a.Queue("00000A05", localId, SendReq("+447700900459", "Refused", "Never taken"), "+447700900459/TYPE=VASP:eaifBad");

  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return a.QueueEmpty("00000A05"); })) << a.Log() << a.run.Diagnostics();
  const std::string failed =
      ",MMSOUT,VASP:eaifBad,+447700900001,+447700900459,FAILED -- EAIF - MMS Response Status indicates error 84";
  EXPECT_NE(WaitForLine(a, {failed}), "") << a.Log();
  EXPECT_EQ(a.Log().find(",MMSOUT,VASP:eaifBad,+447700900001,+447700900459,OK,"), std::string::npos) << a.Log();
  EXPECT_EQ(pair->b.StoredWith("Never taken"), "");
  // The sender gets a non-delivery report for its message.
  EXPECT_NE(WaitForLine(a, {",MMSIN-DeliveryReport," + localId + ",", ",+447700900001,"}), "") << a.Log();
}

TEST(Mm1OutputRoundTrip, SubmissionAsAHandsetIsStoredByTheOtherRelay) {
  ASSERT_NE(pair, nullptr);
  Relay& a = pair->a;
  Relay& b = pair->b;
  const std::string localId = "20261216-07-0000A006@relay-a.example";
  a.Queue("00000A06", localId, SendReq("+447700900460", "By MM1", "Submitted over MM1"),
          "+447700900460/TYPE=VASP:mm1B");

  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return a.QueueEmpty("00000A06"); })) << a.Log() << a.run.Diagnostics();
  EXPECT_NE(a.Log().find(",MMSOUT,VASP:mm1B,+447700900001,+447700900460,OK,"), std::string::npos) << a.Log();
  EXPECT_NE(WaitForLine(b, {",MMSIN,", "VASP:mm1A", "+447700900460"}), "") << b.Log();
  std::string stored;
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return !(stored = b.StoredWith("Submitted over MM1")).empty(); }))
      << b.Log() << b.run.Diagnostics();
  EXPECT_NE(ReadTextFile(stored).find("By MM1"), std::string::npos);
  // The debug log shows the Authorization line masked, never its value.
  const std::string logs = a.Log();
  EXPECT_NE(logs.find("Authorization: ********"), std::string::npos) << logs;
  EXPECT_EQ(logs.find(Base64EncodeString("mm1A:mm1pass")), std::string::npos);
}

}  // namespace
