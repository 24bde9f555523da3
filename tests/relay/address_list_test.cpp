// The mail parts' small look-ups: mailbox settings with their fall-back, the two address books
// (owner first, byte-order mark, last-ten-characters rule, both directions), reply tags, the
// sender lists and distribution list members, over files written into a fresh data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "relay/email/address_lists.h"
#include "relay/email/sender_lists.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/test_support.h"

namespace {

TEST(AddressList, MailboxSettingFallsBackOnlyWhenAsked) {
  RelayTestFolder folder;
  folder.Orlix("SMSMailbox=\r\nMMSMailbox=mms\r\n[Mailbox-mms]\r\nServer=imap.example.test\r\nUsername=mmsuser\r\n");
  EXPECT_EQ(GetMailboxSetting(kSmsMailbox | kMailboxFallBack, "Server"), "imap.example.test");
  EXPECT_EQ(GetMailboxSetting(kSmsMailbox, "Server"), "");
  EXPECT_EQ(GetMailboxSetting(kSmsMailbox, "Server", "dflt"), "dflt");
  EXPECT_EQ(GetMailboxSetting(kMmsMailbox, "Username"), "mmsuser");
  char cut[5];
  GetMailboxSetting(kMmsMailbox, "Server", "", cut, sizeof cut);
  EXPECT_STREQ(cut, "imap");

  folder.Orlix("SMSMailbox=sms\r\nMMSMailbox=mms\r\n[Mailbox-sms]\r\nPort=995\r\n[Mailbox-mms]\r\nPort=993\r\n");
  EXPECT_EQ(GetMailboxSetting(kSmsMailbox | kMailboxFallBack, "Port"), "995");
  EXPECT_EQ(GetMailboxSetting(kMmsMailbox | kMailboxFallBack, "Missing"), "");
}

TEST(AddressList, AddressBooksBothWays) {
  RelayTestFolder folder;
  ASSERT_EQ(mkdir((folder.Data() + "DLists").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder.Data() + "DLists/alice").c_str(), 0755), 0);
  ASSERT_TRUE(WriteTextFile(folder.Data() + "DLists/alice/ADDRESS.LST",
                            "\xEF\xBB\xBF+447700900001 - Bob Owner\r\n"
                            "07700900001 - Second Bob\r\n"
                            "no separator line\r\n"
                            "+15550002 -   carol@example.test\r\n"));
  ASSERT_TRUE(WriteTextFile(folder.Data() + "DLists/ADDRESS.LST",
                            "+447700900001 - Bob Common\r\n+447700900009 - Dave\r\n"));
  struct Case {
    const char* number;
    const char* list;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {"+447700900001", "alice", true, "Bob Owner"},  // first line behind the mark, owner's book first
      {"07700900001", "alice", true, "Bob Owner"},    // national form: last ten characters agree
      {"+447700900001", "", true, "Bob Common"},      // no owner: the common book
      {"+447700900009", "alice", true, "Dave"},       // not in the owner's book: the common one
      {"+447700900002", "alice", false, ""},          // differs within the last ten
      {"+15550002", "alice", true, "carol@example.test"},
      {"+447700900009", "../alice", true, "Dave"},    // an unsafe owner names no folder
  };
  for (const Case& c : cases) {
    std::string value = "stale";
    EXPECT_EQ(FindAddressListEntry(c.number, c.list, &value), c.found) << c.number << " " << c.list;
    EXPECT_EQ(value, c.value) << c.number << " " << c.list;
  }

  const Case reverse[] = {
      {"bob owner", "alice", true, "+447700900001"},
      {"CAROL@example.test", "alice", true, "+15550002"},
      {"Bob Common", "alice", true, "+447700900001"},
      {"Dave", "", true, "+447700900009"},
      {"Bob Owner", "", false, ""},
      {"Nobody", "alice", false, ""},
  };
  for (const Case& c : reverse) {
    std::string number = "stale";
    EXPECT_EQ(FindAddressListNumber(c.number, c.list, &number), c.found) << c.number;
    EXPECT_EQ(number, c.value) << c.number;
  }
}

TEST(AddressList, ReplyTags) {
  struct Case {
    const char* text;
    bool removed;
    const char* after;
    const char* tag;
  };
  const Case cases[] = {
      {"Re: hello", true, "hello", "Re:"},
      {"  Fwd:   hello there", true, "hello there", "  Fwd:"},
      {"Subject: hello", true, "hello", "Subject:"},     // eight characters: a tag
      {"Subjects: hello", false, "Subjects: hello", ""},  // nine characters: no tag
      {"Re:", false, "Re:", ""},                        // no blank at all
      {"Re:   ", false, "Re:", "Re:"},                  // only the tag: cut before the blank
      {"hello world", false, "hello world", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    std::string tag = "stale";
    EXPECT_EQ(ParseAddressPrefix(&text, &tag), c.removed) << c.text;
    EXPECT_EQ(text, c.after) << c.text;
    EXPECT_EQ(tag, c.tag) << c.text;
  }
  std::string text = "Re: x";
  EXPECT_TRUE(ParseAddressPrefix(&text, nullptr));
  EXPECT_EQ(text, "x");
}

TEST(AddressList, ByteOrderMarkSkipLeavesOtherFilesAlone) {
  TempDir dir;
  const struct {
    const char* bytes;
    bool skipped;
    off_t position;
  } cases[] = {{"\xEF\xBB\xBFxy", true, 3}, {"\xEF\xBBxy", false, 0}, {"xy", false, 0}, {"", false, 0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteTextFile(dir.File("f"), c.bytes));
    const int file = open(dir.File("f").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    EXPECT_EQ(RelaySkipUTF8BOM(file), c.skipped);
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), c.position);
    close(file);
  }
}

TEST(AddressList, SenderListsAndDigitFilter) {
  RelayTestFolder folder;
  folder.Orlix("[AuthEMail]\r\nUser1=*@trusted.test,  +447700900100\r\nUser2=ops?@example.test\r\nUser4=*\r\n"
               "[AuthEMailSMS]\r\nUser1=*@texts.test\r\n");
  std::string value;
  EXPECT_TRUE(CheckAuthEMail("Someone@TRUSTED.test", &value));
  EXPECT_EQ(value, "+447700900100");
  value.clear();
  EXPECT_TRUE(CheckAuthEMail("ops1@example.test", &value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(CheckAuthEMail("ops12@example.test", nullptr));  // the list ends at the empty User3
  EXPECT_TRUE(CheckAuthEMailSMS("a@texts.test", nullptr));
  EXPECT_FALSE(CheckAuthEMailSMS("a@trusted.test", nullptr));

  const struct {
    const char* in;
    const char* out;
  } digits[] = {{"+44 (7700) 900-123", "+447700900123"}, {"07700+900", "07700900"}, {"abc", ""}, {"++1", "+1"}};
  for (const auto& d : digits) {
    std::string s = d.in;
    StripNonDigits(&s);
    EXPECT_EQ(s, d.out) << d.in;
    std::string buffer = d.in;
    StripNonDigits(buffer.data());
    EXPECT_STREQ(buffer.c_str(), d.out) << d.in;
  }
}

TEST(AddressList, DistributionListFilesStayInsideTheirFolder) {
  RelayTestFolder folder;
  ASSERT_EQ(mkdir((folder.Data() + "DLists").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder.Data() + "DLists/alice").c_str(), 0755), 0);
  ASSERT_TRUE(WriteTextFile(folder.Data() + "DLists/alice/friends.TXT",
                            "\xEF\xBB\xBF+44 7700 900001 Bob\r\n\r\nnot a number\r\n07700-900002\r\n"));
  ASSERT_TRUE(WriteTextFile(folder.Data() + "DLists/common.TXT", "+15550001\r\n"));
  const std::string path = FindDistributionListFile("alice", "friends");
  ASSERT_FALSE(path.empty());
  std::vector<std::string> members;
  ASSERT_TRUE(ReadDistributionListMembers(path, &members));
  EXPECT_EQ(members, (std::vector<std::string>{"+44", "07700900002"}));
  EXPECT_FALSE(FindDistributionListFile("", "common").empty());
  for (const char* bad : {"../alice/friends", "alice/friends", "..", "", "a\\b"}) {
    EXPECT_EQ(FindDistributionListFile("", bad), "") << bad;
  }
  EXPECT_EQ(FindDistributionListFile("..", "common"), "");
  EXPECT_EQ(FindDistributionListFile("alice", "missing"), "");
}

}  // namespace
