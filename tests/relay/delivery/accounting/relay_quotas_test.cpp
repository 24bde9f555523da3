// Quotas and credits of the accounts that send through the relay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/accounting/daily_counter_file.h"
#include "foundation/base/settings_source.h"
#include "foundation/accounting/link_counters.h"
#include "foundation/accounting/quotas.h"
#include "foundation/log/event_log.h"
#include "foundation/records/relay_accounts.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/relay/relay_user_folders.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/relay_quotas.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPhone[] = "+447700900123";

uint32_t SumOf(const std::string& path) {
  uint32_t counts[kDailyCounterSlotCount] = {};
  ReadDailyCounterFile(path, counts);
  uint32_t sum = 0;
  for (uint32_t c : counts) sum += c;
  return sum;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class QuotaCredit : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEventSyslogForTest(false);
    clock_.SetLocal(2028, 2, 10, 12, 0, 0);
    InstallClock(&clock_);
    Files("AlertEMailRecip=ops@example.test\r\n", "");
  }
  void TearDown() override {
    CloseLinkCounters();
    PublishRelayOptions(nullptr);
    InstallClock(nullptr);
  }

  void Files(const std::string& tollan, const std::string& orlix) {
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\n" + tollan));
    IniDropCache(dir_.File("TOLLAN.INI"));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n" + orlix));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  size_t AlertMails() {
    const fs::path folder = fs::path(dir_.path()) / "ORLIXOUT";
    if (!fs::exists(folder)) return 0;
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  }

  std::string MmsQuotaFile(unsigned year) {
    return GetORLIXUserDirectory(kPhone) + kPhone + "-" + std::to_string(year) + ".QTA";
  }

  TempDir dir_;
  ManualClock clock_;
};

TEST_F(QuotaCredit, MmsAccountDayLimitAndOneAlertADay) {
  Files("AlertEMailRecip=ops@example.test\r\n", "DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=100\r\n");
  std::string text;
  EXPECT_EQ(CheckMMSAccountQuota(kPhone, 9, false, &text), 1);
  EXPECT_EQ(CheckMMSAccountQuota(kPhone, 1, true, &text), 1);
  EXPECT_EQ(CheckMMSAccountQuota(kPhone, 2, true, &text), 0);
  EXPECT_EQ(text, "MMS Account +447700900123:  message quota exceeded.  Account can generate no more than 10 "
                  "messages per day.");
  EXPECT_EQ(CheckMMSAccountQuota(kPhone, 2, false, nullptr), 0);
  EXPECT_EQ(SumOf(MmsQuotaFile(2028)), 9u);
  EXPECT_EQ(AlertMails(), 1u);  // two refusals, one alert
  clock_.AdvanceMs(24 * 3600 * 1000LL);
  EXPECT_EQ(CheckMMSAccountQuota(kPhone, 11, true, nullptr), 0);
  EXPECT_EQ(AlertMails(), 2u);
  // Statistics off: no limit, nothing counted.
  Files("", "DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=100\r\nDisableMMSUserStats=Yes\r\n");
  EXPECT_EQ(CheckMMSAccountQuota(kPhone, 50, false, nullptr), 1);
  EXPECT_EQ(SumOf(MmsQuotaFile(2028)), 9u);
}

// An account's own limit holds whether or not the relay's defaults are set; its other limit
// is the default.
TEST_F(QuotaCredit, AnMmsAccountsOwnLimitHoldsWithAndWithoutTheDefaults) {
  for (const bool defaults : {false, true}) {
    SCOPED_TRACE(defaults ? "defaults set" : "no defaults");
    Files("", defaults ? "DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=100\r\n" : "");
    RelayUserRecord record;
    record.SetPhoneNumber(kPhone);
    record.SetLimits(2, 0);
    ASSERT_NE(ORLIXAddUser(record.bytes), 0);
    uint32_t day = 0, month = 0;
    GetMMSAccountLimits(kPhone, &day, &month);
    EXPECT_EQ(day, 2u);
    EXPECT_EQ(month, defaults ? 100u : kNoMessageLimit);
    std::string text;
    EXPECT_EQ(CheckMMSAccountQuota(kPhone, 3, true, &text), 0);
    EXPECT_NE(text.find("no more than 2 messages per day."), std::string::npos) << text;
  }
}

TEST_F(QuotaCredit, MonthRangeHoldsTheLeapDayAndTheLastDay) {
  Files("", "DefaultMsgLimitPerDay=100\r\nDefaultMsgLimitPerMonth=5\r\n");
  clock_.SetLocal(2028, 2, 1, 9, 0, 0);
  EXPECT_EQ(CheckMMSAccountQuota(kPhone, 3, false, nullptr), 1);
  clock_.SetLocal(2028, 2, 29, 9, 0, 0);
  EXPECT_EQ(CheckMMSAccountQuota(kPhone, 2, false, nullptr), 1);
  std::string text;
  EXPECT_EQ(CheckMMSAccountQuota(kPhone, 1, true, &text), 0);
  EXPECT_NE(text.find("no more than 5 messages per month."), std::string::npos);
  clock_.SetLocal(2028, 3, 31, 9, 0, 0);
  EXPECT_EQ(CheckMMSAccountQuota(kPhone, 5, false, nullptr), 1);
  EXPECT_EQ(CheckMMSAccountQuota(kPhone, 1, true, nullptr), 0);
  clock_.SetLocal(2028, 4, 1, 9, 0, 0);
  EXPECT_EQ(CheckMMSAccountQuota(kPhone, 5, true, nullptr), 1);
}

TEST_F(QuotaCredit, ConcurrentBookingsLoseNoCount) {
  InstallClock(nullptr);  // the bookings wait for each other's lock in real time
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) CheckMMSAccountQuota(kPhone, 1, false, nullptr);
    });
  }
  for (std::thread& thread : threads) thread.join();
  LocalTime now;
  GetLocalTime(&now);
  EXPECT_EQ(SumOf(MmsQuotaFile(now.year)), 800u);
}

TEST_F(QuotaCredit, SmsCreditInThousandthsAndTheOlderFourByteForm) {
  const std::string path = CreditFilePath("shop");
  WriteBytes(path, std::string("\x07\x00\x00\x00", 4));
  EXPECT_TRUE(SMSAccountHasCreditFile("shop"));
  EXPECT_EQ(CheckSMSAccountCredit("shop", nullptr, 1, true), 6);
  EXPECT_EQ(CheckSMSAccountCredit("shop", nullptr, 1, false), 6);
  EXPECT_EQ(ReadBytes(path), std::string("\x70\x17\x00\x00\x00\x00\x00\x00", 8));  // 6000

  WriteBytes(path, std::string("\xF4\x01\x00\x00\x00\x00\x00\x00", 8));  // 500 thousandths
  std::string text;
  EXPECT_EQ(CheckSMSAccountCredit("shop", &text, 1, false), -1);
  EXPECT_EQ(text, "Account shop:  credit limit exceeded.");
  EXPECT_EQ(ReadBytes(path), std::string(8, '\0'));
  EXPECT_EQ(DebitSMSAccountCredit("nocredit", nullptr, 1000, false), 1000000);
  EXPECT_EQ(CheckSMSAccountCredit("localsystem", nullptr, 5, false), 1000);
}

TEST_F(QuotaCredit, VaspRefusalStillDebitsTheCredit) {
  Files("AlertEMailRecip=ops@example.test\r\n", "EnableVASPQuota=Yes\r\n");
  WriteBytes(dir_.File("VASPOUT/shop/VASP.INI"), "[Account]\r\nDailyQuota=1\r\nMonthlyQuota=0\r\n");
  const std::string credit = dir_.File("VASPIN/shop/MMS.CTR");
  WriteBytes(credit, std::string("\x03\x00\x00\x00", 4));
  uint32_t daily = 0, monthly = 0;
  GetVASPAccountLimits("VASP:shop", &daily, &monthly);
  EXPECT_EQ(daily, 1u);
  EXPECT_EQ(monthly, kNoMessageLimit);

  std::string text;
  EXPECT_EQ(CheckMMSAccountQuota("VASP:shop", 1, false, &text), 1);
  EXPECT_EQ(CheckMMSAccountQuota("VASP:shop", 1, false, &text), 0);
  EXPECT_EQ(text, "VASP Account shop:  message quota exceeded.  Account can generate no more than 1 messages per "
                  "day.");
  EXPECT_EQ(ReadBytes(credit), std::string("\x01\x00\x00\x00", 4));
  // A short credit replaces the quota text with the credit text.
  EXPECT_EQ(CheckMMSAccountQuota("VASP:shop", 2, false, &text), 0);
  EXPECT_EQ(text, "VASP Account shop:  credit limit exceeded.");
  EXPECT_EQ(ReadBytes(credit), std::string(4, '\0'));
  EXPECT_EQ(CheckVASPCredit("other", nullptr, 1, false), 1001);
  EXPECT_EQ(CheckVASPCredit("LocalSystem", nullptr, 1, false), 1000);

  EXPECT_EQ(CountVASPOutQuota("VASP:Gold", 3, false), 1);
  EXPECT_EQ(CountVASPOutQuota("Gold", 2, true), 1);
  CloseLinkCounters();
  EXPECT_EQ(SumOf(dir_.File("VASPOUT/Gold/2028.QTA")), 3u);
  EXPECT_TRUE(IsVASPAddress("vasp:x"));
  EXPECT_FALSE(IsVASPAddress("+44"));
}

TEST_F(QuotaCredit, BulkQueueFoldersRollEveryMaxQDirEntries) {
  Files("MaxQDirEntries=2\r\n", "");
  LoadGatewaySettings();
  ResetVASPQueueBulkDirectoryForTest();
  std::vector<std::string> folders;
  for (int i = 0; i < 5; ++i) folders.push_back(GetVASPQueueBulkDirectory());
  const unsigned first = std::stoul(fs::path(folders[0]).parent_path().filename().string(), nullptr, 16);
  const unsigned expected[] = {first, first, first + 1, first + 1, first + 2};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(std::stoul(fs::path(folders[i]).parent_path().filename().string(), nullptr, 16), expected[i]);
  }
  Files("", "EnableBulkVASPQ=No\r\n");
  EXPECT_EQ(fs::path(GetVASPQueueBulkDirectory()).parent_path().filename(), "VASPQ");
}

}  // namespace
