// Message quotas of accounts (limits, checks and bookings on the cached and the direct path,
// the quota file on disk, flushing, a second writer of the same file) and the outbound queue
// limits, on a fresh data folder and the manual clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/accounting/quotas.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/accounting/user_state.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "tests/foundation/accounting/account_forms.h"
#include "tests/support/quota_test_files.h"
#include "tests/support/test_support.h"

namespace {

class Quota : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEventSyslogForTest(false);
    clock_.SetLocal(2025, 3, 5, 10, 0, 0);
    InstallClock(&clock_);
    Configure("");
  }

  void TearDown() override {
    InstallClock(nullptr);
    PublishGatewayOptions(nullptr);
  }

  // A fresh data folder whose TOLLAN.INI holds these lines ("Key=Value\r\n"...) under
  // [TOLLAN], then more sections. (A new folder each time: a settings file rewritten at once
  // may still be read from the cache.)
  void Configure(const std::string& tollanLines, const std::string& moreSections = "") {
    dirs_.push_back(std::make_unique<TempDir>());
    ASSERT_TRUE(UseDataFolder(dir(), "[TOLLAN]\r\n" + tollanLines + moreSections));
    LoadGatewaySettings();
  }

  const TempDir& dir() const { return *dirs_.back(); }

  std::string QuotaPath(const std::string& folderName, unsigned year = 2025) const {
    return dir().path() + "/USERS/" + folderName + "/" + std::to_string(year) + ".QTA";
  }

  // An account record with its own limits (0 = the defaults).
  void AddAccount(const std::string& name, int32_t perDay, int32_t perMonth) {
    SmsUserFile* users = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&users, 1));
    SmsAccountRecord record;
    record.SetUserName(name);
    record.SetMessageLimitPerDay(perDay);
    record.SetMessageLimitPerMonth(perMonth);
    EXPECT_TRUE(SMSAddUser(users, record.data()));
    SMSCloseUserFile(users);
  }

  // Books through the chosen path; the cached form acquires the account's state first.
  static bool Check(Form form, const std::string& account, std::string* text, uint32_t count,
                    bool checkOnly) {
    if (form == Form::kCached) {
      EXPECT_NE(AcquireUserState(account.c_str()), nullptr);
      return CheckUserMessageQuota(account, text, count, checkOnly);
    }
    return CheckUserMessageQuotaDirect(account, text, count, checkOnly);
  }

  std::vector<std::unique_ptr<TempDir>> dirs_;
  ManualClock clock_;
};

// An account's own non-zero limit replaces its default, whether or not the defaults are set.
TEST_F(Quota, AccountLimitsReplaceTheDefaultsWhetherOrNotTheyAreSet) {
  struct Case {
    const char* settings;
    int32_t ownDay, ownMonth;
    uint32_t day, month;
  };
  const Case cases[] = {
      {"DefaultMsgLimitPerDay=100\r\n", 500, 0, 500, kNoMessageLimit},
      {"DefaultMsgLimitPerDay=100\r\nDefaultMsgLimitPerMonth=0\r\n", 0, 900, 100, 900},
      {"DefaultMsgLimitPerMonth=3000\r\n", 500, 900, 500, 900},
      {"DefaultMsgLimitPerDay=100\r\nDefaultMsgLimitPerMonth=3000\r\n", 500, 0, 500, 3000},
      {"DefaultMsgLimitPerDay=100\r\nDefaultMsgLimitPerMonth=3000\r\n", 0, 9000, 100, 9000},
      {"", 500, 900, 500, 900},
      {"", 0, 0, kNoMessageLimit, kNoMessageLimit},
      {"DefaultMsgLimitPerDay=100\r\n", -1, 0, kNoMessageLimit, kNoMessageLimit},  // below 0: none
  };
  for (const Case& c : cases) {
    Configure(c.settings);
    AddAccount("Limited", c.ownDay, c.ownMonth);
    uint32_t day = 0, month = 0;
    GetUserMessageLimits("limited", &day, &month);
    EXPECT_EQ(day, c.day) << c.settings << " own " << c.ownDay << "/" << c.ownMonth;
    EXPECT_EQ(month, c.month) << c.settings << " own " << c.ownDay << "/" << c.ownMonth;
    // An account without a record keeps the defaults.
    uint32_t otherDay = 0;
    GetUserMessageLimits("nobody", &otherDay, nullptr);
    EXPECT_EQ(otherDay, std::string(c.settings).find("PerDay=100") != std::string::npos
                            ? 100u
                            : kNoMessageLimit)
        << c.settings;
  }
}

TEST_F(Quota, DailyLimitOfTenWithNineBooked) {
  Configure("DefaultMsgLimitPerDay=10\r\n");
  for (Form form : {Form::kCached, Form::kDirect}) {
    SCOPED_TRACE(FormName(form));
    const std::string account = std::string("Nine-") + FormName(form);
    const std::string folder = "nine-" + std::string(FormName(form));
    ASSERT_TRUE(WriteFileBytes(QuotaPath(folder), QuotaFileBytes({{kMarch5Slot, 9}})));

    std::string text;
    EXPECT_FALSE(Check(form, account, &text, 2, true));
    EXPECT_EQ(text, "Account " + account +
                        ":  message quota exceeded.  Account can send no more than 10 messages "
                        "per day.");
    EXPECT_TRUE(PathExists(dir().path() + "/USERS/" + folder + "/QUOTA.ERR"));

    text.clear();
    EXPECT_TRUE(Check(form, account, &text, 1, true));  // a check books nothing
    EXPECT_TRUE(Check(form, account, &text, 1, false));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(Check(form, account, &text, 1, false));  // the tenth is booked now

    FlushUserQuotaCounters();
    EXPECT_EQ(QuotaSlotOnDisk(QuotaPath(folder), kMarch5Slot), 10u);
  }
}

TEST_F(Quota, MonthSumIncludesTheLastDayOfMarchInALeapYear) {
  clock_.SetLocal(2024, 3, 31, 18, 0, 0);
  Configure("DefaultMsgLimitPerMonth=100\r\n");
  // Slots of 2024: 29 February 59, 1 March 60, 31 March 90, 1 April 91.
  const std::vector<uint8_t> year =
      QuotaFileBytes({{59, 1000}, {60, 39}, {90, 60}, {91, 1000}});
  for (Form form : {Form::kCached, Form::kDirect}) {
    SCOPED_TRACE(FormName(form));
    const std::string account = std::string("leap-") + FormName(form);
    ASSERT_TRUE(WriteFileBytes(QuotaPath(account, 2024), year));
    std::string text;
    EXPECT_FALSE(Check(form, account, &text, 2, true));
    EXPECT_EQ(text, "Account " + account +
                        ":  message quota exceeded.  Account can send no more than 100 messages "
                        "per month.");
    EXPECT_TRUE(Check(form, account, &text, 1, false));
    EXPECT_FALSE(Check(form, account, &text, 1, true));
    FlushUserQuotaCounters();
    EXPECT_EQ(QuotaSlotOnDisk(QuotaPath(account, 2024), 90), 61u);
  }
}

TEST_F(Quota, LocalSystemInAnyCaseAndDisabledQuotasPassWithoutAFile) {
  struct Case {
    const char* settings;
    const char* account;
  };
  const Case cases[] = {
      {"DefaultMsgLimitPerDay=1\r\n", "localsystem"},
      {"DefaultMsgLimitPerDay=1\r\n", "LocalSystem"},
      {"DefaultMsgLimitPerDay=1\r\n", "LOCALSYSTEM"},
      {"DefaultMsgLimitPerDay=1\r\nDisableUserQuota=Yes\r\n", "ordinary"},
  };
  for (const Case& c : cases) {
    Configure(c.settings);
    for (Form form : {Form::kCached, Form::kDirect}) {
      std::string text;
      EXPECT_TRUE(Check(form, c.account, &text, 5, false)) << c.account << " " << FormName(form);
      EXPECT_TRUE(text.empty());
    }
    FlushUserQuotaCounters();
    EXPECT_FALSE(PathExists(dir().path() + "/USERS")) << c.account;
  }
}

TEST_F(Quota, UnopenableQuotaFileLetsMessagesPassUnbooked) {
  Configure("DefaultMsgLimitPerDay=1\r\n");
  for (Form form : {Form::kCached, Form::kDirect}) {
    const std::string account = std::string("blocked-") + FormName(form);
    // A folder where the year's file should be: it cannot be opened as a file.
    ASSERT_TRUE(WriteFileBytes(QuotaPath(account) + "/x", {}));
    for (bool checkOnly : {true, false}) {
      std::string text;
      EXPECT_TRUE(Check(form, account, &text, 5, checkOnly)) << FormName(form) << checkOnly;
      EXPECT_TRUE(text.empty());
    }
  }
  // An account name that gives no folder passes the same way and creates nothing.
  for (const char* account : {"..", "a/b"}) {
    EXPECT_TRUE(CheckUserMessageQuotaDirect(account, nullptr, 5, false)) << account;
  }
  EXPECT_FALSE(PathExists(dir().path() + "/USERS/a"));
}

TEST_F(Quota, EightThreadsBookingOnOneAccountCountEveryMessage) {
  ASSERT_NE(AcquireUserState("Busy"), nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) CheckUserMessageQuota("Busy", nullptr, 1, false);
    });
  }
  for (std::thread& thread : threads) thread.join();
  FlushUserQuotaCounters();
  EXPECT_EQ(QuotaSlotOnDisk(QuotaPath("busy"), kMarch5Slot), 8000u);
}

// Runs a direct booking on another thread while the test moves the manual clock.
class WaitingWriter {
 public:
  explicit WaitingWriter(const std::string& account)
      : result_(std::async(std::launch::async, [account] {
          return CheckUserMessageQuotaDirect(account, nullptr, 1, false);
        })) {}
  bool Finished() {
    return result_.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
  }
  // Moves the clock a second at a time until the writer returns (at most limitSeconds).
  bool FinishWithin(ManualClock& clock, int limitSeconds) {
    for (int second = 0; second < limitSeconds; ++second) {
      if (result_.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) break;
      clock.AdvanceMs(1000);
    }
    return result_.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }
  bool Result() { return result_.get(); }

 private:
  std::future<bool> result_;
};

TEST_F(Quota, SecondWriterWaitsBehindTheCacheAndPassesUnbookedAfterThirtySeconds) {
  Configure("DefaultMsgLimitPerDay=3\r\n");
  ASSERT_NE(AcquireUserState("Held"), nullptr);
  ASSERT_TRUE(CheckUserMessageQuota("Held", nullptr, 3, false));  // the cache holds the file

  WaitingWriter writer("Held");
  clock_.AdvanceMs(29000);
  EXPECT_FALSE(writer.Finished());
  ASSERT_TRUE(writer.FinishWithin(clock_, 60));
  // Passed although the day is full: it never read the file, and booked nothing.
  EXPECT_TRUE(writer.Result());
  FlushUserQuotaCounters();
  EXPECT_EQ(QuotaSlotOnDisk(QuotaPath("held"), kMarch5Slot), 3u);
}

TEST_F(Quota, WaitingWriterBooksOnceTheCacheClosesItsIdleFile) {
  ASSERT_NE(AcquireUserState("Shared"), nullptr);
  ASSERT_TRUE(CheckUserMessageQuota("Shared", nullptr, 2, false));

  WaitingWriter writer("Shared");
  clock_.AdvanceMs(5000);
  FlushUserQuotaCounters();  // dirty: written, still held
  clock_.AdvanceMs(5000);
  EXPECT_FALSE(writer.Finished());
  FlushUserQuotaCounters();  // clean: closed
  ASSERT_TRUE(writer.FinishWithin(clock_, 10));
  EXPECT_TRUE(writer.Result());
  EXPECT_EQ(QuotaSlotOnDisk(QuotaPath("shared"), kMarch5Slot), 3u);
}

TEST_F(Quota, FlushKeepsBusyFilesOpenForEightFlushesAndClosesIdleOnes) {
  UserState* state = AcquireUserState("Flushed");
  ASSERT_NE(state, nullptr);
  for (unsigned flush = 1; flush <= 9; ++flush) {
    ASSERT_TRUE(CheckUserMessageQuota("Flushed", nullptr, 1, false));
    FlushUserQuotaCounters();
    EXPECT_EQ(QuotaSlotOnDisk(QuotaPath("flushed"), kMarch5Slot), flush);
    EXPECT_EQ(state->quotaFile.IsOpen(), flush <= 8) << "after flush " << flush;
  }
  ASSERT_TRUE(CheckUserMessageQuota("Flushed", nullptr, 1, true));  // reopened, not dirty
  EXPECT_TRUE(state->quotaFile.IsOpen());
  FlushUserQuotaCounters();
  EXPECT_FALSE(state->quotaFile.IsOpen());
  EXPECT_EQ(QuotaSlotOnDisk(QuotaPath("flushed"), kMarch5Slot), 9u);
}

TEST_F(Quota, NewYearWritesTheOldYearsCountsBack) {
  clock_.SetLocal(2024, 12, 31, 23, 59, 59);
  ASSERT_NE(AcquireUserState("Yearly"), nullptr);
  ASSERT_TRUE(CheckUserMessageQuota("Yearly", nullptr, 4, false));
  clock_.AdvanceMs(2000);
  ASSERT_TRUE(CheckUserMessageQuota("Yearly", nullptr, 1, false));
  // No flush yet: the move to the new file wrote the old one.
  EXPECT_EQ(QuotaSlotOnDisk(QuotaPath("yearly", 2024), 365), 4u);
  FlushUserQuotaCounters();
  EXPECT_EQ(QuotaSlotOnDisk(QuotaPath("yearly", 2025), 0), 1u);
  EXPECT_EQ(QuotaSlotOnDisk(QuotaPath("yearly", 2024), 0), 0u);
}

TEST_F(Quota, WrittenQuotaFileLayoutInTheLowerCaseAccountFolder) {
  for (Form form : {Form::kCached, Form::kDirect}) {
    SCOPED_TRACE(FormName(form));
    const std::string account = std::string("Layout-") + FormName(form);
    const std::string path = QuotaPath("layout-" + std::string(FormName(form)));
    // A short file: what it holds is kept, the rest reads as zeros.
    ASSERT_TRUE(WriteFileBytes(path, QuotaFileBytes({{0, 0x0A0B0C0D}, {1, 7}}, 6)));
    ASSERT_TRUE(Check(form, account, nullptr, 0x102, false));
    ASSERT_TRUE(Check(form, account, nullptr, 0x10000, false));
    FlushUserQuotaCounters();
    EXPECT_EQ(FileSizeOnDisk(path), 1464);
    EXPECT_EQ(HexOfFile(path, 0, 8), "0D 0C 0B 0A 07 00 00 00");
    EXPECT_EQ(HexOfFile(path, (kMarch5Slot - 1) * 4, 12), "00 00 00 00 02 01 01 00 00 00 00 00");
    EXPECT_EQ(HexOfFile(path, 1460, 4), "00 00 00 00");
  }
}

TEST_F(Quota, OutboundQueueLimits) {
  struct Case {
    const char* settings;
    const char* section;  // [UserOutboundQueueLimit] lines
    bool withState;
    unsigned queued, accountCurrent, accountPrevious;
    const char* text;  // null: accepted
  };
  const char* kQueueFull =
      "Please try again later.  Outbound message queue exceeds configured limits.";
  const char* kUserFull = "Please try again later.  User outbound message queue is too large.";
  const Case cases[] = {
      {"", "", true, 100000, 100000, 100000, nullptr},
      {"OutboundQueueLimit=100\r\n", "", false, 101, 0, 0, kQueueFull},
      {"OutboundQueueLimit=100\r\n", "", false, 100, 0, 0, nullptr},
      {"OutboundQueueLimit=abc\r\n", "", false, 5, 0, 0, nullptr},  // not a number: unset
      {"UserOutboundQueueLimit=50\r\n", "", true, 0, 51, 0, kUserFull},
      {"UserOutboundQueueLimit=50\r\n", "", true, 0, 0, 51, kUserFull},
      {"UserOutboundQueueLimit=50\r\n", "", true, 0, 50, 50, nullptr},
      {"UserOutboundQueueLimit=50\r\n", "", false, 0, 0, 0, nullptr},
      {"UserOutboundQueueLimit=50\r\n", "queue-USER=0\r\n", true, 0, 1000, 1000, nullptr},
      {"UserOutboundQueueLimit=50\r\n", "Queue-User=200\r\n", true, 0, 100, 0, nullptr},
      {"UserOutboundQueueLimit=50\r\n", "queue-user=200\r\n", true, 0, 100, 201, kUserFull},
      {"UserOutboundQueueLimit=50\r\n", "other=0\r\n", true, 0, 51, 0, kUserFull},
      {"", "queue-user=5\r\n", true, 0, 100, 0, nullptr},  // consulted only with the key
  };
  UserState* state = AcquireUserState("Queue-User");
  ASSERT_NE(state, nullptr);
  for (const Case& c : cases) {
    Configure(c.settings, std::string("[UserOutboundQueueLimit]\r\n") + c.section);
    g_Gateway.outboundSmsQueueCount.store(c.queued);
    state->currentPeriodQueued.store(c.accountCurrent);
    state->previousPeriodQueued.store(c.accountPrevious);
    std::string text;
    const int refused = CheckOutboundQueueLimit(c.withState ? state : nullptr, &text);
    EXPECT_EQ(refused != 0, c.text != nullptr) << c.settings << c.section << " " << c.queued;
    EXPECT_EQ(text, c.text != nullptr ? c.text : "") << c.settings << c.section;
    EXPECT_EQ(CheckOutboundQueueLimit(c.withState ? state : nullptr, nullptr), refused);
  }
  g_Gateway.outboundSmsQueueCount.store(0);
}

}  // namespace
