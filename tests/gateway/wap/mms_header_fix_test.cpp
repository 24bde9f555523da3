// The in-place header rewrite of a stored MMS file, read back with the header decoder: a file
// already right is not touched, the type and the recipients change, a Date is added, and no
// recipient of a long list is dropped.
#include "gateway/wap/mms_header_fix.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/http/wire/http_wire.h"
#include "foundation/mms/mms_header_text.h"
#include "platform/clock/clock.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The shape is the one the multipart reader walks: one entry, one octet of part headers, two
// octets of data, then the content type and "ok". The counts must match, or the part would no
// longer read back.
const Bytes kBody{0x01, 0x01, 0x02, 0x83, 'o', 'k'};

// A header with the given fields, Content-Type and the body.
Bytes Pdu(const Bytes& fields) {
  Bytes pdu = fields;
  // Content-Type goes in after the caller's fields because the body starts right behind it; a
  // field added later would be read as body octets.
  pdu.insert(pdu.end(), {0x84, 0xA3});
  pdu.insert(pdu.end(), kBody.begin(), kBody.end());
  return pdu;
}

// Takes the octets by value, so a caller chaining several fields must assign the result back. The
// closing zero ends the text and lets the next field begin.
Bytes WithText(Bytes octets, const std::string& text) {
  octets.insert(octets.end(), text.begin(), text.end());
  octets.push_back(0);
  return octets;
}

class FixMmsHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetLocal(2026, 3, 10, 12, 0, 0);
    InstallClock(&clock_);
  }
  // The installed clock is a member of the fixture, so it is taken out here, before the member is
  // destroyed.
  void TearDown() override { InstallClock(nullptr); }

  std::string Write(const Bytes& pdu) {
    const std::string path = dir_.File("m.mms");
    EXPECT_TRUE(WriteTextFile(path, std::string(pdu.begin(), pdu.end())));
    return path;
  }
  std::string Read(const std::string& path) { return ReadTextFile(path); }
  std::string Text(const std::string& path) {
    const std::string bytes = Read(path);
    return MMSHeaderText(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }

  ManualClock clock_;
  TempDir dir_;
};

TEST_F(FixMmsHeader, AFileAlreadyRightIsNotRewritten) {
  const std::string path = Write(Pdu({0x8C, 0x80, 0x85, 0x01, 0x05}));
  // Both file times are set far back, so any write would move the modification time to the
  // present. Comparing contents could not show a rewrite that produced the same octets.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  FixMMSHeader(path.c_str(), 0x80, nullptr, false, false, "");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
}

TEST_F(FixMmsHeader, TypeRecipientsAndDateAreRewrittenAndTheBodyKept) {
  // The old To and a Cc are both present, and neither is in the expected text: the new list
  // replaces every recipient field, while the Subject stays.
  Bytes fields = WithText({0x8C, 0x84, 0x97}, "+1999/TYPE=PLMN");
  fields.push_back(0x82);
  fields = WithText(fields, "cc@example.com");
  fields.push_back(0x96);
  fields = WithText(fields, "Hi");
  const std::string path = Write(Pdu(fields));
  const std::vector<std::string> recipients{"+15550001", "+15550002"};
  FixMMSHeader(path.c_str(), 0x80, &recipients, true, false, "acme");

  // The expected Date comes from the same installed clock the rewrite reads, turned to UTC, so it
  // does not depend on the machine's time.
  LocalTime utc;
  ASSERT_TRUE(FileTimeToUtcTime(PosixTimeToFileTime(CurrentPosixTime()), &utc));
  EXPECT_EQ(Text(path), "Message-type: m-send-req\r\nSubject: Hi\r\nTo: +15550001/TYPE=WAPP:acme\r\n"
                        "To: +15550002/TYPE=WAPP:acme\r\nDate: " +
                            FormatHttpDate(utc) + "\r\nContent-Type: application/vnd.wap.multipart.mixed\r\n");
  // The decoder's text covers the header alone, so the last six octets are compared separately as
  // raw bytes.
  const std::string bytes = Read(path);
  EXPECT_EQ(bytes.substr(bytes.size() - kBody.size()), std::string(kBody.begin(), kBody.end()));
}

TEST_F(FixMmsHeader, EveryOneOfALongRecipientListIsWritten) {
  const std::string path = Write(Pdu({0x8C, 0x84, 0x85, 0x01, 0x05}));
  std::vector<std::string> recipients;
  // Runs from +15550001000 to +15550001199, so each recipient is distinct and the last one can be
  // recognised.
  for (int i = 0; i < 200; ++i) recipients.push_back("+1555000" + std::to_string(1000 + i));
  FixMMSHeader(path.c_str(), 0x84, &recipients, false, true, "");
  const std::string text = Text(path);
  size_t count = 0;
  for (size_t at = text.find("To: "); at != std::string::npos; at = text.find("To: ", at + 1)) ++count;
  EXPECT_EQ(count, 200u);
  // The last recipient must stand directly before Content-Type, which shows the list was neither
  // cut in its final entry nor followed by leftovers.
  EXPECT_NE(text.find("To: +15550001199/TYPE=SMSP\r\nContent-Type"), std::string::npos);
}

}  // namespace
