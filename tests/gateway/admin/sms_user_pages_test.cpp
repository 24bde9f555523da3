// The SMS account pages driven through /ADMIN/SMSUSERS: creating an account through the
// form with credit, the save checks, editing and renaming (folder and routing line move,
// password kept), the groups of a large user file, deleting with the delete password, the
// statistics lines of the quota files, and escaping of stored values on the pages.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation/accounting/quotas.h"
#include "foundation/files/spool_directories.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "gateway/admin/sms_accounts.h"
#include "platform/quillon/quillon.h"
#include "tests/support/admin_pages_folder.h"

namespace {

std::string Routing(const AdminPagesFolder& folder, const std::string& name) {
  return IniGetStringUncached(folder.dir().File("TOLLAN.INI"), "Inbound SMS Routing", name, "(none)");
}

std::string UserFolder(const std::string& name) {
  char out[kQuillonPathSize] = "";
  GetUsersDirectory(out, name.c_str());
  return out;
}

const std::string kCreateAlice =
    "SaveSMSUser=Save&OldUserName=&NewUserName=alice&Password=pw&ConfirmPassword=pw&FullName=Alice+A"
    "&EnableWebLogin=Yes&EnableSmppLogin=Yes&WebOptions=178&AdminEnabled=Yes&RecipientAddresses=4477001%2C4477002"
    "&ThrottleSpeed=5&EnableCreditBalance=Yes&CreditsToAdd=12.5";

TEST(SmsUserPages, CreateThroughTheFormStoresEveryField) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  // The empty form: credit ticked, web login ticked, no password shown.
  const std::string empty = folder.Post("/ADMIN/SMSUSERS", "CreateSMSUser=Create");
  EXPECT_EQ(empty.substr(0, empty.find("\r\n\r\n") + 4),
            "HTTP/1.0 200 OK\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n"
            "Content-Type: text/html\r\n\r\n");
  EXPECT_NE(empty.find("NAME=\"EnableWebLogin\" VALUE=\"Yes\" CHECKED>"), std::string::npos);
  EXPECT_NE(empty.find("NAME=\"EnableCreditBalance\" VALUE=\"Yes\" CHECKED>"), std::string::npos);

  const std::string saved = folder.Post("/ADMIN/SMSUSERS", kCreateAlice);
  EXPECT_NE(saved.find("<P CLASS=\"error\">Credits Updated</P>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("balance 12.5;"), std::string::npos);
  EXPECT_EQ(saved.find("VALUE=\"pw\""), std::string::npos);
  EXPECT_NE(saved.find("<OPTION VALUE=\"178\" SELECTED>"), std::string::npos);

  SmsAccountRecord record;
  ASSERT_TRUE(FindSmsAccount("alice", &record));
  EXPECT_EQ(record.Password(), "pw");
  EXPECT_EQ(record.FullName(), "Alice A");
  EXPECT_EQ(record.WebLogin(), 0);
  EXPECT_TRUE(record.EnableSmppLogin());
  EXPECT_FALSE(record.EnableSmtpLogin());
  EXPECT_EQ(record.WebOptions(), 178);
  EXPECT_EQ(record.data()[sms_account::kAdminEnabled.offset], 'j');
  EXPECT_TRUE(record.ReceiveEnabled());  // recipient addresses turn receiving on
  EXPECT_EQ(record.ThrottleSpeed(), "5");
  EXPECT_EQ(Routing(folder, "alice"), "4477001,4477002");
  EXPECT_TRUE(UserHasCreditAccount("alice"));
  EXPECT_EQ(DebitUserCredit("alice", nullptr, 0, kCreditCheck), 12500);

  // A debit below zero stops at zero and still reports the update.
  const std::string debit = folder.Post("/ADMIN/SMSUSERS",
                                        "SaveSMSUser=Save&OldUserName=alice&NewUserName=alice&EnableWebLogin=Yes"
                                        "&EnableCreditBalance=Yes&CreditsToAdd=-20&RecipientAddresses=4477001");
  EXPECT_NE(debit.find("Credits Updated"), std::string::npos);
  EXPECT_EQ(DebitUserCredit("alice", nullptr, 0, kCreditCheck), 0);
  // Both password fields empty keep the stored password.
  ASSERT_TRUE(FindSmsAccount("alice", &record));
  EXPECT_EQ(record.Password(), "pw");
}

TEST(SmsUserPages, SaveChecks) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_NE(folder.Post("/ADMIN/SMSUSERS", kCreateAlice).find("Credits Updated"), std::string::npos);
  struct Case {
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {"SaveSMSUser=Save&NewUserName=&Password=a&ConfirmPassword=a", "User name is required"},
      {"SaveSMSUser=Save&NewUserName=bob&Password=a&ConfirmPassword=b", "Password fields do not match"},
      // The two copies of a password compare as passwords do: exactly.
      {"SaveSMSUser=Save&NewUserName=bob&Password=a&ConfirmPassword=A", "Password fields do not match"},
      {"SaveSMSUser=Save&NewUserName=ALICE&Password=a&ConfirmPassword=a", "User Name already defined"},
      {"SaveSMSUser.x=3&NewUserName=..&Password=a&ConfirmPassword=a", "User name is not allowed"},
      {"SaveSMSUser=Save&NewUserName=a%2Fb&Password=a&ConfirmPassword=a", "User name is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string answer = folder.Post("/ADMIN/SMSUSERS", c.body);
    EXPECT_NE(answer.find(std::string("<P CLASS=\"error\">") + c.message + "</P>"), std::string::npos) << answer;
  }
  SmsAccountRecord record;
  EXPECT_FALSE(FindSmsAccount("bob", &record));
  EXPECT_FALSE(FindSmsAccount("..", &record));
}

TEST(SmsUserPages, EditAndRenameMoveFolderAndRoutingLine) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_NE(folder.Post("/ADMIN/SMSUSERS", kCreateAlice).find("Credits Updated"), std::string::npos);
  const std::string oldFolder = UserFolder("alice");
  ASSERT_TRUE(WriteTextFile(oldFolder + "note.txt", "kept"));

  const std::string form = folder.Post("/ADMIN/SMSUSERS", "EditSMSUser=Edit&DefinedSMSUsers=alice+-+Alice+A");
  EXPECT_NE(form.find("NAME=\"OldUserName\" VALUE=\"alice\""), std::string::npos) << form;
  EXPECT_NE(form.find("NAME=\"EnableSmppLogin\" VALUE=\"Yes\" CHECKED>"), std::string::npos);
  EXPECT_NE(form.find("NAME=\"EnableSmtpLogin\" VALUE=\"Yes\" >"), std::string::npos);
  EXPECT_NE(form.find("4477001,4477002</TEXTAREA>"), std::string::npos);
  EXPECT_EQ(form.find("VALUE=\"pw\""), std::string::npos);

  const std::string list = folder.Post("/ADMIN/SMSUSERS",
                                       "SaveSMSUser=Save&OldUserName=alice&NewUserName=carol&EnableWebLogin=Yes"
                                       "&EnableCreditBalance=Yes&RecipientAddresses=4477009");
  EXPECT_NE(list.find("<OPTION SELECTED>carol</OPTION>"), std::string::npos) << list;
  SmsAccountRecord record;
  EXPECT_FALSE(FindSmsAccount("alice", &record));
  ASSERT_TRUE(FindSmsAccount("carol", &record));
  EXPECT_EQ(record.Password(), "pw");
  EXPECT_EQ(ReadTextFile(UserFolder("carol") + "note.txt"), "kept");
  EXPECT_EQ(Routing(folder, "alice"), "(none)");
  EXPECT_EQ(Routing(folder, "carol"), "4477009");
  EXPECT_EQ(DebitUserCredit("carol", nullptr, 0, kCreditCheck), 12500);
}

TEST(SmsUserPages, GroupsOfALargeUserFile) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  SmsUserFile* users = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&users, 1));
  for (unsigned i = 0; i < 1099; ++i) {
    SmsAccountRecord record;
    char name[16];
    snprintf(name, sizeof(name), "u%04u", i);
    record.SetUserName(name);
    SMSAddUser(users, record.data());
  }
  SMSCloseUserFile(users);
  const std::string one = folder.Get("/ADMIN/SMSUSERS");
  EXPECT_NE(one.find("<OPTION SELECTED VALUE=\"0\">All Users</OPTION>"), std::string::npos);
  EXPECT_EQ(one.find("VALUE=\"1000\""), std::string::npos);
  // The one group lists every account, also those past the first thousand.
  EXPECT_NE(one.find("<OPTION>u0000</OPTION>"), std::string::npos);
  EXPECT_NE(one.find("<OPTION>u1098</OPTION>"), std::string::npos);

  ASSERT_TRUE(SMSOpenUserFile(&users, 1));
  SmsAccountRecord last;
  last.SetUserName("U1099");
  SMSAddUser(users, last.data());
  SMSCloseUserFile(users);
  const std::string two = folder.Get("/ADMIN/SMSUSERS");
  EXPECT_NE(two.find("<OPTION SELECTED VALUE=\"0\">User u0000 - u0999</OPTION>"), std::string::npos) << two;
  EXPECT_NE(two.find("<OPTION VALUE=\"1000\">User u1000 - U1099</OPTION>"), std::string::npos);
  EXPECT_NE(two.find("<OPTION>u0999</OPTION>"), std::string::npos);
  EXPECT_EQ(two.find("<OPTION>u1000</OPTION>"), std::string::npos);
  // The second group lists users 1,001 to 1,100; a selected name picks its group.
  const std::string second = folder.Post("/ADMIN/SMSUSERS", "SMSUserGroup=1000");
  EXPECT_NE(second.find("<OPTION>u1000</OPTION>"), std::string::npos);
  EXPECT_NE(second.find("<OPTION>U1099</OPTION>"), std::string::npos);
  EXPECT_EQ(second.find("<OPTION>u0999</OPTION>"), std::string::npos);
  const std::string selected = folder.Post("/ADMIN/SMSUSERS", "EditSMSUserCancel=Cancel&OldUserName=u1050");
  EXPECT_NE(selected.find("<OPTION SELECTED VALUE=\"1000\">"), std::string::npos);
  EXPECT_NE(selected.find("<OPTION SELECTED>u1050</OPTION>"), std::string::npos);
}

TEST(SmsUserPages, DeleteNeedsTheDeletePassword) {
  AdminPagesFolder folder("AdminPasswordDelete=erase\r\n");
  ASSERT_TRUE(folder.ok());
  ASSERT_NE(folder.Post("/ADMIN/SMSUSERS", kCreateAlice).find("Credits Updated"), std::string::npos);
  const std::string aliceFolder = UserFolder("alice");
  ASSERT_TRUE(IsDirectory(aliceFolder));

  EXPECT_EQ(folder.Post("/ADMIN/SMSUSERS", "DeleteSMSUser=Delete&DefinedSMSUsers=alice+-+Alice+A"),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration Delete User\"\r\n\r\n");
  const std::string confirm = folder.Post("/ADMIN/SMSUSERS",
                                          "DeleteSMSUser=Delete&DefinedSMSUsers=alice+-+Alice+A&DefinedSMSUsers=&"
                                          "DefinedSMSUsers=zed",
                                          "admin", "erase");
  EXPECT_NE(confirm.find("VALUE=\"alice\">alice</LI>"), std::string::npos) << confirm;
  EXPECT_NE(confirm.find("VALUE=\"zed\">zed</LI>"), std::string::npos);
  EXPECT_EQ(folder.Post("/ADMIN/SMSUSERS", "ConfirmDeleteSMSUser=Delete&SMSUsersToDelete=alice"),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration Delete User\"\r\n\r\n");
  SmsAccountRecord record;
  EXPECT_TRUE(FindSmsAccount("alice", &record));
  folder.Post("/ADMIN/SMSUSERS", "ConfirmDeleteSMSUser=Delete&SMSUsersToDelete=alice&SMSUsersToDelete=..", "admin",
              "erase");
  EXPECT_FALSE(FindSmsAccount("alice", &record));
  EXPECT_FALSE(IsDirectory(aliceFolder));
  char users[kQuillonPathSize] = "";
  ASSERT_TRUE(GetUsersDirectory(users, nullptr));
  EXPECT_TRUE(IsDirectory(users));  // ".." deleted nothing
  // The page leaves the routing line.
  EXPECT_EQ(Routing(folder, "alice"), "4477001,4477002");
}

TEST(SmsUserPages, StatisticsAndEscaping) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_NE(folder.Post("/ADMIN/SMSUSERS",
                        "SaveSMSUser=Save&NewUserName=dave&FullName=%3Cscript%3Ealert(1)%3C%2Fscript%3E"
                        "&EnableWebLogin=Yes")
                .find("200 OK"),
            std::string::npos);
  std::string counts(1464, '\0');
  counts[4 * 4] = 3;          // January 5
  counts[4 * 365] = 2;        // December 31 of a leap year
  std::error_code error;
  std::filesystem::create_directories(UserFolder("dave"), error);
  ASSERT_TRUE(WriteTextFile(UserFolder("dave") + "2024.QTA", counts));
  const std::string list = folder.Get("/ADMIN/SMSUSERS");
  EXPECT_NE(list.find("dave - &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << list;
  EXPECT_EQ(list.find("<script>"), std::string::npos);
  const std::string form = folder.Post("/ADMIN/SMSUSERS", "EditSMSUser=Edit&DefinedSMSUsers=dave");
  EXPECT_NE(form.find("<LI>January 5, 2024 -- 3 messages</LI>\r\n<LI>TOTAL - January 2024 -- 3 messages</LI>"),
            std::string::npos)
      << form;
  EXPECT_NE(form.find("<LI>December 31, 2024 -- 2 messages</LI>"), std::string::npos);
  EXPECT_NE(form.find("balance unlimited;"), std::string::npos);
}

}  // namespace
