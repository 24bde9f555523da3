// Records of the settings every message needs: read once, read again on a reload and on a
// change of the settings files, and not asked by name for the messages in between.
#include "foundation/base/settings_record.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/base/settings_source.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "foundation/text/phone_numbers.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/fake_settings.h"
#include "tests/support/manual_clock_scope.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kRecordLink[] = "SMPP - 127.0.0.1:2775";

// One setting a message's handling reads, two values for it, and what a message sees.
struct RecordCase {
  const char* name;
  const char* section;
  const char* key;
  const char* first;
  const char* second;
  std::function<std::string()> seen;
  const char* seenFirst;
  const char* seenSecond;
};

std::string ConvertedRecipient() {
  std::string number = "0123";
  ApplyGlobalRecipPrefixConvert(&number);
  return number;
}

const RecordCase kRecordCases[] = {
    {"body limit", "TOLLAN", "HttpMaxBodySize", "1000", "2000", [] { return std::to_string(GetHttpMaxBodySize()); },
     "1000", "2000"},
    {"recipient prefixes", "TOLLAN", "GlobalRecipPrefixConvert", "0:44", "0:33", ConvertedRecipient, "44123",
     "33123"},
    {"route name", kRecordLink, "RouteName", "alpha", "beta", [] { return ConnectionRouteName(kRecordLink); }, "alpha",
     "beta"},
    {"configured connection", "TOLLAN", "Modem1", "SMPP - a:1", "SMPP - b:2", [] { return GetConfiguredConnection(1); },
     "SMPP - a:1", "SMPP - b:2"},
};

class SettingsRecords : public ::testing::Test {
 protected:
  void TearDown() override {
    SetGatewaySettingsSourceForTest(nullptr);
    PublishGatewayOptions(nullptr);
  }

  void Start(const RecordCase& row, const char* value) {
    // A settings file of its own that stays put, whatever an earlier test left bound.
    ASSERT_TRUE(UseDataFolder(dir_));
    fake_.Clear();
    fake_.Set(SettingsFile::kTollan, row.section, row.key, value);
    source_ = fake_.Source();
    SetGatewaySettingsSourceForTest(&source_);
  }

  TempDir dir_;
  ManualClockScope clock_;  // no look at the files falls due unless a test moves it
  FakeSettings fake_;
  SettingsSource source_;
};

bool Asked(const FakeSettings& fake, const char* key) {
  for (const FakeSettings::Read& read : fake.Asked()) {
    if (read.key == key) return true;
  }
  return false;
}

// A message after the first asks nothing by name, nor does a due look at the files that finds
// no change; a change and a reload each make the next message read the setting again.
TEST_F(SettingsRecords, ReadOnceThenAgainWhenTheSettingsChange) {
  for (const RecordCase& row : kRecordCases) {
    SCOPED_TRACE(row.name);
    Start(row, row.first);
    EXPECT_EQ(row.seen(), row.seenFirst);
    fake_.ClearAsked();
    EXPECT_EQ(row.seen(), row.seenFirst);
    clock_.AdvanceMs(kIniRecheckIntervalMs);
    EXPECT_EQ(row.seen(), row.seenFirst);
    EXPECT_FALSE(Asked(fake_, row.key)) << "a later message looked the setting up by name";

    fake_.Set(SettingsFile::kTollan, row.section, row.key, row.second);
    EXPECT_EQ(row.seen(), row.seenSecond) << "a change reaches the next message";

    LoadGatewaySettings();
    fake_.ClearAsked();
    EXPECT_EQ(row.seen(), row.seenSecond);
    EXPECT_TRUE(Asked(fake_, row.key)) << "not read again after a reload";
  }
}

// TOLLAN.INI edited by another program reaches the next message once a look at the file is
// due, as a look-up would see it; a change this program writes, and TOLLAN.INI bound to
// another file, at once.
TEST_F(SettingsRecords, FollowTheSettingsFiles) {
  TempDir first;
  ASSERT_TRUE(UseDataFolder(first, "[TOLLAN]\r\nGlobalRecipPrefixConvert=0:44\r\n"));
  EXPECT_EQ(ConvertedRecipient(), "44123");
  ASSERT_TRUE(WriteTextFile(first.File("TOLLAN.INI"), "[TOLLAN]\r\nGlobalRecipPrefixConvert=0:33\r\n"));
  clock_.AdvanceMs(kIniRecheckIntervalMs - 1);
  EXPECT_EQ(ConvertedRecipient(), "44123");
  clock_.AdvanceMs(1);
  EXPECT_EQ(ConvertedRecipient(), "33123");

  ASSERT_NE(SMSIniWriteProfileString("TOLLAN", "GlobalRecipPrefixConvert", "0:22"), 0);
  EXPECT_EQ(ConvertedRecipient(), "22123");

  TempDir second;
  ASSERT_TRUE(UseDataFolder(second, "[TOLLAN]\r\nGlobalRecipPrefixConvert=0:55\r\n"));
  EXPECT_EQ(ConvertedRecipient(), "55123");
}

}  // namespace
