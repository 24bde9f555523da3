// test-labels: peers
// Stored messages for phones read back by an independent reader: every case's stored PDU in
// one capture, decoded once by Debian's tshark (package tshark). Also the values handed on to
// the notifications, the status file's sections, and store names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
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
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/store/message_status.h"
#include "relay/delivery/store/message_store.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"
#include "tests/support/tshark_mms.h"

namespace {

// Each test runs in its own temporary data folder on a hand-set clock, and Settings and Store do
// the setting up that the cases share. Options and clock are process-wide, so whatever SetUp
// installs has to be taken back in TearDown.
class MessageStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The local hour set here is where the "20261216/03/" in the expected store names comes from;
    // changing it breaks the name checks further down.
    clock_.SetLocal(2026, 12, 16, 3, 10, 0);
    InstallClock(&clock_);
    Settings("");
  }
  void TearDown() override {
    CloseActivityLog();  // the next test's log is in its own folder
    PublishRelayOptions(nullptr);
    // The installed clock is a member of this fixture, so the pointer must be withdrawn before the
    // fixture is destroyed.
    InstallClock(nullptr);
  }

  // ORLIX.INI with extra [ORLIX] lines (and more sections after them); tools: the media
  // conversion programs count as installed.
  void Settings(const std::string& extra, bool tools = false) {
    // A failed ASSERT in this helper leaves only the helper, not the calling test, so a caller
    // that must not go on has to check for failures itself.
    ASSERT_TRUE(UseDataFolder(dir_));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nHostName=relay.example\r\n" + extra));
    // Cases of one test rewrite this same path with different settings, so the cached reading has
    // to go before the settings are loaded again.
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    // The relay options are read through the gateway settings, so this must come after
    // LoadGatewaySettings.
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource(), tools)));
  }

  // Stores one PDU under the next free number and returns its store name without extension. Mind
  // the parameter order: the sender comes before the submitter.
  std::string Store(const MmsOctets& pdu, const std::vector<std::string>& recipients, StoredMessage* stored,
                    const std::string& sender = "+447700900001", const std::string& submitter = "+447700900001") {
    char name[32];
    // The number is raised before use, so the first message of a test is "20261216/03/00000001".
    // That is 20 characters and the terminator, well inside the buffer.
    std::snprintf(name, sizeof name, "20261216/03/%08X", ++number_);
    // The name is made up here and not by NewStoreName, so the hour folder has to be created by
    // hand.
    EXPECT_TRUE(CreateDirectoryPath(dir_.File("ORLIXDATA/20261216/03/")));
    StoreMessageRequest request;
    // The request holds only a pointer and a length; the octets stay the caller's and must outlive
    // the call below.
    request.pdu = pdu.data();
    request.length = pdu.size();
    request.storeName = name;
    request.messageNumber = number_;
    request.sender = sender;
    request.submitter = submitter;
    request.recipients = recipients;
    EXPECT_TRUE(StoreMessageForPhones(request, stored)) << name;
    return name;
  }

  std::string StoredFile(const std::string& name) const { return ReadTextFile(dir_.File("ORLIXDATA/" + name + ".MMS")); }

  TempDir dir_;
  ManualClock clock_;
  // Runs on through all Store calls of one test, so every case gets a file of its own even though
  // the clock stands still.
  uint32_t number_ = 0;
};

// A send request: the header octets given, then Content-Type multipart/related with a text
// part and an image part (without contentType: no Content-Type and no body).
MmsOctets SendRequest(std::initializer_list<int> headers, bool contentType = true) {
  MmsOctets pdu;
  // The header octets given by the caller land behind these fixed fields, and the content type
  // comes last because the body follows it directly.
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(&pdu, "T-1");
  AppendOctets(&pdu, {0x8D, 0x92});
  AppendOctets(&pdu, headers);
  // Such a request does not end in the image's last octet 0xD9, which is how the read-back test
  // recognises that there are no parts to check.
  if (!contentType) return pdu;
  AppendOctets(&pdu, {0x84, 0xB3, 0x02});
  // Each part is a header length, a data length, the header and the data: here 1 and 2, for one
  // header octet and "Hi"; the next part has 1 and 4. The lengths must be changed together with
  // the data.
  AppendOctets(&pdu, {0x01, 0x02, 0x83, 'H', 'i'});
  AppendOctets(&pdu, {0x01, 0x04, 0x9E, 0xFF, 0xD8, 0xFF, 0xD9});
  return pdu;
}

// The lines of one frame of tshark's view, as "Label: value" texts of the MMS tree.
std::vector<std::vector<std::string>> FrameLines(const std::string& view) {
  std::vector<std::vector<std::string>> frames;
  std::istringstream in(view);
  std::string line;
  while (std::getline(in, line)) {
    // Every "Frame " line at the left margin opens a new list; anything printed before the first
    // one is dropped.
    if (line.rfind("Frame ", 0) == 0) frames.emplace_back();
    // Takes lines indented by exactly four spaces: "    To: a" becomes "To: a", while a line with
    // five or more spaces is a detail of the line above it and is skipped.
    if (!frames.empty() && line.rfind("    ", 0) == 0 && line.rfind("     ", 0) != 0) frames.back().push_back(line.substr(4));
  }
  return frames;
}

// Matches from the start of the line only, so "To: " does not count a line that merely contains
// it, and an expected text may leave off the tail of a long line.
size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t count = 0;
  for (const std::string& line : lines) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

std::vector<std::string> Numbered(const char* prefix, const char* format, int count) {
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i) {
    char address[64];
    std::snprintf(address, sizeof address, format, i);
    list.push_back(std::string(prefix) + address);
  }
  return list;
}

// All cases are stored first, each under its own settings, and decoded together in a single run;
// frame i then belongs to case i.
TEST_F(MessageStore, StoredPdusReadBackByTshark) {
  ASSERT_EQ(access(kTsharkTool, X_OK), 0) << "run scripts/setup (package tshark)";
  ASSERT_EQ(access(kText2PcapTool, X_OK), 0) << "run scripts/setup (package tshark)";
  struct Case {
    const char* name;
    std::string settings;
    MmsOctets pdu;
    std::vector<std::string> recipients;
    // In the case lists the submitter stands before the sender, the reverse of Store's parameters;
    // the call below passes them by name.
    std::string submitter = "+447700900001";
    std::string sender = "+447700900001";
    // Lines the frame must hold ("Label: value" of tshark's MMS tree) and texts it must not.
    std::vector<std::string> lines;
    std::vector<std::string> absent;
    // The exact number of To and Cc lines, so that an address too many is noticed even if no text
    // names it.
    size_t to = 0;
    size_t cc = 0;
  };
  std::vector<Case> cases;
  // This case must stay first, as its transaction ID and Message-Id carry number 1. The BCC entry
  // stays out of the message, while D-TO and the entry without a prefix show as To. The phones
  // with WAPP and VASP types come out as PLMN, the mail address loses its type, and the empty
  // entry is passed over, which leaves five To lines. With an empty sender, From is filled from
  // the submitter.
  cases.push_back({"recipients, copied fields",
                   "",
                   SendRequest({0x96, 0x07, 0xEA, 'H', 'e', 'l', 'l', 'o', 0x00, 0x8A, 0x80, 0x8F, 0x82, 0x86, 0x80, 0x90,
                                0x80}),
                   {"TO: +447700900002/TYPE=PLMN", "CC: bob@example.com", "BCC: +447700900003/TYPE=PLMN",
                    "D-TO: +447700900004/TYPE=PLMN", "TO: +447700900005/TYPE=WAPP:menu", "ann@example.com/TYPE=VASP:Shop",
                    "", "TO: +447700900006/TYPE=VASP:Shop"},
                   "+447700900001",
                   "",
                   {"X-Mms-Message-Type: m-retrieve-conf (0x84)", "X-Mms-Transaction-ID: 00000001",
                    "X-Mms-MMS-Version: 1.2", "Message-Id: 20261216/03/00000001@relay.example",
                    "From: +447700900001/TYPE=PLMN", "To: +447700900002/TYPE=PLMN", "Cc: bob@example.com",
                    "To: +447700900004/TYPE=PLMN", "To: +447700900005/TYPE=PLMN", "To: ann@example.com",
                    "To: +447700900006/TYPE=PLMN", "Subject: Hello", "X-Mms-Message-Class: Personal (0x80)",
                    "X-Mms-Priority: High (0x82)", "X-Mms-Delivery-Report: Yes (0x80)", "X-Mms-Read-Report: Yes (0x80)"},
                   {"+447700900003", "WAPP", "VASP"},
                   5,
                   1});
  cases.push_back({"100 entries and a display-only one are addressed", "", SendRequest({}),
                   Numbered("TO: ", "u%03d@x.io", 100), "+447700900001", "+447700900001", {"To: u099@x.io"}, {}, 101, 0});
  // Makes 101 To lines out of 100 recipients and one display-only entry. Compared with the next
  // case, where 101 real recipients leave no address at all, it shows that a D-TO entry does not
  // count towards the limit.
  cases.back().recipients.push_back("D-TO: shown@x.io");
  cases.push_back({"101 entries are not", "", SendRequest({}), Numbered("TO: ", "u%03d@x.io", 101), "+447700900001",
                   "+447700900001", {}, {"u000@x.io"}, 0, 0});
  // The number comes first as TO and then as CC; only the Cc line may remain, hence 0 and 1.
  cases.push_back({"a recipient listed twice keeps its last place", "", SendRequest({}),
                   {"TO: +447700900002/TYPE=PLMN", "CC: +447700900002/TYPE=PLMN"}, "+447700900001", "+447700900001",
                   {"Cc: +447700900002/TYPE=PLMN"}, {}, 0, 1});
  // An application ID raises the version from 1.2 to 1.3. The request does ask for a read report,
  // so the missing header is the work of the setting.
  cases.push_back({"application IDs, read reports off", "EnableReadReceipt=No\r\n",
                   SendRequest({0x90, 0x80, 0xB7, 'c', 'o', 'm', '.', 'a', 0x00}), {"+447700900002/TYPE=PLMN"},
                   "+447700900001", "+447700900001", {"X-Mms-MMS-Version: 1.3"}, {"X-Mms-Read-Report"}, 1, 0});
  // A content type is written even though the request has none, and the setting removes the
  // transaction ID line altogether.
  cases.push_back({"no content type", "DisableTransactionID=Yes\r\n", SendRequest({}, false), {"+447700900002/TYPE=PLMN"},
                   "+447700900001", "+447700900001",
                   {"Content-Type: application/vnd.wap.multipart.related"}, {"X-Mms-Transaction-ID"}, 1, 0});
  // The country code gives way to a leading 0: +447700900002 becomes 07700900002. From is
  // converted as well, and the mail address in Cc is left as it is.
  cases.push_back({"local numbers",
                   "MSISDNHeaderConvertToLocalNumber=Yes\r\nMSISDNHeaderDefaultCountryCode=+44\r\n",
                   SendRequest({}), {"TO: +447700900002/TYPE=PLMN", "CC: carl@example.com"}, "+447700900001", "",
                   {"From: 07700900001/TYPE=PLMN", "To: 07700900002/TYPE=PLMN"}, {}, 1, 1});

  std::vector<std::string> pdus;
  for (const Case& c : cases) {
    Settings(c.settings);
    StoredMessage stored;
    const std::string name = Store(c.pdu, c.recipients, &stored, c.sender, c.submitter);
    pdus.push_back(StoredFile(name));
    // Frames and cases are paired by position below, so an empty file stops the test before
    // anything is decoded.
    ASSERT_FALSE(pdus.back().empty()) << c.name;
  }
  const std::string view = TsharkMmsView(dir_, "stored", pdus);
  // Catches failures from the helpers, whose own checks do not end this test.
  ASSERT_FALSE(::testing::Test::HasFailure()) << view;
  const std::vector<TsharkFrame> frames = TsharkFrames(view);
  const std::vector<std::vector<std::string>> lines = FrameLines(view);
  ASSERT_EQ(frames.size(), cases.size()) << view;
  ASSERT_EQ(lines.size(), cases.size()) << view;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string shown;
    for (const std::string& line : lines[i]) shown += line + "\n";
    EXPECT_EQ(frames[i].fields.count("X-Mms-Message-Type"), 1u) << shown;
    // Exactly once: a header written twice fails just as a missing one does.
    for (const std::string& line : cases[i].lines) EXPECT_EQ(Count(lines[i], line), 1u) << line << "\n" << shown;
    // Searched for in the whole text of the frame and not only at line starts, so an address
    // cannot hide inside another field.
    for (const std::string& text : cases[i].absent) EXPECT_EQ(shown.find(text), std::string::npos) << text << "\n" << shown;
    EXPECT_EQ(Count(lines[i], "To: "), cases[i].to) << shown;
    EXPECT_EQ(Count(lines[i], "Cc: "), cases[i].cc) << shown;
    // A request without Content-Type has no body either: only its headers can be read.
    if (cases[i].pdu.back() != 0xD9) continue;
    // Reached only by requests with a body; both parts must have kept their order and types.
    EXPECT_FALSE(frames[i].malformed) << shown;
    EXPECT_EQ(frames[i].partTypes, (std::vector<std::string>{"text/plain", "image/jpeg"})) << shown;
  }
}

TEST_F(MessageStore, ValuesHandedOnAndTheStatusFile) {
  struct Case {
    const char* name;
    std::string settings;
    bool tools;
    MmsOctets pdu;
    std::string subject;
    bool report;
    std::string applicId;
    std::string replyApplicId;
    uint32_t size;  // 0: the file's size
  };
  MmsOctets big = SendRequest({0x96, 0x07, 0xEA, 'H', 'e', 'l', 'l', 'o', 0x00});
  // Zeros after the last part bring the request to exactly 40000 octets, far above the 20000 of
  // the header limit case.
  big.insert(big.end(), 40000 - big.size(), 0);
  // An empty subject counts as none and gets the default text, which the [TranslateText] section
  // can replace; that section may follow in the settings because they are appended at the end of
  // the file. A subject with a charset is handed on as an encoded word, a plain one unchanged.
  const Case cases[] = {
      {"charset subject", "", false, SendRequest({0x96, 0x07, 0xEA, 'H', 'e', 'l', 'l', 'o', 0x00, 0x86, 0x80}),
       "=?utf-8?Q?Hello?=", true, "", "", 0},
      {"plain subject, report not wanted", "", false, SendRequest({0x96, 'H', 'i', ' ', 'a', 'l', 'l', 0x00, 0x86, 0x81}),
       "Hi all", false, "", "", 0},
      {"no subject", "", false, SendRequest({0x96, 0x00}), "Multimedia Message", false, "", "", 0},
      {"translated", "[TranslateText]\r\nMultimedia Message=Bildmeddelande\r\n", false, SendRequest({}),
       "Bildmeddelande", false, "", "", 0},
      {"application IDs", "", false,
       SendRequest({0xB7, 'c', 'o', 'm', '.', 'a', 0x00, 0xB8, 'c', 'o', 'm', '.', 'b', 0x00}), "Multimedia Message",
       false, "com.a", "com.b", 0},
      {"adapted images cap the size", "", true, big, "=?utf-8?Q?Hello?=", false, "", "", kAdaptedMessageSizeLimit},
      {"so does the header limit", "MMSNotificationHeaderMaxSize=20000\r\n", false, big, "=?utf-8?Q?Hello?=", false, "",
       "", 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings(c.settings, c.tools);
    StoredMessage stored;
    // The sender goes in with its type, and the status file is expected to hold the bare number.
    const std::string name = Store(c.pdu, {"+447700900002/TYPE=PLMN"}, &stored, "+447700900001/TYPE=PLMN");
    const uint32_t fileSize = static_cast<uint32_t>(StoredFile(name).size());
    // In the two capped cases the limit is expected in place of the file's real size.
    EXPECT_EQ(stored.size, c.size != 0 ? c.size : fileSize);
    EXPECT_EQ(stored.subject, c.subject);
    EXPECT_EQ(stored.deliveryReport, c.report);
    EXPECT_EQ(stored.applicId, c.applicId);
    EXPECT_EQ(stored.replyApplicId, c.replyApplicId);
    const IniReading status(dir_.File("ORLIXDATA/" + name + ".INI"));
    EXPECT_EQ(status.Get("Message", "Sender"), "+447700900001");
    EXPECT_EQ(status.Get("Message", "Subject"), c.subject);
    EXPECT_EQ(status.Get("Message", "DeliveryNotification"), c.report ? "Yes" : "No");
    // The IDs are stored crosswise: the reply ID belongs to the sender's side and the other one to
    // the recipient's.
    EXPECT_EQ(status.Get("Message", "SenderApplicID"), c.replyApplicId);
    EXPECT_EQ(status.Get("Message", "RecipApplicID"), c.applicId);
  }

  // A store that cannot be written fails the call and leaves no status file.
  ASSERT_TRUE(WriteTextFile(dir_.File("ORLIXDATA/20261216/04"), "a file where the hour folder belongs"));
  StoreMessageRequest request;
  const MmsOctets pdu = SendRequest({});
  request.pdu = pdu.data();
  request.length = pdu.size();
  // The hour folder of this name is a plain file, so nothing can be created beneath it.
  request.storeName = "20261216/04/0000FFFF";
  StoredMessage stored;
  EXPECT_FALSE(StoreMessageForPhones(request, &stored));
  // A name that climbs out of the store folder must make the call fail as well.
  request.storeName = "../../../tmp/0000FFFF";
  EXPECT_FALSE(StoreMessageForPhones(request, &stored));
}

TEST_F(MessageStore, SectionsAreAppendedToAnExistingStatusFileOnly) {
  StoredMessage stored;
  const std::string name = Store(SendRequest({}), {"+447700900002/TYPE=PLMN", "+447700900003/TYPE=WAPP"}, &stored);
  // Puts [Recipient Status] into the file first, so the section smuggled in below would be a
  // second one.
  ASSERT_TRUE(SetRecipientStatusPending(name, "+447700900002"));
  DeliveryStatusSections sections;
  // With all sections empty the call succeeds and adds nothing; the list of names below would show
  // a stray section.
  EXPECT_TRUE(AppendStatusSections(name, sections));
  sections.versions = "+447700900002=1.2\r\n+447700900003=1.0\r\n";
  sections.notifyIds = "+447700900002=17\r\n";
  // A recipient text that tries to start a section of its own stays out.
  sections.notifyPdus = "+447700900002=1106\r\n[Recipient Status]\r\n+447700900009=Pending\r\n";
  ASSERT_TRUE(AppendStatusSections(name, sections));

  const std::string file = dir_.File("ORLIXDATA/" + name + ".INI");
  std::vector<std::string> names;
  ASSERT_TRUE(IniGetSectionNames(file, &names));
  // The names must come in the order in which they were appended.
  EXPECT_EQ(names, (std::vector<std::string>{"Message", "Recipient Status", "Recipient MMS Version", "NotifyID",
                                             "NotifyPDU"}));
  // The version text comes back as one octet: 1.2 is 0x80 + 0x10 + 2 = 0x92, and 1.0 is 0x90.
  EXPECT_EQ(GetRecipientMMSVersion(name, "+447700900002"), 0x92);
  EXPECT_EQ(GetRecipientMMSVersion(name, "+447700900003"), 0x90);
  EXPECT_EQ(IniGetString(file, "NotifyID", "+447700900002", ""), "17");
  EXPECT_EQ(IniGetString(file, "NotifyPDU", "+447700900002", ""), "1106");
  EXPECT_EQ(IniGetString(file, "Recipient Status", "+447700900002", ""), "Pending");
  const std::string text = ReadTextFile(file);
  // First and last occurrence coincide only when the heading stands in the file once.
  EXPECT_EQ(text.find("[Recipient Status]"), text.rfind("[Recipient Status]")) << text;

  // A report has no status file of its own: the sections are dropped.
  EXPECT_TRUE(AppendStatusSections("20261216/03/EEEEEEEE", sections));
  // The call before this one reports success, yet must not create the file.
  EXPECT_FALSE(PathExists(dir_.File("ORLIXDATA/20261216/03/EEEEEEEE.INI")));
}

// The delivery entry with the store's steps: stored, notified, the sections in the status
// file, and the first fetch of each phone recorded there.
TEST_F(MessageStore, DeliveryStoresNotifiesAndRecordsFetches) {
  InstallMessageStoreSteps();
  std::string name;
  uint32_t number = 0;
  ASSERT_TRUE(NewStoreName(&name, &number));
  const MmsOctets pdu = SendRequest({0x96, 'L', 'u', 'n', 'c', 'h', 0x00});
  std::vector<std::string> recipients{"TO: +447700900002/TYPE=PLMN", "CC: +447700900003/TYPE=PLMN",
                                      "D-TO: +447700900004/TYPE=PLMN"};
  std::string error;
  ASSERT_EQ(DeliverMMSMessage(&recipients, recipients.size(), "+447700900001", "+447700900001/TYPE=PLMN", "", "test",
                              "relay", number, name, "", 0, false, pdu.data(), pdu.size(), nullptr, &error, nullptr,
                              nullptr, nullptr),
            1)
      << error;
  // The steps are process-wide and TearDown does not touch them, so they are removed as soon as
  // the delivery is done.
  SetMessageStoreSteps({});
  EXPECT_FALSE(StoredFile(name).empty());
  const IniReading status(dir_.File("ORLIXDATA/" + name + ".INI"));
  EXPECT_EQ(status.Get("Message", "Subject"), "Lunch");
  for (const char* phone : {"+447700900002", "+447700900003"}) {
    SCOPED_TRACE(phone);
    EXPECT_EQ(status.Get("Recipient Status", phone), "Pending");
    EXPECT_EQ(status.Get("Recipient MMS Version", phone), "1.2");
    EXPECT_FALSE(status.Get("NotifyID", phone).empty());
    EXPECT_EQ(status.Get("NotifyPDU", phone).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  }
  // Starts as true so that the lookup itself has to clear it. The D-TO phone is only shown in the
  // message and never notified, so it has no status entry.
  bool found = true;
  status.Get("Recipient Status", "+447700900004", "", &found);
  EXPECT_FALSE(found);

  std::string sender;
  EXPECT_TRUE(RecordMessageRetrieved(name + ".MMS", "+447700900003", &sender, "", "10.0.0.1"));
  // Only the first fetch by a phone returns true; a repeat is told apart by what the first one
  // recorded.
  EXPECT_FALSE(RecordMessageRetrieved(name + ".MMS", "+447700900003", &sender, "", "10.0.0.1"));
  EXPECT_EQ(sender, "+447700900001");
  // Read past the cache, as the file has changed since the reading above was taken.
  EXPECT_EQ(IniGetStringUncached(dir_.File("ORLIXDATA/" + name + ".INI"), "Recipient Status", "+447700900003", ""),
            "Delivrd");
}

TEST_F(MessageStore, StoreNames) {
  // The three parts may be joined by slashes, backslashes or hyphens, but not by a mixture.
  // Lower-case hex is raised to upper case; a ninth digit, a letter in the date or a G in the
  // number is refused.
  const std::pair<const char*, const char*> ids[] = {
      {"20261216/03/0000abcd", "20261216/03/0000ABCD"}, {"20261216-03-0000ABCD", "20261216/03/0000ABCD"},
      {"20261216\\03\\0000ABCD", "20261216/03/0000ABCD"}, {"20261216-03/0000ABCD", ""},
      {"20261216-03-0000ABCD0", ""}, {"2026121X-03-0000ABCD", ""}, {"20261216-03-0000ABCG", ""},
      {"../../../etc/passwd", ""}};
  for (const auto& [id, expected] : ids) {
    std::string name;
    EXPECT_EQ(StoreNameFromMessageId(id, &name), *expected != '\0') << id;
    // On refusal the name must still be empty.
    EXPECT_EQ(name, expected) << id;
  }
  std::string first;
  std::string second;
  uint32_t number = 0;
  ASSERT_TRUE(NewStoreName(&first, &number));
  // Both names fall in the same clock hour, so only the number can differ. It is overwritten here
  // and therefore belongs to the second name.
  ASSERT_TRUE(NewStoreName(&second, &number));
  EXPECT_NE(first, second);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", number);
  EXPECT_EQ(second, std::string("20261216/03/") + hex);
  // Making a name also creates its hour folder, so a caller can write there at once.
  EXPECT_TRUE(IsDirectory(dir_.File("ORLIXDATA/20261216/03")));
}

}  // namespace
