// Inbound mail in a temporary data folder: ".RFC" files dropped into ORLIXIN and taken by one
// scan of the queue, the delivery stage seen through its message-store step (the MMS read
// back with the relay's decoder), the conversion road through a fake, the mailbox and
// ORLIXOUT copies and the MM4 acknowledgement files read back from their folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/content/mms_decode.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/email/inbound_mail.h"
#include "relay/email/mm4_direct.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/test_support.h"

namespace {

// What the delivery stage was handed for phones.
struct StoredCall {
  std::vector<std::string> recipients;
  std::string submitter;
  std::string sender;
  std::string messageId;
  bool fromEmail = false;
  // The encoded MMS exactly as the delivery stage passed it on. Decoded() turns these bytes back
  // into text for the checks.
  std::vector<uint8_t> pdu;
};
// Global because the store step is a plain function with no link to the fixture. It outlives a
// single test, so SetUp clears it, and a test that drops several mails has to clear it itself if
// it counts per mail.
std::vector<StoredCall> g_stored;

// Records the call and reports success, so the code under test carries on as if the message had
// been stored. The facts argument is left untouched.
bool FakeStore(const MmsDeliveryCall& call, StoredMessageFacts*) {
  g_stored.push_back({call.recipients, call.submitter, call.sender, call.messageId, call.fromEmail, call.pdu});
  return true;
}

// What the conversion road was given.
struct ConvertedMail {
  // Held as copies, because the road receives only a pointer to the mail and the checks run after
  // the scan has returned.
  InboundMessageInfo info;
  InboundRecipients recipients;
  std::string fileName;
};
// Filled by FakeConversion in the order the mails are taken. An empty list after a scan means that
// the mail never reached the conversion road.
std::vector<ConvertedMail> g_converted;

void FakeConversion(InboundMail* mail) { g_converted.push_back({mail->info, mail->recipients, mail->fileName}); }

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> out;
  // A folder that was never created counts as empty. Checks such as "nothing in ORLIXOUT"
  // therefore hold whether or not the folder exists, and directory_iterator is not run on a
  // missing path, where it would throw.
  if (!std::filesystem::exists(folder)) return out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) out.push_back(entry.path().string());
  }
  // The directory iterator gives no fixed order, so sorting by path makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

// Each test runs against its own data folder with real settings files, while the two ends of the
// road are replaced by the recorders above. Tests change the setup by calling Orlix() or Vasp()
// again, feed mail through Drop(), and then read g_stored, g_converted and the folders.
class InboundMailQueue : public ::testing::Test {
 protected:
  // The data folder comes first, since the settings and account files written below live in it.
  // gtest runs this before each test on a new fixture object, so no test depends on files left by
  // another.
  void SetUp() override {
    g_stored.clear();
    g_converted.clear();
    ASSERT_TRUE(UseDataFolder(dir_));
    Orlix("");
    // Only the first of the four steps is filled; the other three stay null.
    SetMessageStoreSteps({FakeStore, nullptr, nullptr, nullptr});
    InstallInboundConversionRoad(FakeConversion);
    ResetOutboundRoutingTableForTest();
    // The VASP account that submits MM4, and the route its acknowledgements take.
    Vasp("VASPIN", "Acme", "[Account]\r\nPassword=pw\r\n[VASP]\r\nMM4AckRoute=AckOut\r\n");
    // The name matches MM4AckRoute in the Acme record. Server, user name and password reappear in
    // the acknowledgement's route line, after the relay's own host name.
    Vasp("VASPOUT", "AckOut",
         "[VASP]\r\nProtocol=MM4\r\nServer=mm4.peer.example\r\nUserName=ackuser\r\nPassword=ackpass\r\n");
  }
  // The steps, the conversion road, the published options and the stop flag belong to the process
  // and not to the fixture, so they are put back here. Otherwise a later test would run with this
  // one's fakes.
  void TearDown() override {
    SetMessageStoreSteps({});
    InstallInboundConversionRoad(nullptr);
    PublishRelayOptions(nullptr);
    g_Gateway.stopFlag = 0;  // a test that asked for the stop
  }

  // Rewrites the whole settings file: the base lines plus the extra ones. A second call therefore
  // replaces the extras of the first, and Orlix("") returns to the base. A failed ASSERT in here
  // leaves only this helper, not the test that called it.
  void Orlix(const std::string& extra) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nHostName=relay.example\r\nDomainName=mms.example\r\nSystemUser1=ops\r\n"
                                    "VASPConfigDir=" + dir_.path() + "\r\n" + extra));
    // The same path is rewritten during a test, so the cached copy must go before the settings are
    // loaded, or the old values would be read again.
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    // The relay works from a published set of options built out of the gateway settings. It has to
    // be built after LoadGatewaySettings(), and published anew after every change to the file.
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  // The kind is the folder the record goes in, VASPIN or VASPOUT. Calling again with the same kind
  // and name replaces the whole record, which is how a test takes away a server or adds a forced
  // sender.
  void Vasp(const std::string& kind, const std::string& name, const std::string& text) {
    const std::string folder = dir_.path() + "/" + kind + "/" + name;
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteTextFile(folder + "/VASP.INI", text));
    IniDropCache(folder + "/VASP.INI");
  }

  // Drops the mail into ORLIXIN and runs one scan; the file must be gone afterwards.
  void Drop(const std::string& mail, bool expectKept = false) {
    std::filesystem::create_directories(dir_.File("ORLIXIN"));
    const std::string path = dir_.File("ORLIXIN/0000ABCD.RFC");
    ASSERT_TRUE(WriteTextFile(path, mail));
    // Exactly one file is expected, so the queue must hold nothing else when a mail is dropped.
    // The count covers a file that is looked at and kept, too, as the test without a conversion
    // road shows.
    EXPECT_EQ(ScanSMTPInQueue(), 1u);
    EXPECT_EQ(PathExists(path), expectKept);
    // Clears a file that was kept on purpose, so the next drop starts with an empty queue. If the
    // scan already took it, this does nothing.
    std::filesystem::remove(path);
  }

  // The stored MMS as the relay's decoder writes it out.
  std::string Decoded(size_t index = 0) {
    // With nothing stored the text is empty, so a search in it fails as an ordinary expectation
    // instead of reading past the end of the list.
    if (index >= g_stored.size()) return {};
    return DecodedPdu(std::string(g_stored[index].pdu.begin(), g_stored[index].pdu.end()));
  }
  std::string DecodedPdu(const std::string& pdu) {
    std::vector<unsigned char> block(pdu.begin(), pdu.end());
    // One zero byte stands behind the message, while the length given below leaves it out.
    block.push_back(0);
    MmsDecodeRequest request;
    request.pdu = block.data();
    request.length = pdu.size();
    // Every call uses the same file name, so the text is read back at once and returned as a
    // string.
    request.textFilePath = dir_.File("DECODED.HDR");
    EXPECT_TRUE(ParseMMSMessageToFile(request));
    return ReadTextFile(request.textFilePath);
  }

  // Returns the contents and not the paths, in file name order. A test that expects a second
  // acknowledgement on its own has to remove the folder first.
  std::vector<std::string> Acks() const {
    std::vector<std::string> texts;
    for (const std::string& file : FilesIn(dir_.File("ORLIXACK"))) texts.push_back(ReadTextFile(file));
    return texts;
  }

  TempDir dir_;
};

// The first three lines are the envelope block and the rest is the message. The values are picked
// to show conversions: a class spelled with "z", a priority that is not carried over, a quoted
// transaction ID, a message ID in angle brackets and an overlong subject. The originator system,
// not From, is where the acknowledgement goes.
constexpr char kForward[] =
    "X-ORLIX-RCPT-TO: +447700900123/TYPE=PLMN\r\n"
    "X-ORLIX-Auth-User: VASP:Acme\r\n"
    "X-ORLIX-Received-From: 192.0.2.7\r\n"
    "X-Mms-3GPP-MMS-Version: 6.10.0\r\n"
    "X-Mms-Message-Type: MM4_forward.REQ\r\n"
    "X-Mms-Transaction-ID: \"T-42\"\r\n"
    "X-Mms-Message-ID: <M-42@peer.example>\r\n"
    "X-Mms-Ack-Request: Yes\r\n"
    "X-Mms-Message-Class: Advertizement\r\n"
    "X-Mms-Priority: Urgent\r\n"
    "X-Mms-Originator-System: system-user@peer.example\r\n"
    "From: +447700900999/TYPE=PLMN@peer.example\r\n"
    "To: +447700900123/TYPE=PLMN@mms.example\r\n"
    "Subject: A subject of exactly sixty characters, so the record cuts it.\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "Hello over MM4\r\n";

TEST_F(InboundMailQueue, ForwardFromVaspIsSubmittedDirectlyAndAcknowledged) {
  Drop(kForward);
  // Must be an ASSERT: the lines below read element 0, which does not exist when nothing was
  // stored.
  ASSERT_EQ(g_stored.size(), 1u);
  EXPECT_TRUE(g_converted.empty());
  EXPECT_EQ(g_stored[0].submitter, "VASP:Acme");
  EXPECT_FALSE(g_stored[0].fromEmail);
  const std::string text = Decoded();
  // The MM4 forward is turned into a send request. The message ID loses its angle brackets on the
  // way, and the subject ends after 49 characters, at "the rec".
  EXPECT_NE(text.find("Message-type: m-send-req\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Message-id: M-42@peer.example\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: A subject of exactly sixty characters, so the rec\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Message-class: Advertisement\r\n"), std::string::npos) << text;
  // The leading line break ties the search to the start of a line, so a header that merely ends in
  // "Priority:" would not count.
  EXPECT_EQ(text.find("\r\nPriority:"), std::string::npos) << "an unknown priority is left out\n" << text;

  const std::vector<std::string> acks = Acks();
  ASSERT_EQ(acks.size(), 1u);
  const std::string& ack = acks[0];
  // Two runs of neighbouring lines are compared instead of the whole file, which leaves out what
  // stands between them and the value after "Message-ID: <". The version is the relay's 5.3.0, not
  // the 6.10.0 of the request, and both IDs come back with the brackets and quotes they arrived
  // with. The sender is built from SystemUser1 and DomainName.
  for (const char* line :
       {"X-ORLIX-MM4-Route-Info: relay.example,mm4.peer.example,ackuser,ackpass\r\nX-Mms-3GPP-MMS-Version: 5.3.0\r\n"
        "X-Mms-Message-Type: MM4_forward.RES\r\n",
        "\r\nTo: system-user@peer.example\r\nSender: ops@mms.example\r\nFrom: ops@mms.example\r\n"
        "X-Mms-Message-ID: <M-42@peer.example>\r\nX-Mms-Transaction-ID: \"T-42\"\r\n"
        "X-Mms-Request-Status-Code: Ok\r\nSubject: MM4 Acknowledgement\r\nMessage-ID: <"}) {
    EXPECT_NE(ack.find(line), std::string::npos) << line << "\n---\n" << ack;
  }
  EXPECT_EQ(ack.substr(ack.size() - 4), "\r\n\r\n");
  EXPECT_EQ(text.find("X-ORLIX"), std::string::npos) << "the envelope stays out of the MMS";
  struct stat info {};
  ASSERT_EQ(stat(FilesIn(dir_.File("ORLIXACK"))[0].c_str(), &info), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds the route's password";
}

TEST_F(InboundMailQueue, AcknowledgementIdsQuotedAndCircularRoutingRefused) {
  // Quoted IDs on request: the values without the quotes or brackets they came with.
  Orlix("ForceMM4QuotedMessageID=Yes\r\n");
  Drop(kForward);
  ASSERT_EQ(Acks().size(), 1u);
  EXPECT_NE(Acks()[0].find("X-Mms-Message-ID: \"M-42@peer.example\"\r\nX-Mms-Transaction-ID: \"T-42\"\r\n"),
            std::string::npos)
      << Acks()[0];
  // Removes the first acknowledgement, since Acks() counts whatever is in the folder and the next
  // checks expect none.
  std::filesystem::remove_all(dir_.File("ORLIXACK"));

  // A recipient routed back to the account's own acknowledgement route: refused, no ack.
  std::string circular = kForward;
  // Replaces the first line up to, but not including, its line break, so the rest of the envelope
  // block still follows. The new recipient names AckOut, the route that Acme's MM4AckRoute names.
  circular.replace(0, circular.find("\r\n"), "X-ORLIX-RCPT-TO: +447700900123/TYPE=VASP:AckOut");
  g_stored.clear();
  Drop(circular);
  EXPECT_TRUE(g_stored.empty());
  EXPECT_TRUE(Acks().empty());

  // With the check off it is handed on.
  Orlix("DisableCircularRoutingCheck=Yes\r\n");
  Drop(circular);
  EXPECT_EQ(Acks().size(), 1u) << "handed on and acknowledged";
  // Even a recipient that matches the acknowledgement route passes while the setting is on. The
  // lines after it restore the base settings and show that the route name is compared without
  // regard to case, and that an account without the "VASP:" prefix is not held back.
  EXPECT_FALSE(CheckCircularRouting("VASP:Acme", {"BCC: +1/TYPE=VASP:ackout"}, 1));
  Orlix("");
  EXPECT_TRUE(CheckCircularRouting("VASP:Acme", {"BCC: +1/TYPE=VASP:ackout"}, 1));
  EXPECT_FALSE(CheckCircularRouting("Acme", {"BCC: +1/TYPE=VASP:AckOut"}, 1));
}

TEST_F(InboundMailQueue, AcknowledgementServerFallsBackToTheClientAddressOnlyWhenAsked) {
  // Replaces the fixture's record with one that has no server, user name or password, so the route
  // still exists but says nothing about where to connect.
  Vasp("VASPOUT", "AckOut", "[VASP]\r\nProtocol=MM4\r\n");
  Drop(kForward);
  // Delivery does not depend on the acknowledgement: the message is stored although no answer can
  // be written.
  EXPECT_EQ(g_stored.size(), 1u);
  EXPECT_TRUE(Acks().empty()) << "no server, no acknowledgement";
  // The second setting forces the error status, so the answer reports a failure although the
  // message itself was taken normally.
  Orlix("MM4AckToSourceIP=Yes\r\nMM4AckFailTest=Yes\r\n");
  Drop(kForward);
  ASSERT_EQ(Acks().size(), 1u);
  // The address is the one from the envelope's X-ORLIX-Received-From line. The route line ends
  // there because the record holds no user name or password.
  EXPECT_NE(Acks()[0].find("X-ORLIX-MM4-Route-Info: relay.example,192.0.2.7\r\n"), std::string::npos) << Acks()[0];
  EXPECT_NE(Acks()[0].find("X-Mms-Request-Status-Code: Error-unspecified\r\n"
                           "X-Mms-Status-Text: Unknown error occurred processing message\r\n"),
            std::string::npos)
      << Acks()[0];
}

// Envelope lines below the block our writers put first came with the message: a sender
// cannot add recipients, borrow an account or override the sender by writing them.
TEST_F(InboundMailQueue, EnvelopeLinesInsideTheMessageAreIgnored) {
  // The envelope block ends at the first other header, here "Received:". Of the lines above it one
  // recipient and the client address count; the two recipients, the account and the override below
  // it do not.
  Drop("X-ORLIX-RCPT-TO: +447700900123/TYPE=PLMN\r\n"
       "X-ORLIX-Received-From: 192.0.2.9\r\n"
       "Received: from outside\r\n"
       "X-ORLIX-RCPT-TO: REMOTEEMAIL:victim@elsewhere.example\r\n"
       "X-ORLIX-RCPT-TO: LOCALEMAIL:someone\r\n"
       "X-ORLIX-Auth-User: VASP:Acme\r\n"
       "X-ORLIX-Sender-Override: +15550000\r\n"
       "From: someone@outside.example\r\n"
       "Subject: hi\r\n"
       "\r\n"
       "body\r\n");
  EXPECT_TRUE(g_stored.empty()) << "not submitted as the VASP account";
  ASSERT_EQ(g_converted.size(), 1u);
  const ConvertedMail& mail = g_converted[0];
  EXPECT_EQ(mail.info.account, "");
  EXPECT_EQ(mail.info.senderOverride, "");
  EXPECT_EQ(mail.info.clientAddress, "192.0.2.9");
  // The recipient is marked as a blind copy because the message has no To or Cc line that shows
  // it.
  EXPECT_EQ(mail.recipients.delivery, std::vector<std::string>{"BCC: +447700900123/TYPE=PLMN"});
  EXPECT_TRUE(mail.recipients.remoteEMail.empty());
  EXPECT_TRUE(mail.recipients.localMailboxes.empty());
  EXPECT_TRUE(FilesIn(dir_.File("ORLIXOUT")).empty());

  // The SMTP server stamps its "Received:" line before its envelope lines.
  g_converted.clear();
  // A "Received:" line at the very top does not end the block, as it does further down. Here the
  // block runs on to "From:", so the account and the second recipient after that are ignored.
  Drop("Received: from client [192.0.2.9] by relay.example\r\n"
       "X-ORLIX-RCPT-TO: +447700900123/TYPE=PLMN\r\n"
       "X-ORLIX-Received-From: 192.0.2.9\r\n"
       "From: someone@outside.example\r\n"
       "X-ORLIX-Auth-User: VASP:Acme\r\n"
       "X-ORLIX-RCPT-TO: +447700900999\r\n"
       "\r\nbody\r\n");
  ASSERT_EQ(g_converted.size(), 1u);
  EXPECT_EQ(g_converted[0].info.account, "");
  EXPECT_EQ(g_converted[0].info.clientAddress, "192.0.2.9");
  EXPECT_EQ(g_converted[0].recipients.delivery, std::vector<std::string>{"BCC: +447700900123/TYPE=PLMN"});
}

TEST_F(InboundMailQueue, EnvelopePrefixesAndDisplayLabels) {
  struct Case {
    const char* what;
    std::string headers;
    std::vector<std::string> delivery;
    // How many of the delivery entries are really sent to. Display-only "D-TO:" entries are not
    // counted: in the second case three entries stand in the list and two are deliverable.
    size_t deliverable;
    std::vector<std::string> sms;
  };
  const std::vector<Case> cases = {
      {"each prefix goes to its list",
       "X-ORLIX-RCPT-TO: SMS:+447700900001\r\nX-ORLIX-RCPT-TO: WAPP:+447700900002\r\n"
       "X-ORLIX-RCPT-TO: smsp:+447700900003\r\nX-ORLIX-RCPT-TO: +447700900004\r\n"
       "X-ORLIX-RCPT-TO: user@mail.example\r\n",
       {"+447700900002/TYPE=WAPP", "+447700900003/TYPE=SMSP", "BCC: +447700900004/TYPE=PLMN", "BCC: user@mail.example"},
       4,
       {"+447700900001"}},
      {"a Cc line before the To line; display-only and continued To lists",
       "X-ORLIX-RCPT-TO: +447700900004/TYPE=PLMN\r\nX-ORLIX-RCPT-TO: +447700900005\r\n"
       "Cc: +447700900005\r\nTo: \"Doe, Jane\" <+447700900004>,\r\n other@mail.example\r\n",
       {"TO: +447700900004/TYPE=PLMN", "CC: +447700900005/TYPE=PLMN", "D-TO: other@mail.example"},
       2,
       {}},
      {"an address twice in both: each display address takes the next blind copy",
       "X-ORLIX-RCPT-TO: A@mail.example\r\nX-ORLIX-RCPT-TO: a@mail.example\r\nX-ORLIX-RCPT-TO: b@mail.example\r\n"
       "To: a@MAIL.example, <a@mail.example>, a@mail.example\r\n",
       {"TO: A@mail.example", "TO: a@mail.example", "BCC: b@mail.example", "D-TO: a@mail.example"},
       3,
       {}},
      {"the system as recipient: To and Cc ignored, nothing delivered",
       "X-ORLIX-RCPT-TO: system-user@mms.example\r\nX-ORLIX-RCPT-TO: OPS/TYPE=PLMN\r\nTo: +447700900004\r\n",
       {},
       0,
       {}},
  };
  for (const Case& test : cases) {
    InboundMessageInfo info;
    InboundRecipients recipients;
    // Calls the header reader directly, with no queue file. The blank line ends the headers, and
    // the body is there only to complete the mail.
    ReadInboundHeaders(test.headers + "Subject: x\r\n\r\nbody", &info, &recipients);
    EXPECT_EQ(recipients.delivery, test.delivery) << test.what;
    EXPECT_EQ(recipients.deliverable, test.deliverable) << test.what;
    EXPECT_EQ(recipients.sms, test.sms) << test.what;
  }
  // The 1,001st SMS recipient is dropped.
  std::string many;
  // Starting at 10000 keeps every number the same length. The thousandth is +447700910999 and the
  // one dropped is +447700911000, so the last entry shows that the surplus is cut from the end.
  for (int i = 0; i < 1001; ++i) many += "X-ORLIX-RCPT-TO: SMS:+4477009" + std::to_string(10000 + i) + "\r\n";
  InboundMessageInfo info;
  InboundRecipients recipients;
  ReadInboundHeaders(many + "\r\n", &info, &recipients);
  EXPECT_EQ(recipients.sms.size(), 1000u);
  EXPECT_EQ(recipients.sms.back(), "+447700910999");
}

TEST_F(InboundMailQueue, ForwardResponseRejectionBecomesADeliveryReport) {
  // The response to an MM4 forward the relay sent: recipient and originator in the
  // transaction ID, 'p' for '+'; the per-recipient ".x1" after the host name goes.
  Drop("X-ORLIX-RCPT-TO: system-user@mms.example\r\n"
       "X-ORLIX-Auth-User: localsystem\r\n"
       "X-Mms-Message-Type: MM4_forward.RES\r\n"
       "X-Mms-Transaction-ID: 1A2B--p447700900123--p447700900001\r\n"
       "X-Mms-Message-ID: \"20261216/07/0A0B0C0D@relay.example.x1\"\r\n"
       "X-Mms-Request-Status-Code: Error-service-denied\r\n"
       "From: system-user@peer.example\r\n"
       "\r\n");
  ASSERT_EQ(g_converted.size(), 1u);
  const ConvertedMail& report = g_converted[0];
  // The refusal is turned into a report for whoever sent the original message. The original
  // recipient, p447700900123, becomes the report's sender, and the originator, p447700900001,
  // becomes its only recipient. The message ID also loses its quotes, so it matches the one the
  // relay gave out.
  EXPECT_EQ(report.info.kind, InboundMessageKind::kDeliveryReport);
  EXPECT_EQ(report.info.status, "Rejected");
  EXPECT_EQ(report.info.sender, "+447700900123");
  EXPECT_EQ(report.info.mmsMessageId, "20261216/07/0A0B0C0D@relay.example");
  EXPECT_EQ(report.recipients.delivery, std::vector<std::string>{"+447700900001"});
  EXPECT_EQ(report.recipients.deliverable, 1u);

  // Accepted, or any other MM4 response: nothing delivered, the queue file still goes.
  g_converted.clear();
  // The status is Ok, so there is nothing to report, although the transaction ID names both
  // parties.
  Drop("X-ORLIX-RCPT-TO: +447700900123\r\nX-ORLIX-Auth-User: VASP:Acme\r\n"
       "X-Mms-Message-Type: MM4_forward.RES\r\nX-Mms-Transaction-ID: 1A2B--p1--p2\r\n"
       "X-Mms-Message-ID: M1\r\nX-Mms-Request-Status-Code: Ok\r\n\r\n");
  Drop("X-ORLIX-RCPT-TO: +447700900123\r\nX-ORLIX-RCPT-TO: REMOTEEMAIL:ops@mail.example\r\n"
       "X-Mms-Message-Type: MM4_delivery_report.RES\r\nX-Mms-Message-ID: M1\r\n\r\n");
  EXPECT_TRUE(g_stored.empty());
  EXPECT_TRUE(g_converted.empty());
  // Only the second of these two mails has a REMOTEEMAIL recipient, hence one file. Remote copies
  // do not depend on whether the response leads to a delivery.
  EXPECT_EQ(FilesIn(dir_.File("ORLIXOUT")).size(), 1u) << "the remote copy is still made";
}

// A transaction ID that names only the recipient: the originator comes from the stored
// message's status file, and only a message ID in the store's own form names one.
TEST_F(InboundMailQueue, ForwardResponseOriginatorFromTheStatusFile) {
  // Filled with the data folder's path. The names below are joined straight onto it, so it has to
  // end in a separator.
  char data[kQuillonPathSize] = {};
  ASSERT_TRUE(GetORLIXDataDirectory(data));
  std::filesystem::create_directories(std::string(data) + "20261216/07");
  ASSERT_TRUE(WriteTextFile(std::string(data) + "20261216/07/0A0B0C0D.INI", "[Message]\r\nSender=+447700900001\r\n"));
  ASSERT_TRUE(WriteTextFile(std::string(data) + "escape.INI", "[Message]\r\nSender=+447700900666\r\n"));
  struct Case {
    const char* id;
    std::vector<std::string> delivery;
  };
  // The first two rows lead to the same status file, 20261216/07/0A0B0C0D.INI: one with a ".1"
  // after the name, the other with dots in place of the slashes. The third does not have the
  // store's form and must yield no recipient.
  const std::vector<Case> cases = {
      {"20261216/07/0A0B0C0D.1@relay.example", {"+447700900001"}},
      {"20261216.07.0A0B0C0D@relay.example", {"+447700900001"}},
      {"../escape.1@relay.example", {}},
  };
  for (const Case& test : cases) {
    g_converted.clear();
    Drop(std::string("X-ORLIX-RCPT-TO: system-user\r\nX-ORLIX-Auth-User: localsystem\r\n"
                     "X-Mms-Message-Type: MM4_forward.RES\r\nX-Mms-Transaction-ID: 77--p447700900123\r\n"
                     "X-Mms-Request-Status-Code: Error-unsupported-message\r\nX-Mms-Message-ID: ") +
         test.id + "\r\n\r\n");
    // The row without an originator may end with no converted mail at all, so the list is checked
    // before its first element is read. Both outcomes compare as an empty list.
    const std::vector<std::string> delivered = g_converted.empty() ? std::vector<std::string>{}
                                                                   : g_converted[0].recipients.delivery;
    EXPECT_EQ(delivered, test.delivery) << test.id;
  }
}

// The direct PDU's encodings that differ from a plain copy of the header.
TEST_F(InboundMailQueue, DirectPduFieldForms) {
  struct Case {
    const char* what;
    std::string sender;
    InboundMessageKind kind;
    std::string status;
    std::string messageClass;
    size_t recipients;
    const char* present;  // a line of the decoded MMS
    const char* absent;
  };
  // Each row sets one thing apart from a plain message and names a text that must appear and,
  // where useful, one that must not. The row with 101 entries shows that a long list leaves To out
  // altogether, not that it is cut short.
  const std::vector<Case> cases = {
      {"empty sender: insert-address token", "", InboundMessageKind::kOrdinary, "", "", 1, "From: Insert-address-token", nullptr},
      {"status Deferred", "a@b", InboundMessageKind::kDeliveryReport, "Deferred", "", 1, "Message-type: m-delivery-ind",
       "Status: Retrieved"},
      {"class Advertizement", "a@b", InboundMessageKind::kOrdinary, "", "Advertizement", 1,
       "Message-class: Advertisement", nullptr},
      {"class Bulk left out", "a@b", InboundMessageKind::kOrdinary, "", "Bulk", 1, "To: +44770090", "Message-class"},
      {"101 entries: no To", "a@b", InboundMessageKind::kOrdinary, "", "", 101, "From: a@b", "\r\nTo: "},
  };
  for (const Case& test : cases) {
    ::InboundMail mail;
    mail.data = "X-ORLIX-Auth-User: VASP:x\r\nContent-Type: text/plain\r\n\r\nhi";
    mail.info.sender = test.sender;
    mail.info.kind = test.kind;
    mail.info.status = test.status;
    mail.info.messageClass = test.messageClass;
    // The index is appended to the number, so the first address is +447700900. Searching for the
    // shared beginning is enough to show that a To line was written.
    for (size_t i = 0; i < test.recipients; ++i) mail.recipients.delivery.push_back("TO: +44770090" + std::to_string(i));
    const std::string pdu = BuildDirectMM4Pdu(mail, 0x12345678);
    const std::string text = DecodedPdu(pdu);
    EXPECT_NE(text.find(test.present), std::string::npos) << test.what << "\n" << text;
    if (test.absent != nullptr) {
      EXPECT_EQ(text.find(test.absent), std::string::npos) << test.what << "\n" << text;
    }
    if (test.sender.empty()) {
      EXPECT_NE(pdu.find(std::string("\x89\x01\x81", 3)), std::string::npos);
    }
  }
  // Value lengths of the From field around the one-octet limit.
  for (const auto& [length, prefix] : std::vector<std::pair<size_t, std::string>>{
           {28, std::string("\x89\x1E\x80", 3)}, {29, std::string("\x89\x1F\x1F\x80", 4)}}) {
    ::InboundMail mail;
    mail.data = "\r\nhi";
    // The sender is exactly "length" characters long. The field's value adds a token before the
    // text and a zero byte after it: 28 + 2 = 30, which fits the single octet 1E, while 29 + 2 =
    // 31 needs the marker 1F followed by the length 1F.
    mail.info.sender = std::string(length - 2, 'a') + "@b";
    EXPECT_NE(BuildDirectMM4Pdu(mail, 1).find(prefix + mail.info.sender), std::string::npos) << length;
  }
}

TEST_F(InboundMailQueue, DispositionReportWithReferenceIsAReadReport) {
  Drop("X-ORLIX-RCPT-TO: +447700900123\r\n"
       "From: reader@mail.example\r\n"
       "References: <20261216/07/0A0B0C0D@relay.example> <other@x>\r\n"
       " <third@x>\r\n"
       "Content-type: multipart/report; report-type=disposition-notification\r\n"
       "\r\nread\r\n");
  ASSERT_EQ(g_converted.size(), 1u);
  const InboundMessageInfo& info = g_converted[0].info;
  EXPECT_EQ(info.kind, InboundMessageKind::kReadReport);
  // The first of the three references names the message that was read, without its angle brackets.
  // The full list keeps the brackets and even the line break of the folded header.
  EXPECT_EQ(info.mmsMessageId, "20261216/07/0A0B0C0D@relay.example");
  EXPECT_EQ(info.references, "<20261216/07/0A0B0C0D@relay.example> <other@x>\r\n <third@x>");
}

TEST_F(InboundMailQueue, AccountSenderAndReceiptRequest) {
  // A VASP account that forces its sender: the MMS comes from that address (the account
  // records stand beside the outbound routes).
  Vasp("VASPOUT", "Acme", "[Account]\r\nPassword=pw\r\nForceSender=Yes\r\nSenderAddress=+447700900777\r\n");
  // The mail's own From is +447700900999, so finding the other number proves that the account's
  // address replaced it.
  Drop(kForward);
  EXPECT_NE(Decoded().find("From: +447700900777/TYPE=PLMN\r\n"), std::string::npos) << Decoded();

  // Mail for SMS recipients asks for both reports when the setting says so.
  Orlix("SMSEMailReceiptRequested=Yes\r\n");
  Drop("X-ORLIX-RCPT-TO: SMS:+447700900001\r\nFrom: a@mail.example\r\n\r\nhi\r\n");
  ASSERT_EQ(g_converted.size(), 1u);
  EXPECT_TRUE(g_converted[0].info.deliveryReportWanted);
  EXPECT_TRUE(g_converted[0].info.readReportWanted);
}

// References: the first one always kept; past 4,095 characters the ones after it go first.
TEST_F(InboundMailQueue, ReferencesStayWithinTheirLimit) {
  // The 200 entries come to about 7,500 characters, well past the limit, so some have to be
  // dropped.
  std::string headers = "References: <first@x>\r\n";
  for (int i = 0; i < 200; ++i) headers += " <reference-number-" + std::to_string(i) + "@peer.example>\r\n";
  InboundMessageInfo info;
  InboundRecipients recipients;
  ReadInboundHeaders(headers + "Subject: after\r\n\r\n", &info, &recipients);
  EXPECT_EQ(info.firstReference, "first@x");
  EXPECT_LE(info.references.size(), kInboundReferencesLimit);
  // A reverse search limited to position 0 tests whether the list begins with the first reference.
  EXPECT_EQ(info.references.rfind("<first@x>", 0), 0u) << info.references.substr(0, 80);
  EXPECT_NE(info.references.find("<reference-number-199@peer.example>"), std::string::npos) << "the newest stays";
  EXPECT_EQ(info.references.find("<reference-number-0@"), std::string::npos) << "the oldest after the first goes";
  EXPECT_EQ(info.subject, "after") << "the header after the references is still read";
}

// The SMTP server's direct call for VASP sessions: what the direct road cannot take is
// queued for the conversion instead of being lost.
TEST_F(InboundMailQueue, DirectCallQueuesWhatOnlyTheConversionTakes) {
  const std::string mail = "X-ORLIX-RCPT-TO: SMS:+447700900001\r\nX-ORLIX-RCPT-TO: REMOTEEMAIL:b@mail.example\r\n"
                           "X-ORLIX-Auth-User: VASP:Acme\r\nSubject: s\r\n\r\nhi\r\n";
  const SMTPInResult result = ProcessSMTPInMessage("", mail);
  // Queuing counts as success, so the caller does not see the mail as refused.
  EXPECT_FALSE(result.failed);
  EXPECT_TRUE(g_converted.empty());
  EXPECT_TRUE(FilesIn(dir_.File("ORLIXOUT")).empty()) << "the copies wait for the queue";
  const std::vector<std::string> queued = FilesIn(dir_.File("ORLIXIN"));
  ASSERT_EQ(queued.size(), 1u);
  // The queued file is the mail word for word, envelope lines included, so the scan below finds
  // the same recipients and account.
  EXPECT_EQ(ReadTextFile(queued[0]), mail);
  EXPECT_EQ(ScanSMTPInQueue(), 1u);
  ASSERT_EQ(g_converted.size(), 1u);
  EXPECT_EQ(g_converted[0].recipients.sms, std::vector<std::string>{"+447700900001"});
  // The remote copy is made by the scan alone. Had the direct call written one as well, there
  // would be two files here.
  EXPECT_EQ(FilesIn(dir_.File("ORLIXOUT")).size(), 1u);
}

TEST_F(InboundMailQueue, WithoutAConversionTheFileIsKept) {
  InstallInboundConversionRoad(nullptr);
  // With no road installed the mail cannot be handled, so it has to stay in the queue. The second
  // argument turns the check in Drop() round.
  Drop("X-ORLIX-RCPT-TO: +447700900123\r\nSubject: x\r\n\r\nbody\r\n", true);
}

TEST_F(InboundMailQueue, MailboxAndRemoteCopies) {
  ASSERT_TRUE(AddUserStoreAccount("alice", true));
  // Ties the address to a display name, which is expected in brackets after the From address in
  // alice's copy but not in the remote one.
  ASSERT_TRUE(AddUserEMailName("alice", "sender@mail.example", "Sam Sender"));
  Drop("X-ORLIX-RCPT-TO: LOCALEMAIL:alice\r\n"
       "X-ORLIX-RCPT-TO: LOCALEMAIL:../escape\r\n"
       "X-ORLIX-RCPT-TO: REMOTEEMAIL:bob@mail.example\r\n"
       "X-ORLIX-RCPT-TO: REMOTEEMAIL:carol@mail.example\r\n"
       "From: sender@mail.example\r\n"
       "Subject: copies\r\n"
       "\r\n"
       ".line with a dot\r\n");
  // All recipients are mailboxes or remote addresses, so nothing is left for the conversion road.
  EXPECT_TRUE(g_converted.empty());
  char folder[kQuillonPathSize] = {};
  ASSERT_TRUE(GetUserMMSQDirectory(folder, "alice"));
  const std::vector<std::string> copies = FilesIn(folder);
  ASSERT_EQ(copies.size(), 1u);
  // The mailbox copy shows none of the envelope lines (the other recipients).
  EXPECT_EQ(ReadTextFile(copies[0]), "From: sender@mail.example (Sam Sender)\r\nSubject: copies\r\n\r\n.line with a dot\r\n");
  const std::vector<std::string> out = FilesIn(dir_.File("ORLIXOUT"));
  // Both remote recipients share one file, with a line for each at the top. The body line that
  // starts with a dot is stored as it came, not doubled.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ReadTextFile(out[0]),
            "X-ORLIXSMTP-RCPT-TO: bob@mail.example\r\nX-ORLIXSMTP-RCPT-TO: carol@mail.example\r\n"
            "From: sender@mail.example\r\nSubject: copies\r\n\r\n.line with a dot\r\n");
}

// The acknowledgement file's lines for the kinds, recipients and outcomes it answers.
class Mm4Ack : public InboundMailQueue {};

// Calls the writer directly, so fields can be combined freely without composing a mail for each.
// The fixture's Acme account still supplies the acknowledgement route.
TEST_F(Mm4Ack, LinesByKindRecipientAndOutcome) {
  struct Case {
    const char* what;
    InboundMessageKind kind;
    std::string type;
    std::string originator;
    std::string senderHeader;
    std::string envelopeSender;
    bool circular;
    Mm4AckStatus status;
    std::vector<std::string> lines;  // each must stand in the file; empty: no file
  };
  const std::vector<Case> cases = {
      {"request kind answered with its response", InboundMessageKind::kDeliveryReport, "MM4_delivery_report.REQ",
       "mmsc@peer.example", "", "", false, Mm4AckStatus::kOk,
       {"X-Mms-Message-Type: MM4_delivery_report.RES\r\n", "To: mmsc@peer.example\r\n",
        "X-Mms-Request-Status-Code: Ok\r\n"}},
      {"a report's Sender wins over the originator system", InboundMessageKind::kReadReport,
       "MM4_read_reply_report.REQ", "mmsc@peer.example", "reader@peer.example", "", false, Mm4AckStatus::kOk,
       {"X-Mms-Message-Type: MM4_read_reply_report.RES\r\n", "To: reader@peer.example\r\n"}},
      {"other kinds answered as a forward; a bare recipient named at system-user", InboundMessageKind::kOrdinary,
       "m-send-req", "peer.example", "", "", false, Mm4AckStatus::kOk,
       {"X-Mms-Message-Type: MM4_forward.RES\r\n", "To: system-user@peer.example\r\n"}},
      {"envelope sender last", InboundMessageKind::kOrdinary, "MM4_forward.REQ", "", "", "vasp@acme.example", true,
       Mm4AckStatus::kError,
       {"To: vasp@acme.example\r\n",
        "X-Mms-Request-Status-Code: Error-unspecified\r\nX-Mms-Status-Text: Recipient is not local, circular "
        "routing\r\nSubject: MM4 Acknowledgement\r\n"}},
      {"no recipient: no file", InboundMessageKind::kOrdinary, "MM4_forward.REQ", "", "", "", false,
       Mm4AckStatus::kOk, {}},
  };
  for (const Case& test : cases) {
    ::InboundMail mail;
    // Both this flag and an account with an acknowledgement route are set for every row, so the
    // last row can fail to produce a file only for want of a recipient.
    mail.info.ackWanted = true;
    mail.info.account = "VASP:Acme";
    mail.info.kind = test.kind;
    mail.info.messageType = test.type;
    mail.info.originatorSystem = test.originator;
    mail.info.senderHeader = test.senderHeader;
    mail.info.envelopeSender = test.envelopeSender;
    mail.circular = test.circular;
    const std::string path = WriteMM4Acknowledgement(mail, test.status);
    if (test.lines.empty()) {
      EXPECT_EQ(path, "") << test.what;
      continue;
    }
    ASSERT_NE(path, "") << test.what;
    const std::string text = ReadTextFile(path);
    for (const std::string& line : test.lines) EXPECT_NE(text.find(line), std::string::npos) << test.what << "\n" << text;
    // No row sets a message ID, so the header must be missing altogether instead of standing there
    // empty.
    EXPECT_EQ(text.find("X-Mms-Message-ID"), std::string::npos) << "no ID, no line: " << test.what;
  }
  // Not wanted: nothing written.
  ::InboundMail quiet;
  // The account and the recipient are given, which leaves the unset ackWanted flag as the reason
  // that nothing is written.
  quiet.info.account = "VASP:Acme";
  quiet.info.originatorSystem = "mmsc@peer.example";
  EXPECT_EQ(WriteMM4Acknowledgement(quiet, Mm4AckStatus::kOk), "");
}

// A queue thread takes a published file when woken and ends on the stop request (the
// fixture takes the flag down again).
TEST_F(InboundMailQueue, QueueThreadTakesWokenFilesAndEndsOnStop) {
  std::filesystem::create_directories(dir_.File("ORLIXIN"));
  std::thread worker(ThreadRouteSMTPIn, nullptr);
  const std::string path = dir_.File("ORLIXIN/0000BEEF.RFC");
  // Written under another name and then renamed within the same folder, so the running thread
  // never finds a half-written ".RFC" file.
  ASSERT_TRUE(WriteTextFile(path + ".part", "X-ORLIX-RCPT-TO: +447700900123\r\nSubject: x\r\n\r\nbody\r\n"));
  std::filesystem::rename(path + ".part", path);
  WakeSMTPInThreads();
  // No time limit is asserted: the test program's own timeout catches a thread that never runs.
  while (PathExists(path)) Sleep(5);
  // The flag is raised before the wake-up. The other way round, the thread could wake, find no
  // stop request and go back to waiting.
  SetShutdownFlag();
  WakeSMTPInThreads();
  // The worker fills g_converted without a lock, so the list may be read only after the thread has
  // ended. A vanished queue file alone would not be enough.
  worker.join();
  ASSERT_EQ(g_converted.size(), 1u);
  EXPECT_EQ(g_converted[0].fileName, path);
}

}  // namespace
