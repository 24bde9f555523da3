// The place-holders of the 2-way actions, filled by kind: URL values URL-encoded with the
// message's variables appended, mail values URL-encoded, program words and replies as is with
// control bytes blanked, each program word one argument.
#include "gateway/messaging/inbound/two_way/two_way_placeholders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gateway/messaging/inbound/two_way/two_way_keywords.h"
#include "platform/pondrel/message_flags.h"
#include "tests/support/two_way_messages.h"

namespace {

class TwoWayPlaceholders : public ::testing::Test {
 protected:
  void TearDown() override { EndTwoWayDataFolder(); }

  // TOLLAN.INI with one keyword "GO" whose Run is run, and the extra [TOLLAN] lines.
  void Configure(const std::string& run, const std::string& tollan = "") {
    ASSERT_TRUE(UseTwoWayDataFolder(
        dir_, "[TOLLAN]\r\n" + tollan + "[SMPPOptions]\r\nfoo=0x1401,cstring\r\n" +
                  "[2Way-Keywords]\r\nKeyword1=GO\r\n[2Way-Keyword-GO]\r\nRun=" + run + "\r\n"));
  }

  TwoWayAction RunAction(const SmsMessageRecord& record) {
    TwoWayActionRequest request{&record, "6B000001.in", "20260314", "103020"};
    TwoWayAction action;
    EXPECT_TRUE(GetTwoWayAction(request, 0, &action));
    return action;
  }

  TempDir dir_;
};

TEST_F(TwoWayPlaceholders, ValuesByKind) {
  const struct {
    const char* name;
    std::string run;
    std::string data;
    std::string text;                // the filled action
    std::vector<std::string> argv;  // programs
  } cases[] = {
      {"URL: ampersand, percent, blank", "http://h/x?t=@@FULLSMS@@&w=@@SMS@@",
       "GO a&b 50%", "http://h/x?t=GO%20a%26b%2050%25&w=a%26b%2050%25&SMPPOption_foo=bar%20baz", {}},
      {"URL: line break stays encoded", "http://h/?t=@@SMS@@", "GO a\r\nb",
       "http://h/?t=a%0D%0Ab&SMPPOption_foo=bar%20baz", {}},
      {"URL: UTF-8 bytes", "https://h/?t=@@SMS@@", "GO caf\xC3\xA9", "https://h/?t=caf%C3%A9&SMPPOption_foo=bar%20baz", {}},
      {"mail: encoded", "mailto:x@example.org?subject=@@SMS@@", "GO a&b c",
       "mailto:x@example.org?subject=a%26b%20c", {}},
      {"reply text: as is, control bytes blanked", "replytext:[@@SMS@@] from @@SENDER@@",
       "GO a\r\nb&c", "replytext:[a  b&c] from +15550001", {}},
      {"value holding a place-holder is not expanded", "replytext:@@FULLSMS@@", "GO @@SENDER@@",
       "replytext:GO @@SENDER@@", {}},
      {"case ignored, unknown tokens kept", "replytext:@@sender@@ @@Recip@@ @@NOPE@@ x@@@smsprefix@@",
       "go on", "replytext:+15550001 +15550002 @@NOPE@@ x@go", {}},
      {"the message's fields", "replytext:@@MSGDATE@@ @@MSGTIME@@ @@MESSAGEID@@ @@PID@@ @@DCS@@ @@Binary@@",
       "GO", "replytext:20260314 103020 6B000001.in 00 00 0", {}},
      {"program: one argument per value", "/bin/prog -s @@SENDER@@ @@SMS@@ \"@@SMS@@ !\"",
       "GO a b;c $(id)", "/bin/prog -s +15550001 \"a b;c $(id)\" \"a b;c $(id) !\"",
       {"/bin/prog", "-s", "+15550001", "a b;c $(id)", "a b;c $(id) !"}},
      {"program: empty word dropped, quoted empty kept", "/bin/prog @@SMS@@ \"@@SMS@@\" x", "GO",
       "/bin/prog \"\" x", {"/bin/prog", "", "x"}},
      {"program: SMPP options", "/bin/prog @@SMPPOPTIONS@@", "GO",
       "/bin/prog \"/SMPPOption_foo=bar baz\"", {"/bin/prog", "/SMPPOption_foo=bar baz"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(c.run);
    auto record = ReceivedText("+15550001", "+15550002", c.data);
    snprintf(record->SMPPOptions, sizeof(record->SMPPOptions), "%s",
             "SMPPOption_foo=bar baz; SMPPOption_undeclared=1");
    const TwoWayAction action = RunAction(*record);
    EXPECT_EQ(action.text, c.text);
    EXPECT_EQ(action.argv, c.argv);
  }
}

TEST_F(TwoWayPlaceholders, ReceiptVariablesInBothForms) {
  for (const std::string run : {"http://h/r?a=1&@@RECEIPTVARS@@", "http://h/r?a=1@@RECEIPTVARS@@"}) {
    SCOPED_TRACE(run);
    Configure(run);
    auto record = ReceivedText("+15550001", "+15550002", "GO");
    snprintf(record->ReceiptMessageId, sizeof(record->ReceiptMessageId), "%s", "id 7&8");
    record->Flags = kSmsFlagIsReceipt | kSmsFlagReceiptDelivered | kSmsFlagReceiptRequested;
    EXPECT_EQ(RunAction(*record).text,
              "http://h/r?a=1&ReceiptMessageId=id%207%268&ReceiptDelivered=Yes&ReceiptRequested=Yes");
  }
}

TEST_F(TwoWayPlaceholders, UrlVariablesAppended) {
  Configure("http://h/in?s=@@SENDER@@");
  // Ports 0x0B84 and 0x23F0, and segment 2 of 3 of reference 0x2A.
  auto record = ReceivedText("+15550001", "+15550002", "GO");
  snprintf(record->UDH, sizeof(record->UDH), "%s", "0B05040B8423F000032A0302");
  snprintf(record->AttachFile[0], sizeof(record->AttachFile[0]), "%s", "20260314\\pic 1.jpg");
  snprintf(record->AttachFile[1], sizeof(record->AttachFile[1]), "%s", "20260314/b.txt");
  snprintf(record->SMPPOptions, sizeof(record->SMPPOptions), "%s",
           "SMPPOption_foo=a&b; SMPPOption_undeclared=1");
  EXPECT_EQ(RunAction(*record).text,
            "http://h/in?s=%2B15550001&SourcePort=23F0&DestPort=0B84&SegRef=42&SegCount=3&SegNum=2"
            "&AttachFile1=/SMSAttachFile/20260314/pic%201.jpg&AttachFile2=/SMSAttachFile/20260314/b.txt"
            "&SMPPOption_foo=a%26b");
}

TEST_F(TwoWayPlaceholders, MailToTheFirstWord) {
  auto record = ReceivedText("+15550001", "+15550002", "bob@example.org  see you at 8");
  ASSERT_TRUE(UseTwoWayDataFolder(
      dir_, "[TOLLAN]\r\n[2Way-Keywords]\r\nKeyword1=*@*\r\n[2Way-Keyword-*@*]\r\nMailTo=@@SMSPREFIX@@\r\n"));
  const TwoWayAction action = RunAction(*record);
  EXPECT_EQ(action.text, "mailto:bob@example.org");
  EXPECT_TRUE(action.mailTextAfterFirstWord);
  EXPECT_EQ(action.mailText, "see you at 8");
}

TEST_F(TwoWayPlaceholders, ReceivedCharsetConvertsTheFirstWordAndText) {
  // "Привет мир" after the keyword: each Cyrillic letter one octet of ISO 8859-5.
  ASSERT_TRUE(UseTwoWayDataFolder(
      dir_, "[TOLLAN]\r\nReceiveSMSCharset=iso-8859-5\r\n[2Way-Keywords]\r\nKeyword1=*\r\n"
            "[2Way-Keyword-*]\r\nRun=http://h/?w=@@SMSPREFIX@@&t=@@SMS@@\r\n"));
  auto record = ReceivedText("+15550001", "+15550002",
                             "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80");
  EXPECT_EQ(RunAction(*record).text, "http://h/?w=%BF%E0%D8%D2%D5%E2&t=%DC%D8%E0");
  EXPECT_NE(ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG"))
                .find("Converting character set for received SMS message to iso-8859-5"),
            std::string::npos);
}

TEST_F(TwoWayPlaceholders, BinaryGsmAndUcs2MessagesAreSeenAsText) {
  Configure("replytext:got @@SMS@@");
  const struct {
    const char* name;
    uint8_t dcs;
    std::string hex;
  } cases[] = {
      // "GO hi" in GSM 7-bit, packed.
      {"GSM default alphabet", 0x00, "C727089D06"},
      // "GO hi" in UCS-2.
      {"UCS-2", 0x08, "0047004F002000680069"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = ReceivedText("+15550001", "+15550002", c.hex);
    record->Binary = 1;
    record->Dcs = c.dcs;
    EXPECT_EQ(RunTwoWay(record.get()), TwoWayOutcome::kActedOn);
    const auto replies = ReadQueuedReplies(dir_.File("Q"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].text, "got hi");
    std::filesystem::remove(replies[0].path);
  }
}

TEST_F(TwoWayPlaceholders, WholeTextReplyCarriesTheAttachmentsBack) {
  Configure("replytext:you said @@FULLSMS@@");
  auto record = ReceivedText("+15550001", "+15550002", "GO look");
  snprintf(record->AttachFile[0], sizeof(record->AttachFile[0]), "%s", "20260314/pic.jpg");
  snprintf(record->AttachFile[2], sizeof(record->AttachFile[2]), "%s", "20260314/b.txt");
  const TwoWayAction action = RunAction(*record);
  EXPECT_EQ(action.kind, TwoWayActionKind::kReplyFile);
  const std::string archive = dir_.File("SMS-INA/");
  EXPECT_EQ(action.text, "replyfile:" + archive + "20260314/pic.jpg&&replyfile:" + archive +
                             "20260314/b.txt&&replytext:you said GO look");
  // Without attachments it stays a reply text.
  record->AttachFile[0][0] = record->AttachFile[2][0] = '\0';
  EXPECT_EQ(RunAction(*record).text, "replytext:you said GO look");
}

TEST_F(TwoWayPlaceholders, SenderFullNameFromTheAddressBook) {
  Configure("replytext:Hello @@SENDERFULLNAME@@, you are @@SENDER@@");
  std::filesystem::create_directories(dir_.File("DLists"));
  ASSERT_TRUE(WriteTextFile(dir_.File("DLists/ADDRESS.LST"), "+15550001 - Alice Smith\r\n"));
  auto record = ReceivedText("+15550001", "+15550002", "GO");
  EXPECT_EQ(RunAction(*record).text, "replytext:Hello Alice Smith, you are +15550001");
  record = ReceivedText("+15550009", "+15550002", "GO");
  EXPECT_EQ(RunAction(*record).text, "replytext:Hello , you are +15550009");
}

}  // namespace
