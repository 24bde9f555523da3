#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/base/settings_source.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/routing/recipient_addresses.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/test_support.h"

namespace {

// A fresh ORLIX.INI with these [ORLIX] lines, bound and loaded as the relay's options.
class RelayNormalize : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolder(dir_)); }
  void TearDown() override { PublishRelayOptions(nullptr); }

  void Orlix(const std::string& lines) {
    const std::string path = dir_.path() + "/ORLIX-" + std::to_string(++files_) + ".INI";
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n" + lines));
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  std::string Normalized(const char* sender, const char* recipient) {
    std::string number = recipient;
    NormalizePhoneNumber(sender, &number);
    return number;
  }

  TempDir dir_;
  int files_ = 0;
};

TEST(NormalizeCountryCodes, TableHoldsEveryCodeWithTheLongerCuracaoCodeFirst) {
  EXPECT_EQ(CountryCallingCode(kCountryCallingCodeCount - 1), "+999");
  EXPECT_EQ(CountryCallingCode(kCountryCallingCodeCount), "");
  struct Case {
    const char* number;
    const char* code;
  } cases[] = {
      {"+5991234", "+599"}, {"+59991234", "+5999"}, {"+12125550100", "+1"}, {"+447700900123", "+44"},
      {"+0123", ""},        {"447700900123", ""},    {"+", ""},             {"+2125", "+212"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetCountryCodePrefix(c.number), c.code) << c.number;
}

TEST(NormalizeCountryCodes, DigitsAreCountedUpToTheFirstOtherCharacter) {
  EXPECT_EQ(CountNumberDigits("+441234"), 7u);
  EXPECT_EQ(CountNumberDigits("1234/TYPE=PLMN"), 4u);
  EXPECT_EQ(CountNumberDigits("abc"), 0u);
  EXPECT_EQ(CountNumberDigits(""), 0u);
}

TEST_F(RelayNormalize, NormalizeFollowsTheSendersCountry) {
  Orlix("LocalNumberMaxLength44=8\r\nLocalNumberPrefix44=020\r\nLocalNumberMaxLength33=9\r\n"
        "LocalNumberPrefix33=\r\nLocalNumberMaxLength49=8\r\n");
  struct Case {
    const char* sender;
    const char* recipient;
    const char* expected;
  } cases[] = {
      // +1: the local length 7 and city code length 3 are the defaults; the city code comes
      // from the sender.
      {"+12125550100", "5550199", "+12125550199"},
      {"+12125550100", "0114420794601", "+4420794601"},
      // Local prefix of the country, then the trunk prefix 0 gives way to +44.
      {"+447700900123", "79460123", "+442079460123"},
      // Already the country's digits: only the "+".
      {"+447700900123", "447700900123", "+447700900123"},
      {"+447700900123", "0049301234567", "+49301234567"},
      // 011 is the trunk-prefix rule outside +1.
      {"+447700900123", "0114420794601", "+44114420794601"},
      // A per-country prefix present empty keeps the plain key out: no prefix, then +33 put in front.
      {"+33612345678", "612345678", "+33612345678"},
      // Without a local prefix a local number of the sender's length gets nothing in front.
      {"+4915112345678", "1234567", "+491234567"},
      // International numbers and short codes stay.
      {"+447700900123", "+33612345678", "+33612345678"},
      {"+447700900123", "123456", "123456"},
      // A sender without a country code changes nothing.
      {"alice@example.com", "07700900123", "07700900123"},
      {"Shop", "07700900123", "07700900123"},
  };
  for (const Case& c : cases) EXPECT_EQ(Normalized(c.sender, c.recipient), c.expected) << c.sender << " " << c.recipient;
}

TEST_F(RelayNormalize, PlainLocalPrefixAppliesWhereTheCountryNamesNone) {
  Orlix("LocalNumberMaxLength49=8\r\nLocalNumberPrefix=07\r\nLocalNumberPrefix1=\r\n");
  EXPECT_EQ(Normalized("+4915112345678", "1234567"), "+4971234567");
  // +1 names an empty prefix of its own: the city-code rule applies instead.
  EXPECT_EQ(Normalized("+12125550100", "5550199"), "+12125550199");
}

TEST_F(RelayNormalize, ShortCodeLengthZeroExaminesEveryNumber) {
  Orlix("ShortCodeMaxLength=0\r\n");
  EXPECT_EQ(Normalized("+447700900123", "123456"), "+44123456");
  Orlix("");
  EXPECT_EQ(Normalized("+447700900123", "123456"), "123456");
  EXPECT_EQ(Normalized("+447700900123", "1234567"), "+441234567");
}

TEST_F(RelayNormalize, TrunkPrefixPerCountryAndDnCodeAtAnAllowedOffset) {
  Orlix("MSISDNHeaderLocalPrefix33=9\r\nMSISDNHeaderDNCode=55\r\nMSISDNHeaderDNOffsetMin=1\r\n"
        "MSISDNHeaderDNOffsetMax=2\r\n");
  EXPECT_EQ(GetMSISDNLocalPrefix("+33"), "9");
  EXPECT_EQ(GetMSISDNLocalPrefix("44"), "0");
  EXPECT_EQ(GetMSISDNLocalPrefix(""), "0");
  EXPECT_EQ(Normalized("+33612345678", "9612345678"), "+33612345678");
  // 55 at offset 1 is cut out; at offset 5 it stays.
  EXPECT_EQ(Normalized("+447700900123", "0557700900123"), "+447700900123");
  EXPECT_EQ(Normalized("+447700900123", "0770055900123"), "+44770055900123");
}

TEST_F(RelayNormalize, PrefixMapAppliesTheFirstMatchingEntryOnly) {
  Orlix("MSISDNRecipientPrefixConvert=+4470:+4477, 0:+44,:+,9:\r\n");
  struct Case {
    const char* number;
    const char* expected;
  } cases[] = {{"+4470123", "+4477123"}, {"0123", "+44123"}, {"+3312", "++3312"}, {"", ""}};
  for (const Case& c : cases) {
    std::string number = c.number;
    ApplyPrefixMap(&number);
    EXPECT_EQ(number, c.expected) << c.number;
  }
  Orlix("MSISDNRecipientPrefixConvert=9:,:+\r\n");
  std::string number = "9123";
  ApplyPrefixMap(&number);
  EXPECT_EQ(number, "123");
}

TEST(EmailAddress, BareAddressOfEveryForm) {
  struct Case {
    const char* value;
    const char* address;
    const char* name;
  } cases[] = {
      {"\"Smith, John\" <john@example.com>", "john@example.com", "Smith, John"},
      {"<<john@example.com>>", "john@example.com", ""},
      {"john@example.com (John Smith)", "john@example.com", "John Smith"},
      {"john@example.com", "john@example.com", "john@example.com"},
      {"  john@example.com  ", "john@example.com", "john@example.com"},
      {"John <john@example.com>\r\n more", "john@example.com", "John"},
      {"'john@example.com'", "john@example.com", "john@example.com"},
      {"[john@example.com]", "john@example.com", "john@example.com"},
      {"(Comment (nested)) john@example.com", "john@example.com", "Comment (nested)"},
      {"{a(b)} <c@d.e>", "c@d.e", "{a(b)}"},
      {"\"\\\"john@example.com\\\"\"", "john@example.com", "\\\"john@example.com\\\""},
      {"\\\"john@example.com\\\"", "john@example.com", "\\\"john@example.com\\\""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractEMailAddress(c.value), c.address) << c.value;
    EXPECT_EQ(ExtractEMailDisplayName(c.value), c.name) << c.value;
    // The same buffer in and out gives the same address.
    char buffer[kEmailAddressMaxLength + 1] = {};
    std::strncpy(buffer, c.value, kEmailAddressMaxLength);
    ExtractEMailAddress(buffer, buffer);
    EXPECT_STREQ(buffer, c.address) << c.value;
  }
}

TEST(EmailAddress, LongValuesAreCutAtTheLimit) {
  const std::string value(400, 'a');
  char out[kEmailAddressMaxLength + 1];
  ExtractEMailAddress(value.c_str(), out);
  EXPECT_EQ(std::strlen(out), kEmailAddressMaxLength);
}

}  // namespace
