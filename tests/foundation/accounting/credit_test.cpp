// Prepaid credit: amounts in text, recipient charges, the credit file's forms on disk, the
// three debit modes on the cached and the direct path, creating and deleting credit files,
// and a credit file held by another writer, on a fresh data folder and the manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <future>
#include <string>
#include <vector>

#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/accounting/quotas.h"
#include "foundation/text/string_list.h"
#include "foundation/accounting/user_state.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "tests/foundation/accounting/account_forms.h"
#include "tests/support/quota_test_files.h"
#include "tests/support/test_support.h"

namespace {

// Little-endian bytes of a value, width 4 or 8.
std::vector<uint8_t> LittleEndian(int64_t value, unsigned width) {
  std::vector<uint8_t> bytes(width);
  for (unsigned i = 0; i < width; ++i) {
    bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  }
  return bytes;
}

class Credit : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEventSyslogForTest(false);
    clock_.SetLocal(2025, 3, 5, 10, 0, 0);
    InstallClock(&clock_);
    ASSERT_TRUE(UseDataFolder(dir_));
    LoadGatewaySettings();
  }

  void TearDown() override {
    InstallClock(nullptr);
    PublishGatewayOptions(nullptr);
  }

  std::string CreditPath(const std::string& folderName) const {
    return dir_.path() + "/USERS/" + folderName + "/SMS.CTR";
  }

  // Debits through the chosen path, then flushes so that the file shows the cached balance.
  static int64_t Debit(Form form, const std::string& account, std::string* text, int64_t amount,
                       int mode) {
    if (form == Form::kCached) {
      EXPECT_NE(AcquireUserState(account.c_str()), nullptr);
      const int64_t result = DebitUserCredit(account, text, amount, mode);
      FlushUserCreditBalances();
      return result;
    }
    return DebitUserCreditDirect(account, text, amount, mode);
  }

  TempDir dir_;
  ManualClock clock_;
};

TEST_F(Credit, ParseCreditAmount) {
  struct Case {
    const char* text;
    int64_t thousandths;
  };
  const Case cases[] = {
      {"1.5", 1500},       {"0.005", 5},        {"-2", -2000},       {"", 1000},
      {"3.14159", 3141},   {"-", 1000},         {"   ", 1000},       {"  7", 7000},
      {"\t-1.05", -1050},  {".25", 250},        {"1.2x5", 1200},     {"12,5", 12000},
      {"abc", 0},          {"1.", 1000},        {"0.050", 50},       {"25.000", 25000},
      {"99999999999999999999", INT64_MAX / 1000 * 1000},
      {"-99999999999999999999.999", -INT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCreditAmount(c.text), c.thousandths) << '"' << c.text << '"';
  }
  // Only the first 249 characters count as whole units.
  EXPECT_EQ(ParseCreditAmount(std::string(248, '0') + "12"), 1000);
}

TEST_F(Credit, FormatCreditAmount) {
  struct Case {
    int64_t thousandths;
    const char* text;
  };
  const Case cases[] = {
      {1500, "1.5"},    {1050, "1.05"},   {1005, "1.005"},  {1000, "1"},
      {0, "0"},         {120, "0.12"},    {-2500, "-2.5"},  {-5, "-0.005"},
      {-3000, "-3"},    {INT64_MIN, "-9223372036854775.808"},
      {INT64_MAX, "9223372036854775.807"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatCreditAmount(c.thousandths), c.text) << c.thousandths;
    if (c.thousandths != INT64_MIN) {
      EXPECT_EQ(ParseCreditAmount(FormatCreditAmount(c.thousandths)), c.thousandths) << c.text;
    }
  }
}

TEST_F(Credit, RecipientChargesDefaultToOneUnit) {
  StringList* recipients = nullptr;
  StringList* charges = nullptr;
  for (const char* number : {"4470001", "4470002", "4470003"}) StringListAdd(&recipients, number);
  StringListAdd(&charges, "2.5");
  StringListAdd(&charges, "");  // the third has no entry at all

  struct Case {
    StringList* list;
    int index;
    int64_t charge;
  };
  const Case cases[] = {{charges, 0, 2500}, {charges, 1, 1000}, {charges, 2, 1000},
                        {charges, 7, 1000}, {charges, -1, 1000}, {nullptr, 0, 1000}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetRecipientCharge(c.list, c.index), c.charge) << c.index;
  }
  EXPECT_EQ(ComputeTotalCharge(recipients, charges, 2), (2500 + 1000 + 1000) * 2);
  EXPECT_EQ(ComputeTotalCharge(recipients, nullptr, 3), 9000);
  EXPECT_EQ(ComputeTotalCharge(nullptr, charges, 3), 0);

  StringList* huge = nullptr;
  StringListAdd(&huge, "9000000000000000");
  EXPECT_EQ(ComputeTotalCharge(recipients, huge, 1000), INT64_MAX);  // saturates

  StringListFree(&recipients);
  StringListFree(&charges);
  StringListFree(&huge);
}

TEST_F(Credit, CreditFileForms) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t balance;
  };
  std::vector<uint8_t> longer = LittleEndian(7250, 8);
  longer.insert(longer.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  const Case cases[] = {
      {"eight bytes", LittleEndian(2500, 8), 2500},
      {"four bytes", LittleEndian(5, 4), 5000},
      {"four bytes negative", LittleEndian(-5, 4), 0},
      {"eight bytes negative", LittleEndian(-1, 8), 0},
      {"empty", {}, 0},
      {"three bytes", {0x10, 0x27, 0x00}, 0},
      {"six bytes", {0x10, 0x27, 0x00, 0x00, 0x00, 0x00}, 0},
      {"longer", longer, 7250},
  };
  for (Form form : {Form::kCached, Form::kDirect}) {
    for (const Case& c : cases) {
      std::string account = std::string(FormName(form)) + "-" + c.name;
      for (char& ch : account) ch = ch == ' ' ? '-' : ch;
      ASSERT_TRUE(WriteFileBytes(CreditPath(account), c.bytes));
      EXPECT_TRUE(UserHasCreditAccount(account));
      EXPECT_EQ(Debit(form, account, nullptr, 0, kCreditCheck), c.balance)
          << c.name << " " << FormName(form);
    }
  }
}

TEST_F(Credit, DebitModes) {
  struct Case {
    int mode;
    int64_t balance, amount;
    int64_t result, stored;
  };
  const Case cases[] = {
      {kCreditCheck, 500, 1000, -500, 500},      {kCreditDebit, 500, 1000, -500, 0},
      {kCreditDebitIfEnough, 500, 1000, -500, 500}, {kCreditCheck, 1500, 1000, 500, 1500},
      {kCreditDebit, 1500, 1000, 500, 500},      {kCreditDebitIfEnough, 1500, 1000, 500, 500},
      {kCreditDebit, 1000, 1000, 0, 0},          {kCreditDebit, 200, -2300, 2500, 2500},
  };
  int serial = 0;
  for (Form form : {Form::kCached, Form::kDirect}) {
    for (const Case& c : cases) {
      const std::string account = "Payer" + std::to_string(++serial);
      const std::string path = CreditPath("payer" + std::to_string(serial));
      ASSERT_TRUE(WriteFileBytes(path, LittleEndian(c.balance, 8)));
      std::string text;
      EXPECT_EQ(Debit(form, account, &text, c.amount, c.mode), c.result)
          << FormName(form) << " mode " << c.mode << " " << c.balance << "-" << c.amount;
      EXPECT_EQ(HexOfFile(path, 0, 9), HexOfBytes(LittleEndian(c.stored, 8)))
          << FormName(form) << " mode " << c.mode << " " << c.balance << "-" << c.amount;
      EXPECT_EQ(text, c.result < 0 ? "Account " + account + ":  credit limit exceeded." : "");
      EXPECT_EQ(PathExists(dir_.path() + "/USERS/payer" + std::to_string(serial) + "/QUOTA.ERR"),
                c.result < 0);
    }
  }
}

TEST_F(Credit, NoLimitWithoutAFileAndForLocalSystem) {
  ASSERT_TRUE(WriteFileBytes(CreditPath("localsystem"), LittleEndian(0, 8)));
  for (Form form : {Form::kCached, Form::kDirect}) {
    for (const char* account : {"nocredit", "LocalSystem", "LOCALSYSTEM"}) {
      std::string text;
      EXPECT_EQ(Debit(form, account, &text, 5000, kCreditDebit), kNoCreditLimit)
          << account << " " << FormName(form);
      EXPECT_TRUE(text.empty());
    }
  }
  EXPECT_FALSE(UserHasCreditAccount("nocredit"));
  EXPECT_FALSE(PathExists(dir_.path() + "/USERS/nocredit"));
  EXPECT_EQ(HexOfFile(CreditPath("localsystem"), 0, 8), "00 00 00 00 00 00 00 00");
}

TEST_F(Credit, CreateDebitFlushAndDeleteWithTheFileOnDisk) {
  const std::string path = CreditPath("prepaid");
  EXPECT_FALSE(UserHasCreditAccount("Prepaid"));
  ASSERT_TRUE(CreateUserCreditFile("Prepaid"));
  EXPECT_EQ(FileSizeOnDisk(path), 0);
  EXPECT_TRUE(UserHasCreditAccount("PREPAID"));
  EXPECT_EQ(DebitUserCredit("Prepaid", nullptr, 1, kCreditCheck), -1);  // balance 0

  // A top-up (negative debit) through the cache reaches the disk at the flush.
  UserState* state = AcquireUserState("Prepaid");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(DebitUserCredit("Prepaid", nullptr, -0x0102030405060708, kCreditDebit),
            0x0102030405060708);
  EXPECT_EQ(FileSizeOnDisk(path), 0);
  FlushUserCreditBalances();
  EXPECT_EQ(HexOfFile(path, 0, 9), "08 07 06 05 04 03 02 01");
  EXPECT_TRUE(state->creditFile.IsOpen());  // written: kept for the next debits
  FlushUserCreditBalances();
  EXPECT_FALSE(state->creditFile.IsOpen());  // idle: closed

  // Creating again keeps the balance.
  ASSERT_TRUE(CreateUserCreditFile("prepaid"));
  EXPECT_EQ(HexOfFile(path, 0, 9), "08 07 06 05 04 03 02 01");

  // Deleting drops the cached handle too: the account has no limit afterwards, and no flush
  // brings the balance back.
  EXPECT_EQ(DebitUserCredit("Prepaid", nullptr, 0x0102030405060000, kCreditDebit), 0x708);
  ASSERT_TRUE(DeleteUserCreditFile("Prepaid"));
  EXPECT_FALSE(UserHasCreditAccount("Prepaid"));
  EXPECT_FALSE(state->creditFile.IsOpen());
  FlushUserCreditBalances();
  EXPECT_FALSE(PathExists(path));
  EXPECT_EQ(DebitUserCredit("Prepaid", nullptr, 1, kCreditDebit), kNoCreditLimit);
  EXPECT_TRUE(DeleteUserCreditFile("Prepaid"));  // already gone

  // Names that give no folder create nothing.
  EXPECT_FALSE(CreateUserCreditFile(".."));
  EXPECT_FALSE(CreateUserCreditFile(""));
}

TEST_F(Credit, FourByteFileIsRewrittenInTheEightByteForm) {
  const std::string path = CreditPath("oldform");
  ASSERT_TRUE(WriteFileBytes(path, LittleEndian(5, 4)));
  EXPECT_EQ(DebitUserCreditDirect("OldForm", nullptr, 1250, kCreditDebit), 3750);
  EXPECT_EQ(HexOfFile(path, 0, 9), "A6 0E 00 00 00 00 00 00");
}

TEST_F(Credit, FileHeldByAnotherWriterCountsAsNoLimitAfterSixtySeconds) {
  const std::string path = CreditPath("contended");
  ASSERT_TRUE(WriteFileBytes(path, LittleEndian(100, 8)));
  SharedFile other;  // the relay, say, debiting the same account
  ASSERT_EQ(ClaimFile(path, &other), FileStatus::kOk);

  for (Form form : {Form::kCached, Form::kDirect}) {
    SCOPED_TRACE(FormName(form));
    std::string text;
    auto debit = std::async(std::launch::async, [form, &text] {
      return Debit(form, "Contended", &text, 1000, kCreditDebit);
    });
    clock_.AdvanceMs(59000);
    EXPECT_EQ(debit.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    for (int second = 0; second < 120; ++second) {
      if (debit.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready) break;
      clock_.AdvanceMs(1000);
    }
    ASSERT_EQ(debit.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(debit.get(), kNoCreditLimit);
    EXPECT_TRUE(text.empty());
  }
  // A check only reads, so it does not wait for the writer.
  EXPECT_EQ(DebitUserCreditDirect("Contended", nullptr, 30, kCreditCheck), 70);
  other.Close();
  EXPECT_EQ(HexOfFile(path, 0, 9), "64 00 00 00 00 00 00 00");
}

}  // namespace
