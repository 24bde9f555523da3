// BuildSMSReply: the answer of a 2-way action queued as outbound files, read back with the
// real reader: one file for a short text, segment files sharing one reference for a long one
// (GSM 7-bit or UCS-2, 8- or 16-bit references, the alternative layout), the route an
// accounting answer gives, and values that can never add a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/http/client/http_client.h"
#include "gateway/messaging/inbound/actions/two_way_actions.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/two_way_messages.h"

namespace {

constexpr char kRecipient[] = "+15550001";
constexpr char kSender[] = "+15550002";

// A test calls Configure first, as it sets up the data folder that BuildSMSReply queues into.
// Reply then queues one answer and reads back the whole queue.
class BuildSmsReply : public ::testing::Test {
 protected:
  void TearDown() override { EndTwoWayDataFolder(); }

  // The text follows the [TOLLAN] line directly, so it may end with further sections, as the route
  // test does.
  void Configure(const std::string& tollan = "") {
    ASSERT_TRUE(UseTwoWayDataFolder(dir_, "[TOLLAN]\r\n" + tollan));
  }

  // Returns everything in the queue and not just the new answer. A test that calls it twice must
  // remove the first files in between.
  std::vector<QueuedReply> Reply(const std::string& text, const std::string& route = "",
                                 const std::string& options = "") {
    EXPECT_TRUE(BuildSMSReply(kRecipient, kSender, text, route, options));
    return ReadQueuedReplies(dir_.File("Q"));
  }

  TempDir dir_;
};

std::string Udh(const QueuedReply& reply) { return reply.record->UDH; }

// A segment's text without the blank that seven spare bits of its last octet read as.
std::string WithoutPadding(std::string text) {
  // Eight septets after the fill bit take 1 + 56 = 57 bits of 8 octets, and the 7 bits left over
  // read as one more character. Only one blank is removed, and no expected part may end in a blank
  // of its own.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST_F(BuildSmsReply, ShortTextIsOneFile) {
  Configure();
  const auto replies = Reply("Send STOP\r\nto end", "", "SMPPOption_dest_subaddress=A0");
  ASSERT_EQ(replies.size(), 1u);
  // The whole file is compared, so an added, lost or moved line shows. The line break of the text
  // is stored as a literal \r\n and becomes a real one again when read.
  EXPECT_EQ(ReadTextFile(replies[0].path),
            "[SMS]\r\nSubmittedBy=Auto-response to +15550001\r\nSubmitUser=localsystem-2way\r\n"
            "Sender=+15550002\r\nPhoneNumber=+15550001\r\nData=Send STOP\\r\\nto end\r\n"
            "pid=00\r\ndcs=00\r\nSMPPOptions=SMPPOption_dest_subaddress=A0\r\n");
  EXPECT_EQ(replies[0].text, "Send STOP\r\nto end");
  EXPECT_EQ(replies[0].name.rfind("SAR-", 0), std::string::npos);
}

TEST_F(BuildSmsReply, LongTextsAreSegmented) {
  // One character more than the 160 that fit in a single GSM 7-bit message.
  const std::string gsm161(161, 'a');
  // The euro sign takes two septets, an escape and its code, here the 153rd and 154th. A cut after
  // 153 would part them.
  const std::string euroAt153 = std::string(152, 'a') + "\xE2\x82\xAC" + std::string(10, 'b');
  std::string ucs71;
  // One more than the 70 characters of a single UCS-2 message. Each letter is two octets in UTF-8,
  // hence the 2 * 67 and 2 * 66 in the cases below.
  for (int i = 0; i < 71; ++i) ucs71 += "\xD0\xB6";  // Cyrillic "zhe"
  const struct {
    const char* name;
    std::string tollan;
    std::string text;
    std::vector<std::string> parts;  // the decoded text of each segment
    std::string udhHead;             // before the reference
    unsigned referenceDigits;
    unsigned dcs;
  } cases[] = {
      {"GSM: 153 and 8", "", gsm161, {std::string(153, 'a'), std::string(8, 'a')}, "050003", 2, 0x00},
      // 152 septets would leave seven spare bits, whose filler a link may read as a blank.
      {"GSM: an escape pair is never cut", "", euroAt153,
       {std::string(151, 'a'), "a\xE2\x82\xAC" + std::string(10, 'b')}, "050003", 2, 0x00},
      {"GSM: 16-bit reference, 152", "ConcatRef16Bit=Yes\r\n", gsm161,
       {std::string(152, 'a'), std::string(9, 'a')}, "060804", 4, 0x00},
      {"GSM: long text data coding", "LongTextDCS=F0\r\n", gsm161,
       {std::string(153, 'a'), std::string(8, 'a')}, "050003", 2, 0xF0},
      {"UCS-2: 67 and 4", "", ucs71,
       {ucs71.substr(0, 2 * 67), ucs71.substr(2 * 67)}, "050003", 2, 0x08},
      {"UCS-2: 16-bit reference, 66", "ConcatRef16Bit=Yes\r\n", ucs71,
       {ucs71.substr(0, 2 * 66), ucs71.substr(2 * 66)}, "060804", 4, 0x08},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so the queue starts empty and holds the segments of this case alone.
    TempDir dir;
    ASSERT_TRUE(UseTwoWayDataFolder(dir, "[TOLLAN]\r\n" + c.tollan));
    ASSERT_TRUE(BuildSMSReply(kRecipient, kSender, c.text, "", ""));
    const auto replies = ReadQueuedReplies(dir.File("Q"));
    // Must stop the test on a difference, because the lines below index both lists by the same
    // number.
    ASSERT_EQ(replies.size(), c.parts.size());
    const size_t head = c.udhHead.size();
    // The reference cannot be known beforehand, so it is taken from the first segment and the
    // others must repeat it. With "2A" the headers would be 0500032A0201 and 0500032A0202.
    const std::string reference = Udh(replies[0]).substr(head, c.referenceDigits);
    for (size_t k = 0; k < replies.size(); ++k) {
      const SmsMessageRecord& record = *replies[k].record;
      // The "020" holds the total of 2 and the first digit of the segment's number, so this check
      // fits cases with exactly two segments.
      EXPECT_EQ(Udh(replies[k]), c.udhHead + reference + "020" + std::to_string(k + 1));
      EXPECT_EQ(WithoutPadding(replies[k].text), c.parts[k]);
      EXPECT_EQ(record.Binary, 1u);
      EXPECT_EQ(record.Dcs, c.dcs);
      // rfind with position 0 looks at the start of the name only, so 0 means that the name begins
      // with "SAR-".
      EXPECT_EQ(replies[k].name.rfind("SAR-", 0), 0u) << replies[k].name;
      EXPECT_EQ(std::string(record.SubmitUser), "localsystem-2way");
    }
  }
}

TEST_F(BuildSmsReply, AlternativeLayoutStartsWithACarriageReturn) {
  Configure("AltLongText=Yes\r\n");
  const auto replies = Reply(std::string(161, 'a'));
  ASSERT_EQ(replies.size(), 2u);
  // One fill bit and a carriage return septet, then the text from the next octet: 152 + 9.
  const std::string data = replies[0].record->Data;
  // The carriage return 0D moved up by the one fill bit gives 1A. Packed septets of "a" (61) then
  // start with E1, as the lowest bit of the second one fills the top bit of the first octet.
  EXPECT_EQ(data.substr(0, 4), "1AE1");
  EXPECT_EQ(data.size(), 2u * (1 + 133));  // the CR octet and 152 septets in 133 octets
  // 9 septets are 63 bits, which need 8 octets. With the carriage return octet and two hex digits
  // each, that makes 18 characters.
  EXPECT_EQ(std::string(replies[1].record->Data).size(), 2u * (1 + 8));  // 9 septets
}

TEST_F(BuildSmsReply, ShortUnicodeText) {
  Configure();
  const auto replies = Reply("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  ASSERT_EQ(replies.size(), 1u);
  // Six letters as four hex digits each. The text fits in one message, so it is stored as binary
  // data but has no user data header.
  EXPECT_EQ(std::string(replies[0].record->Data), "041F04400438043204350442");
  EXPECT_EQ(replies[0].record->Dcs, 0x08);
  EXPECT_EQ(replies[0].record->Binary, 1u);
  EXPECT_EQ(Udh(replies[0]), "");
}

TEST_F(BuildSmsReply, RouteFromTheCallerOrTheAccountingAnswer) {
  // The peer's handler and the test both use the answer, so each takes the lock. Both variables
  // are declared before the peer and so outlive it.
  std::mutex lock;
  std::string answer;
  ScriptedHttpPeer peer([&](const ScriptedRequest&) {
    std::lock_guard<std::mutex> hold(lock);
    return HttpAnswer(200, answer);
  });
  ASSERT_TRUE(peer.ok());
  Configure("SMSAccountingURL=" + peer.Url("/acct") +
            "\r\nModem1=SMPP - A:1\r\n[SMPP - A:1]\r\nRouteName=Fast\r\n");
  {
    std::lock_guard<std::mutex> hold(lock);
    answer = "SMSCRoute=Fast\r\n";
  }
  // No route is passed, so the one in the accounting answer must end up in the file.
  auto replies = Reply("hello");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(std::string(replies[0].record->SMSCRoute), "Fast");
  ASSERT_EQ(peer.Requests().size(), 1u);
  const std::string target = peer.Requests()[0].Target();
  EXPECT_NE(target.find("SMSSend"), std::string::npos) << target;
  EXPECT_NE(target.find("localsystem-2way"), std::string::npos) << target;
  // Reply reads the whole queue, so this file would otherwise be counted with the next answer.
  std::filesystem::remove(replies[0].path);

  {
    std::lock_guard<std::mutex> hold(lock);
    answer = "";
  }
  // Now the accounting answer is empty and the route given by the caller must stay.
  replies = Reply("hello", "SMPP - A:1");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(std::string(replies[0].record->SMSCRoute), "SMPP - A:1");
  DrainAccountingKeepAlive();
}

TEST_F(BuildSmsReply, ValuesNeverAddALine) {
  Configure();
  // One value carries CR LF and the other a bare LF. If either break reached the file, the rest
  // would be read as a setting of its own and show up in the two fields checked below.
  EXPECT_TRUE(BuildSMSReply("+1\r\nSMSCRoute=evil", "+2\nSubmitUser=admin", "x", "", ""));
  const auto replies = ReadQueuedReplies(dir_.File("Q"));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(std::string(replies[0].record->SMSCRoute), "");
  EXPECT_EQ(std::string(replies[0].record->SubmitUser), "localsystem-2way");
}

TEST_F(BuildSmsReply, RepliesPastTheFolderLimitGoToOverflowFolders) {
  Configure("MaxQDirEntries=2\r\n");
  // Five answers with room for two in a folder: two stay in Q and three go to the overflow
  // folders.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(BuildSMSReply(kRecipient, kSender, "x", "", ""));
  std::vector<std::string> folders;
  for (const QueuedReply& reply : ReadQueuedReplies(dir_.File("Q"))) {
    folders.push_back(std::filesystem::path(reply.path).parent_path().filename().string());
  }
  std::sort(folders.begin(), folders.end());
  // Sorting puts "#" before "Q" and makes the result independent of the reading order. The split
  // of 1 + 2 + 2 is fixed exactly, so a change in how folders are filled shows here.
  EXPECT_EQ(folders, (std::vector<std::string>{"###0001", "###0002", "###0002", "Q", "Q"}));
}

}  // namespace
