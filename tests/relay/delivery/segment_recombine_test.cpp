/*
 * Writes the segments of long SMS messages as request files into a queue folder, runs the
 * recombiner over it and reads back which files are left. Segments are first renamed to
 * SAR-sender-reference-count-part.req, and that name together with the file's age decides whether
 * a group is joined, waited for or left alone. The mode matters: the MMS-notification pass joins
 * only WAP pushes that carry a notification, while the full pass joins other groups too. Tests
 * that run both passes on one folder therefore check the renamed state in between.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/files/spool_directories.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/segment_recombine.h"
#include "tests/support/test_support.h"

namespace {

// 8-bit data (class 1): joined as it stands.
const std::string kBinary = "binary=Yes\r\ndcs=F5\r\n";

std::string Segment(const std::string& sender, const std::string& udh, const std::string& data,
                    const std::string& extra = "") {
  // The keys run straight on in one [SMS] section, so extra must consist of whole lines that end
  // in CRLF.
  return "[SMS]\r\nSender=" + sender + "\r\nPhoneNumber=+4711\r\nUDH=" + udh + "\r\nData=" + data + "\r\n" + extra;
}

std::vector<std::string> Names(const std::string& pattern) {
  std::vector<FolderEntry> entries;
  FindFiles(pattern, &entries);
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// Moves a file's last-write time back from the clock's now.
void AgeFile(const std::string& path, int minutes) {
  const time_t when = FileTimeToPosixTime(GetSystemTimeAsFileTime()) - minutes * 60;
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Gives the text of the first matching file that is not a renamed segment. An empty result means
// that nothing has been joined yet, which several tests rely on.
std::string JoinedFile(const std::string& folder, const char* pattern = "*.req") {
  for (const std::string& name : Names(folder + pattern)) {
    if (strncasecmp(name.c_str(), "SAR-", 4) != 0) return ReadTextFile(folder + name);
  }
  return "";
}

// A data folder of its own with one queue folder Q in it. Making a new one for each case keeps
// files of an earlier case out of the results.
struct Mailbox {
  TempDir data;
  std::string folder;
  Mailbox() {
    EXPECT_TRUE(UseDataFolder(data));
    // The closing slash is needed because file names and patterns are appended directly.
    folder = data.path() + "/Q/";
    mkdir(folder.c_str(), 0755);
  }
  void Add(const std::string& name, const std::string& text) { ASSERT_TRUE(WriteTextFile(folder + name, text)); }
};

TEST(SegmentRecombine, JoinsAGroupInOrderAndRemovesItsSegments) {
  struct Case {
    const char* udh1;
    const char* udh2;
    const char* udh3;
    const char* nameEnd;
  };
  // The first row has an 8-bit reference: 05 octets follow, element 00 of length 03, reference 5A,
  // 3 parts, part 1. The second uses element 08 of length 04, whose reference 1234 takes two
  // octets. Both must end up in the file name as hex.
  const Case cases[] = {
      {"0500035A0301", "0500035A0302", "0500035A0303", "-5A-3-"},
      {"06080412340301", "06080412340302", "06080412340303", "-1234-3-"},
  };
  for (const Case& c : cases) {
    Mailbox box;
    // Written in the order 2, 3, 1, so the order of arrival cannot produce AABBCC; only the part
    // numbers in the headers can.
    box.Add("B.REQ", Segment("+4799", c.udh2, "BB", kBinary));
    box.Add("C.REQ", Segment("+4799", c.udh3, "CC", kBinary));
    // Only the first segment asks for a receipt, and the joined file must still carry the request.
    box.Add("A.REQ", Segment("+4799", c.udh1, "AA", kBinary + "ReceiptRequested=Yes\r\n"));
    // In MMS-notification mode a plain group is only renamed, not joined.
    RecombineSARMessagesInTree(box.folder, RecombineMode::kMmsNotification);
    const std::vector<std::string> segments = Names(box.folder + "SAR-*.req");
    ASSERT_EQ(segments.size(), 3u) << c.nameEnd;
    EXPECT_NE(strcasestr(segments[0].c_str(), (std::string(c.nameEnd) + "1.req").c_str()), nullptr) << segments[0];
    EXPECT_TRUE(Names(box.folder + "A.REQ").empty());

    RecombineSARMessagesInTree(box.folder, RecombineMode::kFull);
    EXPECT_TRUE(Names(box.folder + "SAR-*").empty());
    const std::string joined = JoinedFile(box.folder);
    EXPECT_NE(joined.find("[SMS]\r\nSender=+4799\r\nPhoneNumber=+4711\r\n"), std::string::npos) << joined;
    EXPECT_NE(joined.find("dcs=F5\r\nBinary=1\r\nReceiptRequested=Yes\r\nData=AABBCC\r\n"), std::string::npos) << joined;
    // The header held nothing but the concatenation element, so no UDH line remains after the
    // join.
    EXPECT_EQ(joined.find("UDH="), std::string::npos);
  }
}

TEST(SegmentRecombine, AMissingSegmentIsWaitedForThirtyMinutes) {
  Mailbox box;
  // Parts 1 and 3 of 3 are present and part 2 never comes.
  box.Add("A.REQ", Segment("+4799", "050003070301", "AA", kBinary));
  box.Add("C.REQ", Segment("+4799", "050003070303", "CC", kBinary));
  RecombineSARMessages(box.folder, RecombineMode::kFull);
  const std::vector<std::string> segments = Names(box.folder + "SAR-*");
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(JoinedFile(box.folder), "");

  // The age is taken from the last-write time. AgeFile sets it relative to now, so the later call
  // with 31 replaces the 29 and does not add to it.
  for (const std::string& name : segments) AgeFile(box.folder + name, 29);
  RecombineSARMessages(box.folder, RecombineMode::kFull);
  EXPECT_EQ(JoinedFile(box.folder), "");

  for (const std::string& name : segments) AgeFile(box.folder + name, 31);
  RecombineSARMessages(box.folder, RecombineMode::kFull);
  EXPECT_TRUE(Names(box.folder + "SAR-*").empty());
  // Past the limit the parts at hand are joined without the gap, AA followed by CC, and the
  // segment files are removed.
  EXPECT_NE(JoinedFile(box.folder).find("Data=AACC\r\n"), std::string::npos);
}

TEST(SegmentRecombine, SendersWithPathOrDashCharactersStayInTheFolder) {
  // The first sender would lead out of the folder if it went into a file name as it stands. The
  // second contains the dash that also separates the fields of a segment name, so its own dashes
  // must not be mistaken for reference, count or part.
  for (const char* sender : {"../x/y", "ab-cd-12"}) {
    Mailbox box;
    box.Add("A.REQ", Segment(sender, "050003100201", "41", kBinary));
    box.Add("B.REQ", Segment(sender, "050003100202", "42", kBinary));
    RecombineSARMessages(box.folder, RecombineMode::kMmsNotification);
    for (const std::string& name : Names(box.folder + "SAR-*")) EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(Names(box.folder + "SAR-*").size(), 2u) << sender;
    RecombineSARMessagesInTree(box.folder, RecombineMode::kFull);
    EXPECT_NE(JoinedFile(box.folder).find("Data=4142\r\n"), std::string::npos) << sender;
    EXPECT_TRUE(Names(box.data.path() + "/x").empty());
  }
}

// "Hi" packed behind a 6-octet header: one fill bit, then the septets 0x48 and 0x69.
TEST(SegmentRecombine, GsmTextIsJoinedAsUtf8Text) {
  Mailbox box;
  // 0x48 shifted up by the fill bit gives 0x90, and 0x69 then fills the second octet unchanged,
  // hence 9069. Each segment has to be unpacked by itself before joining, because the fill bit
  // occurs in both.
  box.Add("A.REQ", Segment("+4799", "050003440201", "9069", "binary=Yes\r\n"));
  box.Add("B.REQ", Segment("+4799", "050003440202", "9069", "binary=Yes\r\n"));
  RecombineSARMessagesInTree(box.folder, RecombineMode::kMmsNotification);
  EXPECT_EQ(Names(box.folder + "SAR-*").size(), 2u);
  RecombineSARMessagesInTree(box.folder, RecombineMode::kFull);
  EXPECT_NE(JoinedFile(box.folder).find("Binary=0\r\nData=HiHi\r\n"), std::string::npos) << JoinedFile(box.folder);
}

TEST(SegmentRecombine, CountsAboveTheHeaderLimitAreNeverJoined) {
  Mailbox box;
  // The file already has a segment name: reference 5, part 1 of 300. The count in a concatenation
  // header is one octet, so 300 cannot come from a real header.
  box.Add("SAR-+4799-5-300-1.req", Segment("+4799", "", "AA"));
  // An hour is well past the thirty-minute wait, so age alone would have released this group.
  AgeFile(box.folder + "SAR-+4799-5-300-1.req", 60);
  RecombineSARMessages(box.folder, RecombineMode::kFull);
  EXPECT_EQ(Names(box.folder + "SAR-*").size(), 1u);
  EXPECT_EQ(JoinedFile(box.folder), "");
}

// A WAP push (TID 01, PDU 06, header length 01, content type 0xBE = mms-message) to port
// 2948 from 9200, in two segments.
TEST(SegmentRecombine, MmsNotificationFromAModemGoesBackToTheGatewayInbound) {
  // The ModemName line alone decides the destination: with it the joined push becomes an inbound
  // SMS file, without it the push stays in the queue as a request.
  for (bool fromModem : {true, false}) {
    Mailbox box;
    const std::string modem = fromModem ? "ModemName=Modem1\r\n" : "";
    // The header has two elements in 0B octets: 05 04 with ports 0B84 (2948) and 23F0 (9200), then
    // 00 03 with reference 22, 2 parts, part 1. Joining drops the second element and corrects the
    // length, which leaves 0605040B8423F0.
    box.Add("A.REQ", Segment("+4799", "0B05040B8423F00003220201", "010601BE8C82", kBinary + modem));
    box.Add("B.REQ", Segment("+4799", "0B05040B8423F00003220202", "98414243", kBinary + modem));
    RecombineSARMessagesInTree(box.folder, RecombineMode::kMmsNotification);
    // Unlike a plain group, a notification is joined in this mode at once.
    EXPECT_TRUE(Names(box.folder + "SAR-*").empty());
    char smsIn[kQuillonPathSize];
    ASSERT_TRUE(GetSMSInDirectory(smsIn));
    if (fromModem) {
      EXPECT_EQ(JoinedFile(box.folder), "");
      const std::vector<std::string> inbound = Names(std::string(smsIn) + "*.in");
      ASSERT_EQ(inbound.size(), 1u);
      EXPECT_EQ(ReadTextFile(smsIn + inbound[0]),
                "[SMS-IN]\r\nSender=+4799\r\nPhoneNumber=+4711\r\nModemName=Modem1\r\nUDH=0605040B8423F0\r\n"
                "dcs=F5\r\nBinary=1\r\nData=010601BE8C8298414243\r\n");
    } else {
      EXPECT_NE(JoinedFile(box.folder).find("UDH=0605040B8423F0\r\n"), std::string::npos);
      EXPECT_TRUE(Names(std::string(smsIn) + "*.in").empty());
    }
  }
}

TEST(SegmentRecombine, TextHelpers) {
  const unsigned char euro[] = {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC};
  EXPECT_EQ(RelayHexUCS2ToUTF8("004100E920AC"), std::string(reinterpret_cast<const char*>(euro), 6));
  // A character that is not hex ends the conversion and what was read before it is kept; a zero
  // unit, as in the next check, ends it too.
  EXPECT_EQ(RelayHexUCS2ToUTF8("0041x0042"), "A");
  EXPECT_EQ(RelayHexUCS2ToUTF8("004100000042"), "A");
  struct Dcs {
    unsigned dcs;
    bool gsm, ucs2;
  };
  for (const Dcs& c : {Dcs{0x00, true, false}, Dcs{0x08, false, true}, Dcs{0x04, false, false},
                       Dcs{0xF0, true, false}, Dcs{0xF4, false, false}, Dcs{0x48, false, false}}) {
    EXPECT_EQ(RelayIsDCSDefaultAlphabet(c.dcs), c.gsm) << c.dcs;
    EXPECT_EQ(IsDCSUCS2(c.dcs), c.ucs2) << c.dcs;
  }
}

}  // namespace
