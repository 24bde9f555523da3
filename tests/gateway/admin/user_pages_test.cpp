// The logged-in account's pages: /USERACTIVITY with its cookie filter over the account's
// daily log, and /LOGFILE with the account's logs, one of them as text, and its statistics.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation/files/spool_directories.h"
#include "foundation/records/sms_account_record.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "tests/support/admin_pages_folder.h"
#include "tests/support/test_support.h"

namespace {

class AdminUserPages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    ASSERT_TRUE(AddUserStoreAccount("ann", true));
    SmsUserFile* users = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&users, 1));
    SmsAccountRecord record;
    ASSERT_TRUE(SMSFindUserRecord(users, "ann", record.data()));
    record.SetPassword("apw");
    SMSAddUser(users, record.data());
    SMSCloseUserFile(users);
    clock_.SetLocal(2024, 12, 31, 18, 30, 0);
    InstallClock(&clock_);
    char folder[kQuillonPathSize] = "";
    ASSERT_TRUE(GetUserLogDirectory(folder, "ann"));
    logs_ = folder;
    std::error_code error;
    std::filesystem::create_directories(logs_, error);
  }
  void TearDown() override { InstallClock(nullptr); }

  std::string Get(const std::string& path, const std::string& headers = "") {
    return folder_.Get(path, "ann", "apw", headers);
  }

  AdminPagesFolder folder_;
  ManualClock clock_;
  std::string logs_;
};

TEST_F(AdminUserPages, ActivityFilteredByCookie) {
  ASSERT_TRUE(WriteTextFile(logs_ + "SMS-20241231.LOG",
                            "2024-12-31 18:01:00,4470,SMSSubmit,abc text\r\n"
                            "2024-12-31 18:02:00,4471,SMSReceive,ABC reply\r\n"
                            "2024-12-31 18:03:00,4472,WAPPush,other\r\n"
                            "2024-12-31 18:04:00,only two fields\r\n"
                            "2024-12-31 18:05:00,4473,Unknown,dropped\r\n"));
  const std::string all = AnswerBody(Get("/USERACTIVITY"));
  EXPECT_NE(all.find("<UL><LI>2024-12-31 18:04:00,only two fields</LI><LI>2024-12-31 18:03:00,4472,WAPPush,other</LI>"
                     "<LI>2024-12-31 18:02:00,4471,SMSReceive,ABC reply</LI><LI>2024-12-31 18:01:00,4470,SMSSubmit,"
                     "abc text</LI></UL>"),
            std::string::npos)
      << all;
  const std::string received = AnswerBody(Get("/USERACTIVITY", "Cookie: useractivityfilter=smsout-\r\n"));
  EXPECT_EQ(received.find("WAPPush"), std::string::npos);
  EXPECT_EQ(received.find("SMSSubmit"), std::string::npos);
  EXPECT_NE(received.find("SMSReceive"), std::string::npos);
  EXPECT_NE(received.find("only two fields"), std::string::npos);
  const std::string abc = AnswerBody(Get("/USERACTIVITY", "Cookie: useractivityfilter=logfilter+abc--\r\n"));
  EXPECT_NE(abc.find("abc text"), std::string::npos);
  EXPECT_NE(abc.find("ABC reply"), std::string::npos);
  EXPECT_EQ(abc.find("other"), std::string::npos);
}

TEST_F(AdminUserPages, LogFilesAndStatistics) {
  ASSERT_TRUE(WriteTextFile(logs_ + "SMS-20241231.LOG", "2024-12-31 18:01:00,4470,SMSSubmit,x\r\n"));
  ASSERT_TRUE(WriteTextFile(folder_.dir().File("outside.LOG"), "secret"));
  std::string counts(1464, '\0');
  counts[365 * 4] = 4;  // 31 December of a leap year: the 366th slot
  char users[kQuillonPathSize] = "";
  ASSERT_TRUE(GetUsersDirectory(users, "ann"));
  ASSERT_TRUE(WriteTextFile(std::string(users) + "2024.QTA", counts));

  const std::string page = Get("/LOGFILE");
  EXPECT_NE(page.find("<LI><A HREF=\"/LOGFILE?LogFile=SMS-20241231.LOG\">SMS-20241231.LOG</A></LI>"), std::string::npos)
      << page;
  EXPECT_NE(page.find("December 31, 2024 -- 4 messages<BR>TOTAL - December 2024 -- 4 messages<BR>"),
            std::string::npos);
  EXPECT_EQ(AnswerBody(Get("/LOGFILE?LogFile=SMS-20241231.LOG")), "2024-12-31 18:01:00,4470,SMSSubmit,x\r\n");
  EXPECT_NE(Get("/LOGFILE?LogFile=..%5C..%5Coutside.LOG").find("<H1>My Logs</H1>"), std::string::npos);
  // The statistics block goes without quota files.
  ASSERT_EQ(unlink((std::string(users) + "2024.QTA").c_str()), 0);
  EXPECT_EQ(Get("/LOGFILE").find("<H2>Messages</H2>"), std::string::npos);
}

}  // namespace
