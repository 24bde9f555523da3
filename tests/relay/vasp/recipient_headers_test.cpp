// The To, Cc and Bcc entries of a queued MMS header, and the "(FM:sender)" tag of routes that
// force their own sender, with the switch it turns on in ORLIX.INI for both programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/vasp/recipient_headers.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"

namespace {

std::vector<std::string> Entries(const std::string& pdu) {
  std::vector<std::string> entries;
  const auto* start = reinterpret_cast<const unsigned char*>(pdu.data());
  ParseMMSRecipientHeaders(start, start + pdu.size(), &entries);
  return entries;
}

// The usual head of a queued message before its recipients.
const std::string kHead = OctetText({0x8C, 0x80, 0x98}) + ZeroText("T1") + OctetText({0x8D, 0x92, 0x89, 0x05, 0x80}) + ZeroText("abc");
const std::string kBody = OctetText({0x84, 0xA3, 0x01, 0x02, 0x01, 0x83, 0x00});

TEST(RecipientHeaders, EntriesInFieldOrder) {
  const struct {
    const char* name;
    std::string pdu;
    std::vector<std::string> entries;
  } cases[] = {
      {"none", kHead + kBody, {}},
      {"plain forms lose the route suffix", kHead + OctetText({0x97}) + ZeroText("+447700900001/TYPE=PLMN") + OctetText({0x82}) +
           ZeroText("bob@example.com") + OctetText({0x81}) + ZeroText("+447700900002/type=plmn") + kBody,
       {"TO:+447700900001", "CC:bob@example.com", "BCC:+447700900002"}},
      {"encoded To keeps its suffix, encoded Cc and Bcc lose it",
       kHead + OctetText({0x97, 0x19, 0xEA}) + ZeroText("+447700900001/TYPE=PLMN") + OctetText({0x82, 0x19, 0xEA}) +
           ZeroText("+447700900003/TYPE=PLMN") + OctetText({0x81, 0x1F, 0x19, 0xEA}) + ZeroText("+447700900004/TYPE=PLMN") + kBody,
       {"TO:+447700900001/TYPE=PLMN", "CC:+447700900003", "BCC:+447700900004"}},
      {"a two-octet charset", kHead + OctetText({0x97, 0x09, 0x02, 0x03, 0xE8}) + ZeroText("a@b.c") + kBody, {"TO:a@b.c"}},
      {"short integer and empty values are skipped",
       kHead + OctetText({0x82, 0x81, 0x97, 0x00, 0x81}) + ZeroText("x@y.z") + kBody, {"BCC:x@y.z"}},
      {"nothing after Content-Type", kHead + OctetText({0x97}) + ZeroText("a@b.c") + kBody + OctetText({0x81}) + ZeroText("late@b.c"),
       {"TO:a@b.c"}},
      {"an application header is stepped over",
       kHead + ZeroText("X-Note") + ZeroText("hi") + OctetText({0x97}) + ZeroText("a@b.c") + kBody, {"TO:a@b.c"}},
      {"control bytes are left out", kHead + OctetText({0x97, 0x08, 0xEA}) + ZeroText("a\x01" "b@c") + kBody, {"TO:ab@c"}},
      {"a control byte cannot hide a suffix", kHead + OctetText({0x82}) + ZeroText("+44/TY\tPE=PLMN") + kBody, {"CC:+44"}},
      {"long addresses are cut", kHead + OctetText({0x82}) + ZeroText(std::string(600, 'x')) + kBody,
       {"CC:" + std::string(496, 'x')}},
      {"truncated text", kHead + OctetText({0x97}) + "+4477", {"TO:+4477"}},
      {"encoded length past the end", kHead + OctetText({0x97, 0x1F, 0x7F, 0xEA}) + "a@b", {"TO:a@b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Entries(c.pdu), c.entries) << c.name;
}

class EmbedSender : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_ = dir_.path() + "/ORLIX.INI";
    Write("[ORLIX]\r\nDomainName=relay.example\r\nKeepMe=1\r\n");
    ORLIXIniSetFilename(ini_.c_str());
  }
  void TearDown() override { ORLIXIniSetFilename(nullptr); }

  void Write(const std::string& text) {
    WriteTextFile(ini_, text);
    IniDropCache(ini_);
  }

  std::string Embed(std::string_view sender, std::string subject) {
    EmbedSenderAddress(sender, &subject);
    return subject;
  }

  TempDir dir_;
  std::string ini_;
};

TEST_F(EmbedSender, Subjects) {
  const std::string sender35 = "abcdefghijklmnopqrstuvwxyz012345678";  // 35 characters
  const struct {
    std::string sender;
    std::string subject;
    std::string result;
  } cases[] = {
      {"alice@relay.example", "Hello", "(FM:alice) Hello"},
      {"alice@RELAY.example", "Re: (FM:bob) Re: hi", "(FM:alice) Re: hi"},
      {"alice@relay.example", "Fwd: (fm:bob)hi", "(FM:alice) Fwd: hi"},
      {"alice@relay.example", "(FM:bob) Hello", "(FM:alice) Hello"},
      {"alice@relay.example", "A long prefix (FM:bob) text", "(FM:alice) A long prefix text"},
      {"alice@relay.example", "Re: (FM:bob without end", "(FM:alice) Re: "},
      {"alice@other.example", "Hi", "(FM:alice@other.example) Hi"},
      {"+447700900001", "Hi", "(FM:+447700900001) Hi"},
      {sender35, "Hello", "(FM:" + sender35 + ")"},
      {sender35 + "9999", "Hello", "(FM:" + sender35 + ")"},
      {"alice@relay.example", std::string(60, 's'), "(FM:alice) " + std::string(29, 's')},
      {"", "", "(FM:) "},
  };
  for (const auto& c : cases) {
    const std::string result = Embed(c.sender, c.subject);
    EXPECT_EQ(result, c.result) << c.sender << " / " << c.subject;
    EXPECT_LE(result.size(), kMaxEmbeddedSubject);
  }
}

TEST_F(EmbedSender, DefaultDomainSettingDecides) {
  Write("[ORLIX]\r\nDomainName=relay.example\r\nEmbedSenderDefaultDomain=mail.example\r\n");
  EXPECT_EQ(Embed("alice@mail.example", "Hi"), "(FM:alice) Hi");
  EXPECT_EQ(Embed("alice@relay.example", "Hi"), "(FM:alice@relay.example) Hi");
}

TEST_F(EmbedSender, FirstUseSwitchesTheGatewayOnAndKeepsOtherKeys) {
  Embed("alice@relay.example", "Hi");
  IniDropCache(ini_);
  EXPECT_EQ(IniGetString(ini_, "ORLIX", "EmbedSenderAddressEnabled", ""), "Yes");
  EXPECT_EQ(IniGetString(ini_, "ORLIX", "DomainName", ""), "relay.example");
  EXPECT_EQ(IniGetString(ini_, "ORLIX", "KeepMe", ""), "1");

  // Already on (in any true form): the file is left as it is.
  const std::string on = "[ORLIX]\r\nEmbedSenderAddressEnabled=1\r\nDomainName=relay.example\r\n";
  Write(on);
  Embed("alice@relay.example", "Hi");
  EXPECT_EQ(ReadTextFile(ini_), on);
}

}  // namespace
