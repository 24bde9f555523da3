// Status files of stored messages read back with the INI reader, retrievals and the delivery
// reports they send (read as the mail files the relay's queues pick up), web replies, and the
// way back of reports through the message-ID store (a fake SQL bridge).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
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
#include "relay/delivery/store/message_status.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/fake_bridge_folder.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

[[maybe_unused]] const ::testing::Environment* const kBridge =
    ::testing::AddGlobalTestEnvironment(new FakeBridgeFolder("fake_veldra_mmsids.so"));

// A store path without extension: day folder, hour folder and eight hex digits. Tests pass it with
// and without ".MMS", and both forms lead to the same status file. SetUp creates the folder for
// it.
constexpr char kStore[] = "20261216/03/0000ABCD";

// Gives a test a relay with its own data folder, a manual clock and a local HTTP peer that
// receives the accounting notifications. Results are read from what the relay leaves behind:
// status files, mail queues, the activity log and the peer's requests.
class StatusFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer has to run before Settings is called, because its address goes into
    // MMSAccountingURL. It answers 200 to whatever it is asked.
    peer_ = std::make_unique<ScriptedHttpPeer>([](const ScriptedRequest&) { return HttpAnswer(200, "OK"); });
    ASSERT_TRUE(peer_->ok());
    clock_.SetLocal(2026, 12, 16, 3, 10, 0);
    InstallClock(&clock_);
    Settings("");
    ASSERT_TRUE(CreateDirectoryPath(dir_.File("ORLIXDATA/20261216/03/")));
  }
  void TearDown() override {
    CloseActivityLog();  // the next test's log is in its own folder
    // Done while the peer still exists, as the members are destroyed only after TearDown.
    DrainMmsAccountingKeepAlive();
    PublishRelayOptions(nullptr);
    InstallClock(nullptr);
  }

  // Writes the whole INI file anew and publishes the options again, so a line passed as extra
  // lasts only until the next call. Status files already stored are not touched.
  void Settings(const std::string& extra) {
    ASSERT_TRUE(UseDataFolder(dir_));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nHostName=relay.example\r\nDomainName=mms.example\r\nMMSAccountingURL=" +
                                        peer_->Url("/acct") + "\r\n" + extra));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  std::string StatusIni(const std::string& store = kStore) const { return dir_.File("ORLIXDATA/" + store + ".INI"); }

  // A stored message with its status file and one pending recipient.
  void StoredMessage(const std::string& store, const MessageStatusHeader& header, const std::string& recipient) {
    ASSERT_TRUE(WriteTextFile(dir_.File("ORLIXDATA/" + store + ".MMS"), std::string(1234, 'x')));
    // The header comes first, then the recipient is added to the same file as Pending, the state a
    // first retrieval has to find.
    ASSERT_TRUE(WriteMessageStatusHeader(header));
    ASSERT_TRUE(SetRecipientStatusPending(store + ".MMS", recipient));
  }

  // The mail files of a queue, read whole.
  std::vector<std::string> Mails(const std::string& queue) const {
    return ReadMatchingFiles(dir_.File(queue), "*.RFC");
  }

  // Accounting notifications of one type (pre-authorisations left out).
  size_t Accounted(const std::string& type) const {
    size_t count = 0;
    for (const ScriptedRequest& request : peer_->Requests()) {
      const std::string target = request.Target();
      // The "&" after the type makes the match exact, so a longer type name that begins the same
      // way is not counted.
      if (target.find("PreAuth=") == std::string::npos && target.find("Type=" + type + "&") != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  size_t ActivityLines(const std::string& event) const {
    char folder[kQuillonPathSize];
    GetORLIXLogDirectory(folder);
    // The log file carries the day of the manual clock, so a test that moves the clock to another
    // day would read the wrong file here.
    const std::string log = ReadTextFile(std::string(folder) + "ORLIX-20261216.LOG");
    size_t count = 0;
    // The commas on both sides match a whole field. Stepping on by one character lets the closing
    // comma of one match serve as the opening comma of another.
    for (size_t at = log.find("," + event + ","); at != std::string::npos; at = log.find("," + event + ",", at + 1)) {
      ++count;
    }
    return count;
  }

  TempDir dir_;
  ManualClock clock_;
  std::unique_ptr<ScriptedHttpPeer> peer_;
};

TEST_F(StatusFile, LocationFollowsTheStorePathAndRefusesPathsThatLeaveTheStore) {
  const std::string root = dir_.File("ORLIXDATA/");
  struct Case {
    const char* path;
    bool alsoHtm;
    std::string expected;
  };
  // An empty expectation means the path is refused. For the second row the leading backslash goes,
  // the others become slashes, ".mms" is cut and ".INI" added. An .htm ending is cut only when
  // alsoHtm is set. Refused are "..", an empty folder name, a control character, and a path with
  // no name before its extension.
  const Case cases[] = {
      {"20261216/03/0000ABCD.MMS", false, root + "20261216/03/0000ABCD.INI"},
      {"\\20261216\\03\\0000ABCD.mms", false, root + "20261216/03/0000ABCD.INI"},
      {"/20261216/03/0000ABCD.wml", false, root + "20261216/03/0000ABCD.INI"},
      {"20261216/03/0000ABCD", false, root + "20261216/03/0000ABCD.INI"},
      {"20261216/03/0000ABCD.htm", false, root + "20261216/03/0000ABCD.htm.INI"},
      {"20261216/03/0000ABCD.htm", true, root + "20261216/03/0000ABCD.INI"},
      {"../../etc/passwd", false, ""},
      {"20261216/../../x.MMS", false, ""},
      {"20261216//x.MMS", false, ""},
      {"20261216/03/\x01x.MMS", false, ""},
      {"", false, ""},
      {".MMS", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageStatusIniPath(c.path, c.alsoHtm), c.expected) << c.path;
}

TEST_F(StatusFile, HeaderPendingRecipientsAndVersionsReadBack) {
  MessageStatusHeader header;
  header.storePath = "20261216/03/0000ABCD.MMS";
  header.sender = "+447700900001/TYPE=PLMN";
  // Written as it stands, this subject would open a second [Recipient Status] section with a
  // forged entry. The breaks must be stored as the visible characters \r\n instead, which the
  // section list at the end confirms.
  header.subject = "Hi\r\n[Recipient Status]\r\nx=Pending";
  header.originalMessageId = "vasp-id-9";
  header.deliveryNotification = true;
  ASSERT_TRUE(WriteMessageStatusHeader(header));
  // The list prefix and the /TYPE part are removed, so the key is the plain address; a later
  // lookup with another form of the same recipient finds it.
  for (const char* recipient : {"TO: +447700900002/TYPE=PLMN", "+447700900003", "CC: bob@example.com"}) {
    EXPECT_TRUE(SetRecipientStatusPending(header.storePath, recipient)) << recipient;
  }
  // An INI name ends at the first "=", so this address could not be read back as a key and is
  // refused.
  EXPECT_FALSE(SetRecipientStatusPending(header.storePath, "a=b@example.com"));
  EXPECT_FALSE(SetRecipientStatusPending("../x", "+1"));

  const IniReading status(StatusIni());
  EXPECT_EQ(status.Get("Message", "Sender"), "+447700900001");
  EXPECT_EQ(status.Get("Message", "Subject"), "Hi\\r\\n[Recipient Status]\\r\\nx=Pending");
  EXPECT_EQ(status.Get("Message", "DeliveryNotification"), "Yes");
  EXPECT_EQ(status.Get("Message", "OriginalMessageID"), "vasp-id-9");
  // Starts as true so that the check proves Get has cleared it: an empty application identifier is
  // left out of the file, not written as an empty value.
  bool found = true;
  status.Get("Message", "SenderApplicID", "", &found);
  EXPECT_FALSE(found);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"+447700900002", "Pending"}, {"+447700900003", "Pending"}, {"bob@example.com", "Pending"}};
  EXPECT_EQ(status.Section("Recipient Status"), expected);
  std::vector<std::string> sections;
  ASSERT_TRUE(IniGetSectionNames(StatusIni(), &sections));
  EXPECT_EQ(sections, (std::vector<std::string>{"Message", "Recipient Status"}));

  // Versions: no entry is 1.0 whatever the default; an unknown text takes the default.
  Settings("DefaultMMSVersion=1.3\r\n");
  // The section is appended as raw text, since the test needs a version, 2.0, that is not a known
  // one.
  ASSERT_EQ(IniAppendText(StatusIni(), "\r\n[Recipient MMS Version]\r\n+447700900002=1.1\r\n+447700900003=2.0\r\n\r\n"),
            IniUpdateResult::kWritten);
  // The version is the MMS header octet: top bit set, major number in the next three bits, minor
  // in the low four. So 1.1 is 0x91 and the default 1.3 is 0x93, which the unknown 2.0 takes as
  // well.
  EXPECT_EQ(GetRecipientMMSVersion(header.storePath, "+447700900002/TYPE=PLMN"), 0x91);
  EXPECT_EQ(GetRecipientMMSVersion(header.storePath, "+447700900003"), 0x93);
  EXPECT_EQ(GetRecipientMMSVersion(header.storePath, "+447700900009"), 0x90);
  // A missing status file counts like a missing entry and gives 1.0, not the configured default.
  EXPECT_EQ(GetRecipientMMSVersion("20261216/03/FFFFFFFF.MMS", "+447700900002"), 0x90);
}

TEST_F(StatusFile, OriginalIdForReplyOnlyForThisHostAndStoreNames) {
  MessageStatusHeader header;
  header.storePath = kStore;
  header.sender = "+447700900001";
  header.originalMessageId = "orig-77";
  ASSERT_TRUE(WriteMessageStatusHeader(header));
  // The part before "@" must have the form of a store name, 8, 2 and 8 characters, joined by
  // dashes or slashes, and case is ignored. The row with 7, 2 and 9 has the same total length, so
  // a check of length alone would let it through.
  const std::pair<const char*, const char*> cases[] = {
      {"20261216-03-0000abcd@relay.example", "orig-77"},
      {"20261216/03/0000ABCD@RELAY.EXAMPLE", "orig-77"},
      {"20261216-03-0000ABCD@other.example", ""},
      {"20261216-03-0000ABCD", ""},
      {"20261216-03-0000ABCE@relay.example", ""},
      {"20261216-03-0000ABCD.INI@relay.example", ""},
      {"2026121-03-00000ABCD@relay.example", ""},
      {"../../../../etc/x@relay.example", ""},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(GetOriginalMessageIDForReply(address), expected) << address;
}

// Two fetches of one recipient at the same moment: one counts, one report, one log line.
TEST_F(StatusFile, RetrievalTwiceFromTwoThreadsGivesOneReport) {
  MessageStatusHeader header;
  header.storePath = kStore;
  header.sender = "+447700900001/TYPE=PLMN";
  header.subject = "Hello";
  header.senderApplicId = "com.example.app";
  header.recipApplicId = "com.example.reply";
  header.deliveryNotification = true;
  StoredMessage(kStore, header, "+447700900002/TYPE=PLMN");

  // Atomic because both threads may add to it. The senders need no lock, as each thread writes
  // only its own element.
  std::atomic<int> counted{0};
  std::string senders[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      // Returns true only to the call that changes the entry from Pending. The recipient is given
      // without the type it was stored with, and the path with the extension the header was
      // written without; both must still match.
      if (RecordMessageRetrieved(std::string(kStore) + ".MMS", "+447700900002", &senders[t], "", "10.0.0.9")) {
        ++counted;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counted.load(), 1);
  // The call that loses the race also gets the sender, so a false result does not mean that the
  // message is unknown.
  EXPECT_EQ(senders[0], "+447700900001");
  EXPECT_EQ(senders[1], "+447700900001");
  // Read past the INI cache, to see what is really in the file. This is the spelling the relay
  // writes itself; "Delivered" appears in a later test as the state left by an earlier version.
  EXPECT_EQ(IniGetStringUncached(StatusIni(), "Recipient Status", "+447700900002", ""), "Delivrd");
  EXPECT_EQ(ActivityLines("MMSRETRIEVE"), 1u);
  EXPECT_EQ(Accounted("MMSRetrieve"), 1u);
  EXPECT_EQ(Accounted("MMSDeliveryReport"), 1u);

  // A phone sender's report goes to the relay's own inbound mail queue.
  EXPECT_TRUE(Mails("ORLIXOUT").empty());
  const std::vector<std::string> reports = Mails("ORLIXIN");
  ASSERT_EQ(reports.size(), 1u);
  const std::string& report = reports[0];
  // The +2 keeps the CRLF of the last header line, so the searches below can match whole lines.
  const std::string headers = report.substr(0, report.find("\r\n\r\n") + 2);
  // rfind with position 0 matches only at the very start, so this fixes both the order and the
  // content of the first lines. The text stops after the time because the zone that follows
  // depends on the machine.
  EXPECT_EQ(headers.rfind("X-Mms-3GPP-MMS-Version: 5.3.0\r\n"
                          "X-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
                          "X-ORLIX-RCPT-TO: +447700900001\r\n"
                          "To: +447700900001@mms.example\r\n"
                          "X-Mms-MM-Status-Code: retrieved\r\n"
                          "X-Mms-Status: retrieved\r\n"
                          "X-ORLIX-Auth-User: localsystem\r\n"
                          "X-Mms-Applic-ID: com.example.app\r\n"
                          "X-Mms-Reply-Applic-ID: com.example.reply\r\n"
                          "Sender: system-user@mms.example\r\n"
                          "Date: Wed, 16 Dec 2026 03:10:00 ",
                          0),
            0u)
      << report;
  EXPECT_NE(headers.find("\r\nMIME-Version: 1.0\r\nFrom: +447700900002@mms.example\r\n"
                         "Subject: Delivered: Hello\r\n"),
            std::string::npos)
      << report;
  // The body is compared to its last character: a retrieval report ends without a CRLF.
  EXPECT_EQ(report.substr(report.find("\r\n\r\n") + 4),
            "The MMS message that you sent to \"+447700900002\" with subject \"Hello\" was delivered to the "
            "recipient's mobile phone on December 16, 2026 @ 03:10");

  // Later fetches change nothing.
  std::string sender;
  EXPECT_FALSE(RecordMessageRetrieved(kStore, "+447700900002", &sender, "", "10.0.0.9"));
  EXPECT_EQ(sender, "+447700900001");
  EXPECT_EQ(Mails("ORLIXIN").size(), 1u);
}

// Where the report goes, and when there is none.
TEST_F(StatusFile, ReportsFollowTheSenderAndTheSwitches) {
  // The way back takes two steps: the store names AcmeVasp for the message, and the inbound
  // settings of AcmeVasp name AckOut as acknowledgement route. AckOut needs outbound settings of
  // its own, or the report would go to a phone address instead.
  ASSERT_TRUE(CreateDirectoryPath(dir_.File("VASPIN/AcmeVasp/")));
  ASSERT_TRUE(WriteTextFile(dir_.File("VASPIN/AcmeVasp/VASP.INI"), "[VASP]\r\nMM4AckRoute=AckOut\r\n"));
  ASSERT_TRUE(CreateDirectoryPath(dir_.File("VASPOUT/AckOut/")));
  ASSERT_TRUE(WriteTextFile(dir_.File("VASPOUT/AckOut/VASP.INI"), "[VASP]\r\nProtocol=MM7\r\n"));
  struct Case {
    const char* name;
    const char* sender;
    const char* originalId;
    bool wanted;
    // An empty string means that the recipient has no entry at all, which is different from null.
    const char* previousState;  // null: Pending
    const char* settings;
    bool counted;
    const char* queue;  // null: no report
    std::vector<std::string> lines;
    const char* notification = "";  // in the report's accounting notification
  };
  const Case cases[] = {
      {"e-mail sender", "alice@example.com", "", true, nullptr, "", true, "ORLIXOUT", {"\r\nTo: alice@example.com\r\n"},
       "&From=%2B447700900002&To=alice@example.com&MMSStatus=Retrieved"},
      {"VASP submission", "+447700900123", "local-receipt-identifier-0001", true, nullptr, "", true, "ORLIXIN",
       {"\r\nX-ORLIX-RCPT-TO: +447700900123/TYPE=VASP:AckOut\r\nTo: +447700900123/TYPE=VASP:AckOut\r\n"
        "X-Mms-Message-ID: \"local-receipt-identifier-0001\"\r\n"},
       "&VASP=AckOut&To=%2B447700900123&MessageID=local-receipt-identifier-0001&MMSStatus=Retrieved"},
      {"no report asked", "+447700900001", "", false, nullptr, "", true, nullptr, {}},
      {"reports off", "+447700900001", "", true, nullptr, "EnableDeliveryNotification=No\r\n", true, nullptr, {}},
      {"fetched by an earlier version", "+447700900001", "", true, "Delivered", "", false, nullptr, {}},
      {"no entry", "+447700900001", "", true, "", "", false, nullptr, {}},
  };
  // A new store name for each case, 00000100 and up, so that no case finds the status file of the
  // one before.
  unsigned number = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites the settings, which also switches reports on again after the case that turned them
    // off.
    Settings(c.settings);
    char store[32];
    std::snprintf(store, sizeof store, "20261216/03/%08X", number++);
    MessageStatusHeader header;
    header.storePath = store;
    header.sender = c.sender;
    header.subject = "S";
    header.originalMessageId = c.originalId;
    header.deliveryNotification = c.wanted;
    StoredMessage(store, header, "+447700900002");
    if (c.previousState != nullptr) {
      // StoredMessage has just written Pending, and this replaces it. A null value removes the
      // key, which makes the "no entry" case.
      ASSERT_TRUE(IniWriteString(StatusIni(store), "Recipient Status", "+447700900002",
                                 *c.previousState != '\0' ? c.previousState : nullptr));
    }
    // Requests, log lines and mails pile up over the cases, so the checks compare the difference
    // from these counts and not the totals.
    const size_t before = Accounted("MMSRetrieve");
    const size_t mailLines = ActivityLines("MMSIN-DeliveryReport");
    const size_t inBefore = Mails("ORLIXIN").size();
    const size_t outBefore = Mails("ORLIXOUT").size();
    std::string sender;
    EXPECT_EQ(RecordMessageRetrieved(store, "+447700900002", &sender, "", "peer"), c.counted);
    // The retrieval is accounted whenever it counts, even if no report is wanted or reports are
    // switched off.
    EXPECT_EQ(Accounted("MMSRetrieve") - before, c.counted ? 1u : 0u);
    const std::vector<std::string> in = Mails("ORLIXIN");
    const std::vector<std::string> out = Mails("ORLIXOUT");
    const std::string queue = c.queue == nullptr ? "" : c.queue;
    EXPECT_EQ(in.size() - inBefore, queue == "ORLIXIN" ? 1u : 0u);
    EXPECT_EQ(out.size() - outBefore, queue == "ORLIXOUT" ? 1u : 0u);
    // A report put into ORLIXIN gets no such line at this point; only one sent out by mail does.
    EXPECT_EQ(ActivityLines("MMSIN-DeliveryReport") - mailLines, queue == "ORLIXOUT" ? 1u : 0u);
    if (c.queue == nullptr) continue;
    // The report is accounted after the retrieval, so its notification is the last request the
    // peer has seen.
    EXPECT_NE(peer_->Requests().back().Target().find(c.notification), std::string::npos)
        << peer_->Requests().back().Target();
    const std::vector<std::string>& mails = queue == "ORLIXIN" ? in : out;
    // Mails of earlier cases are still in the queue, so one mail that holds all the expected lines
    // is enough, wherever it stands in the list.
    const bool any = std::any_of(mails.begin(), mails.end(), [&](const std::string& mail) {
      return std::all_of(c.lines.begin(), c.lines.end(),
                         [&](const std::string& line) { return mail.find(line) != std::string::npos; });
    });
    EXPECT_TRUE(any) << (mails.empty() ? "" : mails.back());
  }
}

TEST_F(StatusFile, WebViewedMessagesAndReplies) {
  WebMessageStatus web;
  web.path = "1A2b3C";
  web.sender = "carol@example.com";
  // The type, with everything behind it, is removed when the recipient is read back below.
  web.recipient = "+447700900002/TYPE=SMS::Link";
  web.subject = "Pictures";
  web.deliveryNotification = true;
  ASSERT_TRUE(WriteWebMessageStatus(web));
  std::string recipient;
  std::string sender;
  EXPECT_TRUE(RecordWebMessageRetrieved(web.path, &recipient, &sender, "peer"));
  EXPECT_EQ(recipient, "+447700900002");
  EXPECT_EQ(sender, "carol@example.com");
  // The entry is no longer Pending, so a second view does not count. The path in the next call
  // leaves the folder and is refused as well.
  EXPECT_FALSE(RecordWebMessageRetrieved(web.path, &recipient, &sender, "peer"));
  EXPECT_FALSE(RecordWebMessageRetrieved("../1A2b3C", &recipient, &sender, "peer"));
  const std::vector<std::string> reports = Mails("ORLIXOUT");
  // Three calls, but only the first made a report.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("\r\nTo: carol@example.com\r\n"), std::string::npos) << reports[0];
  // No application identifiers were set for this message, so the header must be missing, not
  // present with an empty value.
  EXPECT_EQ(reports[0].find("Reply-Applic-ID"), std::string::npos) << reports[0];

  // Only a recipient of the stored message may reply; the reply goes to its sender.
  MessageStatusHeader header;
  header.storePath = kStore;
  header.sender = "+447700900001";
  header.subject = "Lunch?";
  StoredMessage(kStore, header, "+447700900002");
  // This number is not among the stored recipients, so the result is 0 and no mail is made; the
  // single reply found in the queue below confirms it.
  EXPECT_EQ(SendWebReplyMessage(std::string(kStore) + ".MMS", "+447700900099", "no"), 0);
  EXPECT_EQ(SendWebReplyMessage(std::string(kStore) + ".MMS", "+447700900002", "Yes, at one.\r\nSee you"), 1);
  const std::vector<std::string> replies = Mails("ORLIXIN");
  ASSERT_EQ(replies.size(), 1u);
  // Cut just before the Date line, which leaves the two address lines that must open the mail.
  EXPECT_EQ(replies[0].substr(0, replies[0].find("\r\nDate: ") + 2),
            "X-ORLIX-RCPT-TO: +447700900001\r\nTo: +447700900001@mms.example\r\n");
  // The recipient's bare number gets a /TYPE=PLMN and the domain as From address, the subject gets
  // "RE: ", and the reply text follows with its own line break unchanged.
  EXPECT_TRUE(replies[0].ends_with("\r\nMIME-Version: 1.0\r\nFrom: +447700900002/TYPE=PLMN@mms.example\r\n"
                                   "Subject: RE: Lunch?\r\n\r\nYes, at one.\r\nSee you"))
      << replies[0];
}

// The way back of a report: the sender the message-ID store recorded, and the VASP's route.
TEST_F(StatusFile, ReportRouteComesFromTheMessageIdStore) {
  ASSERT_TRUE(CreateDirectoryPath(dir_.File("VASPIN/AcmeVasp/")));
  ASSERT_TRUE(WriteTextFile(dir_.File("VASPIN/AcmeVasp/VASP.INI"), "[VASP]\r\nMM4AckRoute=AckOut\r\n"));
  struct Case {
    const char* id;
    const char* recipient;
    const char* expected;
  };
  // RouteDeliveryReport rewrites the recipient in place. An unknown identifier leaves it alone,
  // type included. A recorded mail sender replaces it completely. For the last two rows the type
  // becomes PLMN whatever it was, and the "TO: " prefix of the third is kept.
  const Case withoutRoute[] = {
      {"unknown-id", "+15550001/TYPE=WAPP", "+15550001/TYPE=WAPP"},
      {"local-mail-0002", "+15550001/TYPE=PLMN", "alice@example.com"},
      // The acknowledgement route has no outbound settings: no report route.
      {"local-receipt-identifier-0001", "TO: +447700900123/TYPE=WAPP", "TO: +447700900123/TYPE=PLMN"},
      {"local-gone-0003", "+447700900124/type=smsp", "+447700900124/TYPE=PLMN"},
  };
  for (const Case& c : withoutRoute) {
    std::string recipient = c.recipient;
    RouteDeliveryReport(c.id, &recipient);
    EXPECT_EQ(recipient, c.expected) << c.id;
  }
  // Has to come after the loop, whose third row expects that AckOut has no outbound settings yet.
  ASSERT_TRUE(CreateDirectoryPath(dir_.File("VASPOUT/AckOut/")));
  ASSERT_TRUE(WriteTextFile(dir_.File("VASPOUT/AckOut/VASP.INI"), "[VASP]\r\nProtocol=MM7\r\n"));
  std::string recipient = "+15550001";
  RouteDeliveryReport("local-receipt-identifier-0001", &recipient);
  // The same identifier now gives the provider's route, and the recorded sender replaces the
  // unrelated number that was passed in.
  EXPECT_EQ(recipient, "+447700900123/TYPE=VASP:AckOut");
}

}  // namespace
