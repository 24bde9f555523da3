/*
 * Checks which accounts get the segments of a split message joined, and that the relay's service
 * threads end on a stop request. Each test builds its own data folder, adds accounts with mail
 * login on or off and puts the same two segment files into their queues. The join pass is then
 * called directly, or through its thread function, and the queue folders show what it did. The
 * stop flag belongs to the process, so the test that raises it must lower it again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/state/gateway_state.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/service_threads.h"
#include "tests/support/test_support.h"

namespace {

// Returns void because ASSERT_TRUE can only leave a void function; a failure here ends the helper,
// not the calling test.
void AddAccount(const std::string& name, bool mailLogin) {
  ASSERT_TRUE(AddUserStoreAccount(name, true));
  SmsUserFile* users = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&users, 1));
  SmsAccountRecord record;
  // The stored record is read first, so that only the login setting differs when it is handed
  // back.
  ASSERT_TRUE(SMSFindUserRecord(users, name.c_str(), record.data()));
  record.SetEnableSmtpLogin(mailLogin);
  SMSAddUser(users, record.data());
  SMSCloseUserFile(users);
}

// Two segments of a binary message to port 9200, in the account's queue folder.
std::string AddSegments(const std::string& account) {
  // EXPECT is used here because the function returns a value. Callers append file names straight
  // to the returned path.
  char queue[kQuillonPathSize];
  EXPECT_TRUE(GetUserQueueDirectory(queue, account.c_str()));
  EXPECT_TRUE(CreateDirectoryPath(queue));
  for (int n = 1; n <= 2; ++n) {
    // The two headers differ only in their last digit, so the last byte is 01 for S1 and 02 for
    // S2.
    const std::string udh = "0B05040B8423F0000311020" + std::to_string(n);
    EXPECT_TRUE(WriteTextFile(std::string(queue) + "S" + std::to_string(n) + ".REQ",
                              "[SMS]\r\nSender=+4799\r\nUDH=" + udh + "\r\ndcs=F5\r\nData=010601BE\r\n"));
  }
  return queue;
}

TEST(RelayServiceThreads, OnlyMailLoginAccountsHaveTheirSegmentsJoined) {
  TempDir data;
  ASSERT_TRUE(UseDataFolder(data));
  AddAccount("mailer", true);
  AddAccount("plain", false);
  const std::string mailerQueue = AddSegments("mailer");
  const std::string plainQueue = AddSegments("plain");

  // One account's two segments give 1, so the result does not count segment files.
  EXPECT_EQ(RecombineMailAccountSegments(), 1);
  std::vector<FolderEntry> entries;
  // The joined file is looked up by pattern, so the test does not depend on its name.
  FindFiles(mailerQueue + "*.req", &entries);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(ReadTextFile(mailerQueue + entries[0].name).find("Data=010601BE010601BE\r\n"), std::string::npos);
  EXPECT_TRUE(FileExists((plainQueue + "S1.REQ").c_str()));
  EXPECT_TRUE(FileExists((plainQueue + "S2.REQ").c_str()));
}

}  // namespace

namespace {

// With the stop flag up both threads return at once, the join pass not started.
TEST(RelayServiceThreads, ThreadsEndOnTheStopRequest) {
  TempDir data;
  ASSERT_TRUE(UseDataFolder(data));
  // Mail login is on, so a join pass would have segments to work on.
  AddAccount("mailer", true);
  const std::string queue = AddSegments("mailer");
  // The thread functions run on the test's own thread, so the flag must be up before they are
  // called.
  SetShutdownFlag();
  ThreadRecombineSARMessages(nullptr);
  ThreadSqlYield(nullptr);
  g_Gateway.stopFlag = 0;  // the flag is the process's: down again for the next test
  EXPECT_TRUE(FileExists((queue + "S1.REQ").c_str()));
}

}  // namespace
