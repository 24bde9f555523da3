// test-exports
// Mail turned into SMS: quoted reply text removed, GSM or UCS-2 pieces and their concatenation
// headers, the gateway files written into the queue (read back as key lines), the move of SMS
// recipients to MMS, and the sender pool of reply tracking against an in-memory store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "platform/gsm7/text_forms.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/email/mail_to_sms.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"

namespace {

// The SQL bridge is bound once per process: the build's own libveldra.so.
class RealBridge : public ::testing::Environment {
 public:
  void SetUp() override { setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1); }
};
const auto* const g_bridge = ::testing::AddGlobalTestEnvironment(new RealBridge);

TEST(MailToSms, QuotedTextRemoved) {
  struct Case {
    const char* name;
    const char* in;
    QuoteFilterMode mode;
    const char* out;
  };
  const Case cases[] = {
      {"attribution with On line", "Fine by me.\r\n\r\nOn Mon, Bob wrote:\r\n> hello\r\n> there\r\n", QuoteFilterMode::Sms,
       "Fine by me."},
      {"attribution without On", "Yes\r\nBob said:\r\n  > old\r\n", QuoteFilterMode::Sms, "Yes"},
      {"quoted lines inside", "a\r\n> b\r\n\r\n   c\r\n", QuoteFilterMode::Mms, "a\r\nc"},
      {"original message separator", "Top\r\n----- Original Message -----\r\nFrom: x\r\n", QuoteFilterMode::Sms, "Top"},
      {"separator without quote after", "Top\r\n----- Original Message -----\r\nplain\r\n", QuoteFilterMode::Sms,
       "Top ----- Original Message ----- plain"},
      {"outlook header block", "Reply\r\nFrom: Bob\r\nSent: today\r\n", QuoteFilterMode::Sms, "Reply"},
      {"forwarded", "See below\r\nBegin forwarded message:\r\n\r\nFrom: a\r\n", QuoteFilterMode::Sms, "See below"},
      {"sms folding", "  one\r\n\r\n\ttwo   three ", QuoteFilterMode::Sms, "one two three"},
      {"mms folding keeps single breaks", "one\r\n\r\n  two  three\r\tfour\rfive", QuoteFilterMode::Mms,
       "one\r\ntwo three\r\nfour\rfive"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    FilterQuotedEMailText(&text, c.mode);
    EXPECT_EQ(text, c.out) << c.name;
  }
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

TEST(MailToSms, PiecesAndConcatenationHeaders) {
  const std::string gsm200 = Repeat('a', 200);
  struct Case {
    const char* name;
    std::string text;
    SmsSizing sizing;
    unsigned perEmail;
    std::vector<size_t> sizes;  // characters of each piece
    std::vector<std::string> udh;
    bool capped;
  };
  SmsSizing plain;
  SmsSizing ref16;
  ref16.ref16 = true;
  SmsSizing asIs;
  asIs.longAsIs = true;
  const Case cases[] = {
      {"one GSM message", "hello", plain, 1, {5}, {""}, false},
      {"200 GSM cut to one", gsm200, plain, 1, {160}, {""}, true},
      {"200 GSM in two", gsm200, plain, 2, {153, 47}, {"05000342" "0201", "05000342" "0202"}, false},
      {"200 GSM 16-bit refs", gsm200, ref16, 2, {152, 48}, {"0608040042" "0201", "0608040042" "0202"}, false},
      {"long text as is", gsm200, asIs, 2, {200}, {""}, false},
      {"1000 GSM capped at two", Repeat('b', 1000), plain, 2, {153, 153}, {"05000342" "0201", "05000342" "0202"},
       true},
  };
  for (const Case& c : cases) {
    const SmsPlan plan = PlanMailSms(c.text, c.sizing, c.perEmail, 0x42);
    ASSERT_EQ(plan.pieces.size(), c.sizes.size()) << c.name;
    EXPECT_EQ(plan.capped, c.capped) << c.name;
    EXPECT_FALSE(plan.ucs2) << c.name;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(plan.pieces[i].utf8.size(), c.sizes[i]) << c.name << " piece " << i;
      EXPECT_EQ(plan.pieces[i].udh, c.udh[i]) << c.name << " piece " << i;
      EXPECT_EQ(plan.pieces[i].binary, !c.udh[i].empty()) << c.name;
    }
  }
  // A segment's data is the packed septets after the header's fill bit: 153 septets with one
  // fill bit take 134 octets.
  const SmsPlan two = PlanMailSms(gsm200, plain, 2, 1);
  EXPECT_EQ(two.pieces[0].data.size(), 2u * 134u);
}

// The pieces read back as the SMPP link reads packed septets (a last blank or CR on a
// seven-octet boundary taken for the packer's filler): a blank, a line break or an escape
// pair on a segment boundary reaches the SMS centre.
TEST(MailToSms, CharactersOnSegmentBoundariesReachTheSmsCentre) {
  SmsSizing ref16;
  ref16.ref16 = true;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"blanks at 153 and 306", Repeat('A', 152) + " " + Repeat('B', 152) + " " + Repeat('C', 40) + "."},
      {"blanks across a boundary", Repeat('a', 150) + "   " + Repeat('b', 20)},
      {"a line break at a segment's end", Repeat('a', 152) + "\r\n" + Repeat('b', 20)},
      {"an escape pair across a boundary", Repeat('a', 152) + "{" + Repeat('b', 20)},
      {"an escape pair and a blank at the boundary", Repeat('a', 150) + "[ " + Repeat('b', 20)},
  };
  for (const SmsSizing& sizing : {SmsSizing{}, ref16}) {
    for (const auto& [name, text] : cases) {
      SCOPED_TRACE(std::string(name) + (sizing.ref16 ? ", 16-bit reference" : ""));
      const SmsPlan plan = PlanMailSms(text, sizing, 5, 9);
      ASSERT_GT(plan.pieces.size(), 1u);
      std::string atCentre;
      for (const SmsPiece& piece : plan.pieces) {
        std::string packed;
        ASSERT_TRUE(gsm7::HexDecode(piece.data, &packed));
        atCentre += gsm7::Gsm7ToUtf8(gsm7::UnpackSeptets(packed, piece.udh.size() / 2));
      }
      EXPECT_EQ(atCentre, text);
    }
  }
}

TEST(MailToSms, GreekBecomesUcs2) {
  // A small omega is not in the GSM default alphabet.
  const SmsPlan one = PlanMailSms("hi \xCF\x89", SmsSizing{}, 1, 7);
  ASSERT_TRUE(one.ucs2);
  ASSERT_EQ(one.pieces.size(), 1u);
  EXPECT_EQ(one.pieces[0].data, "00680069002003C9");
  EXPECT_TRUE(one.pieces[0].binary);

  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "\xCF\x89";
  const SmsPlan split = PlanMailSms(long_text, SmsSizing{}, 3, 7);
  ASSERT_EQ(split.pieces.size(), 2u);
  EXPECT_EQ(split.pieces[0].data.size(), 67u * 4u);
  EXPECT_EQ(split.pieces[1].data.size(), 33u * 4u);
  EXPECT_EQ(split.pieces[1].udh, "0500030702" "02");
  const SmsPlan single = PlanMailSms(long_text, SmsSizing{}, 1, 7);
  ASSERT_EQ(single.pieces.size(), 1u);
  EXPECT_EQ(single.pieces[0].data.size(), 70u * 4u);
}

TEST(MailToSms, TemplateFilled) {
  MailSmsFacts facts{"Bob", "bob@example.test", "Hi", "body"};
  EXPECT_EQ(BuildMailSmsText("@@FromAddress@@ /@@Subject@@ /@@Text@@", facts), "bob@example.test /Hi /body");
  // The template's own escapes become line breaks; the mail's text keeps a typed "\n".
  facts.text = "a\\nb";
  EXPECT_EQ(BuildMailSmsText("@@FromName@@\\r\\n@@Text@@", facts), "Bob\r\na\\nb");
}

TEST(MailToSms, FactsFromHeaderFile) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("Q1"));
  ASSERT_TRUE(WriteTextFile(dir.File("Q1/body.txt"), "caf\xE9"));
  ASSERT_TRUE(WriteTextFile(dir.File("Q1/b.jpg"), "JPEG"));
  const std::string header =
      "X-Mms-Message-Type: m-retrieve-conf\r\nFrom: \"Bob B\" <bob@example.test>\r\nSubject: =?utf-8?Q?caf=C3=A9?=  \r\n"
      "X-SarvoMMS-Content-Location: Q1/body.txt;text/plain;charset=iso-8859-1\r\n"
      "X-SarvoMMS-Content-Location: Q1/b.jpg;image/jpeg\r\n";
  const MailSmsFacts facts = ReadMailSmsFacts(header, dir.path() + "/");
  EXPECT_EQ(facts.fromName, "Bob B");
  EXPECT_EQ(facts.fromAddress, "bob@example.test");
  EXPECT_EQ(facts.subject, "caf\xC3\xA9");
  EXPECT_EQ(facts.text, "caf\xC3\xA9");
}

// ---- Files in the gateway queue and the move to MMS -----------------------------------------

std::map<std::string, std::string> KeyLines(const std::string& text) {
  std::map<std::string, std::string> keys;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find("\r\n", pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    pos = eol + 2;
  }
  return keys;
}

class MailToSmsQueue : public ::testing::Test {
 protected:
  void Settings(const std::string& orlix, const std::string& tollan = "") {
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\nQDir=" + dir_.File("Q") + "/\r\nSeparateUserQueues=No\r\n" + tollan));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n" + orlix));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    PublishRelayOptions(std::make_shared<const RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }
  void TearDown() override { PublishRelayOptions(nullptr); }

  std::vector<std::map<std::string, std::string>> QueueFiles() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.File("Q"))) {
      if (entry.is_regular_file()) paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::map<std::string, std::string>> files;
    for (const std::string& path : paths) {
      auto keys = KeyLines(ReadTextFile(path));
      keys["#name"] = std::filesystem::path(path).filename().string();
      EXPECT_EQ(ReadTextFile(path).rfind("[SMS]\r\n", 0), 0u) << path;
      files.push_back(keys);
    }
    return files;
  }

  InboundMail Mail() {
    InboundMail mail;
    mail.info.sender = "bob@example.test";
    mail.info.subject = "Hi";
    mail.recipients.sms = {"+447700900123"};
    return mail;
  }

  TempDir dir_;
};

TEST_F(MailToSmsQueue, PlainMailOneFile) {
  Settings("");
  InboundMail mail = Mail();
  EXPECT_FALSE(SendMailAsSMS(mail, {"", "bob@example.test", "Hi", "Hello"}, false));
  const auto files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].at("Data"), "bob@example.test /Hi /Hello");
  EXPECT_EQ(std::stoi(files[0].at("dcs"), nullptr, 16), 0);
  EXPECT_EQ(files[0].at("Binary"), "0");
  EXPECT_EQ(files[0].at("SubmitUser"), "localsystem-orlix");
  EXPECT_EQ(files[0].at("PhoneNumber"), "+447700900123");
  EXPECT_EQ(files[0].at("SubmittedBy"), "SMTP sender bob@example.test to +447700900123");
  EXPECT_EQ(files[0].count("Sender"), 0u);
  EXPECT_EQ(files[0].count("ReceiptRequested"), 0u);
}

TEST_F(MailToSmsQueue, SegmentsCarryReceiptOnlyOnFirst) {
  Settings("SMSPerEMail=2\r\nEMailSMSTextOnly=Yes\r\n");
  InboundMail mail = Mail();
  mail.info.deliveryReportWanted = true;
  mail.info.senderOverride = "+15550001";
  SendMailAsSMS(mail, {"", "bob@example.test", "Hi", Repeat('x', 200)}, false);
  const auto files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].at("#name").rfind("SAR-+447700900123-", 0), 0u);
  EXPECT_EQ(files[0].at("ReceiptRequested"), "Yes");
  EXPECT_EQ(files[1].count("ReceiptRequested"), 0u);
  for (const auto& file : files) {
    EXPECT_EQ(file.at("Binary"), "1");
    EXPECT_EQ(file.at("Sender"), "+15550001");
    EXPECT_EQ(file.at("UDH").substr(0, 6), "050003");
  }
  EXPECT_EQ(files[0].at("UDH").substr(6, 2), files[1].at("UDH").substr(6, 2));
}

TEST_F(MailToSmsQueue, RecipientsMoveToMms) {
  struct Case {
    const char* name;
    const char* orlix;
    bool nonText;
    size_t textLength;
    bool moved;
  };
  const Case cases[] = {
      {"image with UseMMS", "SMSEMailUseMMS=Yes\r\n", true, 5, true},
      {"image without UseMMS", "", true, 5, false},
      {"forced", "SMSEMailUseMMS=Yes\r\nSMSEMailForceMMS=Yes\r\n", false, 5, true},
      {"long text with UseMMS", "SMSEMailUseMMS=Yes\r\nEMailSMSTextOnly=Yes\r\n", false, 400, true},
      {"long text cut without UseMMS", "EMailSMSTextOnly=Yes\r\n", false, 400, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_.File("Q"));
    Settings(c.orlix);
    InboundMail mail = Mail();
    EXPECT_EQ(SendMailAsSMS(mail, {"", "bob@example.test", "Hi", Repeat('y', c.textLength)}, c.nonText), c.moved)
        << c.name;
    if (c.moved) {
      EXPECT_TRUE(mail.recipients.sms.empty()) << c.name;
      ASSERT_EQ(mail.recipients.delivery.size(), 1u) << c.name;
      EXPECT_EQ(mail.recipients.delivery[0], "BCC: +447700900123/TYPE=PLMN") << c.name;
      EXPECT_EQ(mail.recipients.deliverable, 1u) << c.name;
      EXPECT_FALSE(std::filesystem::exists(dir_.File("Q")) && !QueueFiles().empty()) << c.name;
    } else {
      EXPECT_EQ(QueueFiles().size(), 1u) << c.name;
    }
  }
}

TEST_F(MailToSmsQueue, SubjectRewrittenForMms) {
  Settings("SMSEMailTemplate=@@FromName@@: @@Subject@@ /@@Text@@\r\n");
  std::string header = "From: Bob <bob@example.test>\r\nSubject: Hi\r\nX-SarvoMMS-Content-Location: a/b;text/plain\r\n";
  RewriteMmsSubjectForSms(&header);
  EXPECT_EQ(header,
            "From: Bob <bob@example.test>\r\nXXXXXXX: Hi\r\nX-SarvoMMS-Content-Location: a/b;text/plain\r\n"
            "Subject: Bob: Hi\r\n");
}

// ---- Sender pool -------------------------------------------------------------------------

struct Record {
  std::string email;
  std::time_t when;
};
std::map<std::string, Record> g_records;  // sender + "|" + phone
std::time_t g_now = 1000;

bool FakeGet(std::string_view sender, std::string_view phone, std::string* email, std::time_t* when) {
  const auto it = g_records.find(std::string(sender) + "|" + std::string(phone));
  if (it == g_records.end()) return false;
  *email = it->second.email;
  *when = it->second.when;
  return true;
}
void FakeAdd(std::string_view sender, std::string_view phone, std::string_view email, std::string_view,
             std::string_view, std::string_view) {
  g_records[std::string(sender) + "|" + std::string(phone)] = {std::string(email), ++g_now};
}

TEST_F(MailToSmsQueue, SenderPoolAllocation) {
  Settings("SMSEMailTrackSender=Yes\r\nSMSEMailSender=+1000-1002\r\n");
  g_records.clear();
  SetSmsTrackStore({FakeGet, FakeAdd});
  const std::string phone = "+447700900123";
  auto allocate = [&](const char* email, std::string preset = "") {
    SMSEMailTrackSender(&preset, phone, email, "s", "m", "r");
    return preset;
  };
  EXPECT_EQ(allocate("a@x"), "1000");
  EXPECT_EQ(allocate("b@x"), "1001");
  EXPECT_EQ(allocate("c@x"), "1002");
  EXPECT_EQ(allocate("B@X"), "1001");  // repeat, any case
  EXPECT_EQ(allocate("d@x"), "1000");  // forced: recorded longest ago
  EXPECT_EQ(allocate("e@x", "+999"), "+999");
  EXPECT_EQ(g_records.at("+999|" + phone).email, "e@x");

  Settings("SMSEMailTrackSender=No\r\nSMSEMailSender= 2000 , 3000\r\n");
  EXPECT_EQ(allocate("a@x"), "2000");
  SetSmsTrackStore({});
}

// The same pool against the bridge's SQLite tracking store: a repeat finds its number again
// and the gateway's reader sees the address recorded for the pair.
TEST_F(MailToSmsQueue, SenderPoolInBridge) {
  Settings("SMSEMailTrackSender=Yes\r\nSMSEMailSender=7000-7001\r\n");
  ASSERT_NE(BindSqlLibrary(), nullptr);
  SetSmsTrackStore({});
  const std::string phone = "+447700900777";
  auto allocate = [&](const char* email) {
    std::string sender;
    SMSEMailTrackSender(&sender, phone, email, "s", "<m@x>", "<r@x>");
    return sender;
  };
  EXPECT_EQ(allocate("a@x"), "7000");
  EXPECT_EQ(allocate("b@x"), "7001");
  EXPECT_EQ(allocate("a@x"), "7000");
  const auto get = ModuleEntryAs<int (*)(const char*, const char*, char*, char*, char*, char*, void*)>(
      BoundModule::kVeldra, "sqlSMSEMailTrackGet");
  ASSERT_NE(get, nullptr);
  char email[1024] = {};
  ASSERT_NE(get("7001", phone.c_str(), email, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(email, "b@x");
}

}  // namespace
