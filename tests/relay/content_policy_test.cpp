// The content block list on the manual clock (created, edited and deleted while running), the
// part walk of binary MMS bodies, the attachment types allowed into MMS and the intercept
// copies added to recipient lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/content_policy.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/test_support.h"

namespace {

std::string Folder(void (*get)(char*)) {
  char buffer[4096] = {};
  get(buffer);
  return buffer;
}

class ContentBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    setenv("SARVO_PROGRAM_DIR", dir_.path().c_str(), 1);
    InstallClock(&clock_);
    ResetContentBlockList();
    UseOrlixIni("[ORLIX]\r\n");
  }
  void TearDown() override {
    ResetContentBlockList();
    PublishRelayOptions(nullptr);
    unsetenv("SARVO_PROGRAM_DIR");
    InstallClock(nullptr);
  }

  void UseOrlixIni(const std::string& text) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, text));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  // Writes the list with a write time of its own, so an edit is seen even within one second.
  void WriteBlockList(const std::string& text, int64_t stamp) {
    const std::string path = BlockListPath();
    ASSERT_TRUE(WriteTextFile(path, text));
    const std::filesystem::file_time_type when{std::chrono::seconds(stamp)};
    std::filesystem::last_write_time(path, when);
  }
  std::string BlockListPath() const { return Folder(GetProgramDataDirectory) + "MMSBLOCK.TXT"; }

  TempDir dir_;
  ManualClock clock_;
};

// A retrieve-style PDU: a few headers, Content-Type multipart, then the parts.
struct Part {
  std::vector<unsigned char> headers;
  std::string data;
};

void AppendUintvar(std::vector<unsigned char>& out, uint32_t value) {
  unsigned char groups[5];
  int count = 0;
  do {
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(groups[--count] | 0x80);
  out.push_back(groups[0]);
}

std::vector<unsigned char> MultipartPdu(const std::vector<Part>& parts) {
  std::vector<unsigned char> pdu = {0x8C, 0x84, 0x98, 'T', '1', 0x00, 0x8D, 0x92, 0x84, 0xA3};
  AppendUintvar(pdu, static_cast<uint32_t>(parts.size()));
  for (const Part& part : parts) {
    AppendUintvar(pdu, static_cast<uint32_t>(part.headers.size()));
    AppendUintvar(pdu, static_cast<uint32_t>(part.data.size()));
    pdu.insert(pdu.end(), part.headers.begin(), part.headers.end());
    pdu.insert(pdu.end(), part.data.begin(), part.data.end());
  }
  return pdu;
}

std::vector<unsigned char> TextType(const std::string& type) {
  std::vector<unsigned char> field(type.begin(), type.end());
  field.push_back(0);
  return field;
}

TEST_F(ContentBlock, ListIsFollowedOnTheFifteenSecondCheck) {
  EXPECT_FALSE(IsContentTypeBlocked(""));
  EXPECT_FALSE(IsContentTypeBlocked("video/3gpp"));

  // Created: unseen until the next look at the disk.
  WriteBlockList("video/3gpp\r\n", 1000);
  clock_.AdvanceMs(15000);
  EXPECT_FALSE(IsContentTypeBlocked("video/3gpp"));
  clock_.AdvanceMs(1);
  EXPECT_TRUE(IsContentTypeBlocked(""));
  EXPECT_TRUE(IsContentTypeBlocked("VIDEO/3GPP"));
  EXPECT_FALSE(IsContentTypeBlocked("video/3gp"));
  EXPECT_FALSE(IsContentTypeBlocked("video/3gpp2"));

  // Edited: read again only because its write time changed.
  WriteBlockList("audio/amr image/png\tapplication/x-test\n", 2000);
  clock_.AdvanceMs(15001);
  EXPECT_FALSE(IsContentTypeBlocked("video/3gpp"));
  EXPECT_TRUE(IsContentTypeBlocked("audio/amr"));
  EXPECT_TRUE(IsContentTypeBlocked("image/png"));
  EXPECT_TRUE(IsContentTypeBlocked("application/x-test"));

  // Deleted: every block lifted at the next check.
  std::filesystem::remove(BlockListPath());
  clock_.AdvanceMs(15001);
  EXPECT_FALSE(IsContentTypeBlocked(""));
  EXPECT_FALSE(IsContentTypeBlocked("audio/amr"));
}

TEST_F(ContentBlock, AnotherDataFolderIsReadAtOnce) {
  WriteBlockList("text/plain\r\n", 1000);
  EXPECT_TRUE(IsContentTypeBlocked("text/plain"));

  // Within the fifteen seconds, but the held list is the old folder's.
  TempDir other;
  ASSERT_TRUE(UseDataFolder(other));
  EXPECT_FALSE(IsContentTypeBlocked("text/plain"));
  EXPECT_FALSE(IsContentTypeBlocked(""));
  ASSERT_TRUE(UseDataFolder(dir_));
  EXPECT_TRUE(IsContentTypeBlocked("text/plain"));
}

TEST_F(ContentBlock, BodyPartsAreWalkedForBlockedTypes) {
  const Part jpeg{{0x9E}, "JPEGDATA"};                                    // image/jpeg, well-known
  const Part text{{0x03, 0x83, 0x81, 0xEA}, "hello"};                     // text/plain; charset=utf-8
  const Part video{{0x1F, 0x0C, 'v', 'i', 'd', 'e', 'o', '/', '3', 'g', 'p', 'p', 0x00, 0x8E, 'a'}, "3GP"};
  const Part plainVideo{TextType("video/3gpp"), "3GP"};

  // No list: the PDU is not read at all (garbage gives false, never a fault).
  const std::vector<unsigned char> garbage = {0x84, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  EXPECT_FALSE(CheckMMSBlockedContent(garbage.data(), garbage.size()));

  WriteBlockList("video/3gpp image/gif", 1000);
  clock_.AdvanceMs(15001);
  struct Case {
    const char* name;
    std::vector<Part> parts;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {"allowed parts", {jpeg, text}, false},
      {"text type in a value-length form", {jpeg, video}, true},
      {"plain text type last", {text, jpeg, plainVideo}, true},
      {"well-known blocked code", {Part{{0x9D}, "GIF89a"}}, true},
      {"short value-length form", {Part{{0x02, 0x9D, 0x81}, "GIF89a"}}, true},
  };
  for (const Case& c : cases) {
    const std::vector<unsigned char> pdu = MultipartPdu(c.parts);
    EXPECT_EQ(CheckMMSBlockedContent(pdu.data(), pdu.size()), c.blocked) << c.name;
  }

  // 200 parts (a two-octet entry count), the blocked one last.
  std::vector<Part> many(199, jpeg);
  many.push_back(plainVideo);
  std::vector<unsigned char> pdu = MultipartPdu(many);
  EXPECT_TRUE(CheckMMSBlockedContent(pdu.data(), pdu.size()));
  many.back() = text;
  pdu = MultipartPdu(many);
  EXPECT_FALSE(CheckMMSBlockedContent(pdu.data(), pdu.size()));

  // Cut PDUs: no headers end, a part whose lengths run past the end, an overflowing length.
  std::vector<unsigned char> headersOnly = {0x8C, 0x84, 0x98, 'T', 0x00};
  EXPECT_FALSE(CheckMMSBlockedContent(headersOnly.data(), headersOnly.size()));
  std::vector<unsigned char> cut = MultipartPdu({jpeg, plainVideo});
  cut.resize(cut.size() - 2);
  EXPECT_TRUE(CheckMMSBlockedContent(cut.data(), cut.size()));
  std::vector<unsigned char> huge = {0x84, 0xA3, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x9E};
  EXPECT_FALSE(CheckMMSBlockedContent(huge.data(), huge.size()));
}

TEST_F(ContentBlock, AttachmentTypesAllowedIntoMms) {
  ASSERT_TRUE(WriteTextFile(dir_.File("ORLIXTYPE.INI"), "[MMS Content Types]\r\naudio/amr=.amr\r\nimage/bmp=\r\n"));
  IniDropCache(dir_.File("ORLIXTYPE.INI"));
  WriteBlockList("image/gif", 1000);

  struct Case {
    const char* type;
    bool allowed;
    bool allowedWhenAllAre;
  };
  const Case cases[] = {
      {"image/jpeg", true, true},  {"IMAGE/JPEG", true, true}, {"text/plain", true, true},
      {"image/gif", false, false},  // built in, but blocked
      {"audio/amr", true, true},    // listed with an extension
      {"image/bmp", false, true},   // listed without one
      {"image/png", false, true},  {"", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsContentTypeAllowed(c.type), c.allowed) << c.type;
  UseOrlixIni("[ORLIX]\r\nSMTPAllowAllContentTypes=Yes\r\n");
  for (const Case& c : cases) EXPECT_EQ(IsContentTypeAllowed(c.type), c.allowedWhenAllAre) << c.type;
}

class LawfulIntercept : public ContentBlock {};

TEST_F(LawfulIntercept, EachCopyIsAddedOnce) {
  const std::string interceptFile = Folder(GetPrivateDataDirectory) + "LawfulIntercept.INI";
  std::filesystem::create_directories(Folder(GetPrivateDataDirectory));
  ASSERT_TRUE(WriteTextFile(interceptFile,
                            "[LawfulIntercept]\r\n"
                            "+447700900001=watch@agency.example\r\n"
                            "+447700900002=watch@agency.example\r\n"
                            "Sender@Example.com=+447700900500\r\n"
                            "+447700900500=archive@agency.example\r\n"));
  IniDropCache(interceptFile);

  struct Case {
    const char* name;
    std::string sender;
    std::vector<std::string> recipients;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"prefixed recipient with a route",
       "",
       {"TO:+447700900001/TYPE=PLMN"},
       {"TO:+447700900001/TYPE=PLMN", "watch@agency.example"}},
      {"two recipients with one intercept",
       "+447700900999",
       {"TO: +447700900001/TYPE=PLMN", "CC:+447700900002/TYPE=PLMN"},
       {"TO: +447700900001/TYPE=PLMN", "CC:+447700900002/TYPE=PLMN", "watch@agency.example"}},
      {"intercept already a recipient",
       "",
       {"BCC:WATCH@agency.example/TYPE=EMAIL", "+447700900001"},
       {"BCC:WATCH@agency.example/TYPE=EMAIL", "+447700900001"}},
      {"sender's intercept chains to another",
       "sender@example.com/TYPE=EMAIL",
       {"+447700900777"},
       {"+447700900777", "+447700900500", "archive@agency.example"}},
      {"nobody listed", "+447700900999", {"+447700900777"}, {"+447700900777"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> recipients = c.recipients;
    CheckLawfulIntercept(c.sender, recipients);
    EXPECT_EQ(recipients, c.expected) << c.name;
    // A second pass over the same list adds nothing.
    CheckLawfulIntercept(c.sender, recipients);
    EXPECT_EQ(recipients, c.expected) << c.name;
  }
}

}  // namespace
