// The SMS account pages driven through /ADMIN/SMSUSERS: creating an account through the
// form with credit, the new-account form posted as a browser would (the account has the
// credit the form shows and its first message is admitted), an account saved unchanged from
// its edit form keeps every stored value, the save checks, editing and renaming (folder and
// routing line move, password kept), the groups of a large user file, deleting with the
// delete password, the statistics lines of the quota files, and escaping of stored values
// on the pages.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/accounting/quotas.h"
#include "foundation/accounting/user_state.h"
#include "foundation/files/spool_directories.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "gateway/admin/sms_accounts.h"
#include "platform/quillon/quillon.h"
#include "tests/support/admin_pages_folder.h"
#include "tests/support/browser_form.h"
#include "tests/support/web_request_driver.h"

namespace {

// The last argument is the fallback, so "(none)" tells a test that the section has no line under
// this name. The uncached read takes the file as the last request left it.
std::string Routing(const AdminPagesFolder& folder, const std::string& name) {
  return IniGetStringUncached(folder.dir().File("TOLLAN.INI"), "Inbound SMS Routing", name, "(none)");
}

// The directory comes back with its trailing separator, so callers append a file name directly, as
// in UserFolder("dave") + "2024.QTA".
std::string UserFolder(const std::string& name) {
  char out[kQuillonPathSize] = "";
  GetUsersDirectory(out, name.c_str());
  return out;
}

// A form body as posted, still encoded: "+" is a space and %2C a comma. The empty OldUserName
// makes it a new account, and the missing EnableSmtpLogin is how an unticked box arrives. Four
// tests build on these values; the rename and delete tests expect its credit, password and
// recipient addresses later on, so a change here reaches them too.
const std::string kCreateAlice =
    "SaveSMSUser=Save&OldUserName=&NewUserName=alice&Password=pw&ConfirmPassword=pw&FullName=Alice+A"
    "&EnableWebLogin=Yes&EnableSmppLogin=Yes&WebOptions=178&AdminEnabled=Yes&RecipientAddresses=4477001%2C4477002"
    "&ThrottleSpeed=5&EnableCreditBalance=Yes&CreditsToAdd=12.5";

// Follows one account from the empty form through the save to the stored record, then saves it a
// second time with a debit.
TEST(SmsUserPages, CreateThroughTheFormStoresEveryField) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  // The empty form: credit ticked, web login ticked, no password shown.
  const std::string empty = folder.Post("/ADMIN/SMSUSERS", "CreateSMSUser=Create");
  // Adding 4 keeps the blank line in the compared text. Without a blank line, npos + 4 wraps round
  // to 3 and the comparison fails on a three-character string instead of throwing.
  EXPECT_EQ(empty.substr(0, empty.find("\r\n\r\n") + 4),
            "HTTP/1.0 200 OK\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n"
            "Content-Type: text/html\r\n\r\n");
  // CHECKED is part of the searched text because an unticked box is written with the same name and
  // value, only without that word.
  EXPECT_NE(empty.find("NAME=\"EnableWebLogin\" VALUE=\"Yes\" CHECKED>"), std::string::npos);
  EXPECT_NE(empty.find("NAME=\"EnableCreditBalance\" VALUE=\"Yes\" CHECKED>"), std::string::npos);

  const std::string saved = folder.Post("/ADMIN/SMSUSERS", kCreateAlice);
  EXPECT_NE(saved.find("<P CLASS=\"error\">Credits Updated</P>"), std::string::npos) << saved;
  // The new account's opening balance, as the empty form showed it, plus the credits typed.
  EXPECT_NE(saved.find("balance 1012.5;"), std::string::npos);
  // The save answers with the form again, and the password just posted must not be echoed into it.
  EXPECT_EQ(saved.find("VALUE=\"pw\""), std::string::npos);
  EXPECT_NE(saved.find("<OPTION VALUE=\"178\" SELECTED>"), std::string::npos);

  SmsAccountRecord record;
  ASSERT_TRUE(FindSmsAccount("alice", &record));
  EXPECT_EQ(record.Password(), "pw");
  EXPECT_EQ(record.FullName(), "Alice A");
  // This field runs opposite to the SMPP flag below: EnableWebLogin=Yes is stored as 0.
  EXPECT_EQ(record.WebLogin(), 0);
  EXPECT_TRUE(record.EnableSmppLogin());
  EXPECT_FALSE(record.EnableSmtpLogin());
  EXPECT_EQ(record.WebOptions(), 178);
  // Reads the raw byte at the field's offset, so the test pins the letter written to the record
  // and not just what an accessor makes of it.
  EXPECT_EQ(record.data()[sms_account::kAdminEnabled.offset], 'j');
  EXPECT_TRUE(record.ReceiveEnabled());  // recipient addresses turn receiving on
  EXPECT_EQ(record.ThrottleSpeed(), "5");
  EXPECT_EQ(Routing(folder, "alice"), "4477001,4477002");
  EXPECT_TRUE(UserHasCreditAccount("alice"));
  // A check with amount 0 reads the balance without changing it. Amounts are whole thousandths of
  // a credit: the opening 1000 plus 12.5 is 1012.5, held as 1012500.
  EXPECT_EQ(DebitUserCredit("alice", nullptr, 0, kCreditCheck), 1012500);

  // A debit below zero stops at zero and still reports the update.
  const std::string debit = folder.Post("/ADMIN/SMSUSERS",
                                        "SaveSMSUser=Save&OldUserName=alice&NewUserName=alice&EnableWebLogin=Yes"
                                        "&EnableCreditBalance=Yes&CreditsToAdd=-2000&RecipientAddresses=4477001");
  EXPECT_NE(debit.find("Credits Updated"), std::string::npos);
  // 1012.5 less 2000 would be -987.5; the stored balance is 0 instead.
  EXPECT_EQ(DebitUserCredit("alice", nullptr, 0, kCreditCheck), 0);
  // Both password fields empty keep the stored password.
  ASSERT_TRUE(FindSmsAccount("alice", &record));
  // The debit post leaves both password fields out altogether, which counts the same as sending
  // them empty.
  EXPECT_EQ(record.Password(), "pw");
}

// The balance a form page shows ("Prepaid, balance 1000; add").
std::string ShownBalance(const std::string& page) {
  // Returning "(none)" for a page without the text makes a comparison fail with a readable value,
  // where an empty string would hide the reason.
  const size_t at = page.find("Prepaid, balance ");
  if (at == std::string::npos) return "(none)";
  const size_t start = at + std::strlen("Prepaid, balance ");
  // The amount ends at the next semicolon, so "Prepaid, balance 1000; add" gives "1000".
  return page.substr(start, page.find(';', start) - start);
}

// Posts back the fields parsed from the page itself, so the test notices when the form shows a
// credit that its own fields do not bring about. A body written by hand could not show that.
TEST(SmsUserPages, ANewAccountHasTheCreditItsFormShows) {
  struct Case {
    const char* what;
    // Runs last before the post, so a case can override or remove whatever the form supplied.
    std::function<void(FormFields*)> operatorChanges;  // beyond the name and the passwords
    std::function<std::string(const std::string& shown)> balance;  // read back; "unlimited": no credit file
  };
  // The expected balance is worked out from the one shown, not fixed. With 1000 shown and 2.5
  // typed, 1000000 + 2500 thousandths is 1002500, formatted as 1002.5. Removing
  // EnableCreditBalance imitates an unticked box, which a browser does not send.
  const Case cases[] = {
      {"the form's defaults", [](FormFields*) {}, [](const std::string& shown) { return shown; }},
      {"credits typed into the form", [](FormFields* f) { SetFormField(f, "CreditsToAdd", "2.5"); },
       [](const std::string& shown) { return FormatCreditAmount(ParseCreditAmount(shown) + 2500); }},
      {"prepaid unticked", [](FormFields* f) { RemoveFormField(f, "EnableCreditBalance"); },
       [](const std::string&) { return std::string("unlimited"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Account state is kept in the process, outside the folder. Each round makes a new "bob" in a
    // new folder, so what the previous round left must be dropped first.
    ResetUserStatesForTest();
    AdminPagesFolder folder;
    ASSERT_TRUE(folder.ok());
    const std::string empty = folder.Post("/ADMIN/SMSUSERS", "CreateSMSUser=Create");
    const std::string shown = ShownBalance(empty);
    FormFields fields = BrowserFormFields(empty);
    // The third case removes this field; were the box not ticked to begin with, that case would
    // prove nothing.
    ASSERT_EQ(FormField(fields, "EnableCreditBalance"), "Yes") << empty;  // the box is ticked
    SetFormField(&fields, "NewUserName", "bob");
    SetFormField(&fields, "Password", "pw");
    SetFormField(&fields, "ConfirmPassword", "pw");
    c.operatorChanges(&fields);
    folder.Post("/ADMIN/SMSUSERS", EncodeFormBody(fields, "SaveSMSUser", "Save"));

    SmsAccountRecord record;
    ASSERT_TRUE(FindSmsAccount("bob", &record));
    // The balance is read only where a credit account exists. For the others the test uses the
    // page's own word, "unlimited", so the same string can be compared with the edit form below.
    const std::string balance = UserHasCreditAccount("bob")
                                    ? FormatCreditAmount(DebitUserCredit("bob", nullptr, 0, kCreditCheck))
                                    : "unlimited";
    EXPECT_EQ(balance, c.balance(shown));
    // The edit form shows what was saved, and the account's first message is admitted.
    const std::string edit = folder.Post("/ADMIN/SMSUSERS", "EditSMSUser=Edit&DefinedSMSUsers=bob");
    EXPECT_EQ(ShownBalance(edit), balance);
    // The plus sign of the number is sent as %2B, since a bare "+" in a query decodes to a space.
    const std::string sent = folder.Get("/?PhoneNumber=%2B4790000001&Text=Hello", "bob", "pw");
    EXPECT_NE(sent.find("MessageID="), std::string::npos) << sent;
    if (UserHasCreditAccount("bob")) {
      // The message costs one credit, 1000 thousandths: a balance of 1000 becomes 999, and 1002.5
      // becomes 1001.5.
      EXPECT_EQ(DebitUserCredit("bob", nullptr, 0, kCreditCheck), ParseCreditAmount(balance) - 1000);
    }
    // Reset again at the end so that the last round's "bob" does not reach the next test in this
    // process.
    ResetUserStatesForTest();
  }
}

// An account made by provisioning with values at the widths of the record, one message limit
// of its own, credit and a routing line, then saved from its edit form as a browser posts it
// without a change: the record, the credit and the routing line stay as they were, whether
// the default limits are set or not.
TEST(SmsUserPages, AnAccountSavedUnchangedFromItsEditFormKeepsEverything) {
  // The first round has default limits that a form might fill in for an account without its own;
  // the second has none, so a zero limit must survive both.
  for (const char* defaults : {"DefaultMsgLimitPerDay=100\r\nDefaultMsgLimitPerMonth=1000\r\n", ""}) {
    SCOPED_TRACE(defaults);
    ResetUserStatesForTest();
    AdminPagesFolder folder(defaults);
    ASSERT_TRUE(folder.ok());
    // Provisioning is used for the setup so that the form code under test has no part in making
    // the record it is compared with.
    ASSERT_EQ(AnswerBody(folder.Get("/PROVISION?Type=SMS&AdminAction=Add&Name=bob&Password=pw&FullName=Bob+B"
                                    "&EnableWebLogin=Yes&EnableSmppLogin=Yes&WebOptions=TextOnly&AdminEnabled=Yes"
                                    "&ForcedSenderAddress=%2B4479000000000000009&RestrictIPAddress="
                                    "127.0.0.1%2C10.0.0.0%2F8%2C192.168.10.0%2F24%2C172.16.0.0%2F12"
                                    "&ThrottleSpeed=123456789&MessageLimitPerDay=5&MessageLimitPerMonth=50"
                                    "&RecipientAddresses=4477001&EnableCreditBalance=Yes&CreditsToAdd=7.5")),
              "OK\r\n");
    // One limit of its own: the day's; the month's is the default.
    ASSERT_EQ(AnswerBody(folder.Get("/PROVISION?Type=SMS&AdminAction=Modify&Name=bob&MessageLimitPerMonth=0")),
              "OK\r\nCredits=7.5\r\n");
    SmsAccountRecord before;
    ASSERT_TRUE(FindSmsAccount("bob", &before));
    // These two guard the test data: each value must fill its field up to the last byte but one.
    // The address list, for example, is 50 characters long. If a width changes, the test stops
    // here and does not quietly check shorter values.
    ASSERT_EQ(before.ForcedSenderAddress().size(), sms_account::kForcedSenderAddress.width - 1);
    ASSERT_EQ(before.RestrictIPAddress().size(), sms_account::kRestrictIPAddress.width - 1);
    ASSERT_EQ(before.MessageLimitPerDay(), 5);

    const std::string edit = folder.Post("/ADMIN/SMSUSERS", "EditSMSUser=Edit&DefinedSMSUsers=bob");
    // Nothing is edited between parsing and posting; only the Save button is added, as a click
    // would do.
    folder.Post("/ADMIN/SMSUSERS", EncodeFormBody(BrowserFormFields(edit), "SaveSMSUser", "Save"));

    SmsAccountRecord after;
    ASSERT_TRUE(FindSmsAccount("bob", &after));
    // Compares the record byte for byte. The explicit length matters because the record holds zero
    // bytes, at which a string built from the pointer alone would end.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.data()), sms_account::kRecordSize),
              std::string(reinterpret_cast<const char*>(before.data()), sms_account::kRecordSize));
    // The accessors repeat part of the byte comparison so that a failure names the field.
    EXPECT_EQ(after.ForcedSenderAddress(), before.ForcedSenderAddress());
    EXPECT_EQ(after.RestrictIPAddress(), before.RestrictIPAddress());
    EXPECT_EQ(after.MessageLimitPerDay(), 5);
    // Zero means the account has no monthly limit of its own. Storing the default of 1000 here
    // would freeze it into the account, and later changes of the default would pass it by.
    EXPECT_EQ(after.MessageLimitPerMonth(), 0);
    // Credit and routing are kept outside the record, so the byte comparison does not cover them.
    // 7.5 credits must still read 7500, with nothing added by the save.
    EXPECT_EQ(DebitUserCredit("bob", nullptr, 0, kCreditCheck), 7500);
    EXPECT_EQ(Routing(folder, "bob"), "4477001");
    ResetUserStatesForTest();
  }
}

// Each refused save must give its own message and leave no account behind.
TEST(SmsUserPages, SaveChecks) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  // Alice has to exist first, or the duplicate-name case below would create an account instead of
  // being refused.
  ASSERT_NE(folder.Post("/ADMIN/SMSUSERS", kCreateAlice).find("Credits Updated"), std::string::npos);
  struct Case {
    const char* body;
    const char* message;
  };
  // ALICE collides with alice, so user names compare without regard to case, unlike the passwords
  // above it. An account name is also a folder name, which is why ".." and a slash are refused;
  // the slash is sent as %2F, so the check has to work on the decoded name. SaveSMSUser.x is the
  // form in which an image button posts its click.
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
  // Three refused saves asked for "bob"; a check made only after storing would leave him here.
  EXPECT_FALSE(FindSmsAccount("bob", &record));
  EXPECT_FALSE(FindSmsAccount("..", &record));
}

// A rename touches four places: the record, the folder, the routing line and the credit. The test
// looks at each under the new name.
TEST(SmsUserPages, EditAndRenameMoveFolderAndRoutingLine) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_NE(folder.Post("/ADMIN/SMSUSERS", kCreateAlice).find("Credits Updated"), std::string::npos);
  const std::string oldFolder = UserFolder("alice");
  // A marker file tells a moved folder from a newly created one, which would lack it.
  ASSERT_TRUE(WriteTextFile(oldFolder + "note.txt", "kept"));

  // The list posts its whole label, "alice - Alice A"; the page has to cut it back to the account
  // name before looking it up.
  const std::string form = folder.Post("/ADMIN/SMSUSERS", "EditSMSUser=Edit&DefinedSMSUsers=alice+-+Alice+A");
  // The form carries the old name along; on saving, its difference from NewUserName is what makes
  // the save a rename.
  EXPECT_NE(form.find("NAME=\"OldUserName\" VALUE=\"alice\""), std::string::npos) << form;
  EXPECT_NE(form.find("NAME=\"EnableSmppLogin\" VALUE=\"Yes\" CHECKED>"), std::string::npos);
  // An unticked box keeps the space before the closing bracket, so this text matches only when
  // CHECKED is absent.
  EXPECT_NE(form.find("NAME=\"EnableSmtpLogin\" VALUE=\"Yes\" >"), std::string::npos);
  EXPECT_NE(form.find("4477001,4477002</TEXTAREA>"), std::string::npos);
  EXPECT_EQ(form.find("VALUE=\"pw\""), std::string::npos);

  const std::string list = folder.Post("/ADMIN/SMSUSERS",
                                       "SaveSMSUser=Save&OldUserName=alice&NewUserName=carol&EnableWebLogin=Yes"
                                       "&EnableCreditBalance=Yes&RecipientAddresses=4477009");
  // Without CreditsToAdd the save answers with the list, the renamed account selected, where a
  // credit change answers with the form.
  EXPECT_NE(list.find("<OPTION SELECTED>carol</OPTION>"), std::string::npos) << list;
  SmsAccountRecord record;
  EXPECT_FALSE(FindSmsAccount("alice", &record));
  ASSERT_TRUE(FindSmsAccount("carol", &record));
  EXPECT_EQ(record.Password(), "pw");
  EXPECT_EQ(ReadTextFile(UserFolder("carol") + "note.txt"), "kept");
  EXPECT_EQ(Routing(folder, "alice"), "(none)");
  EXPECT_EQ(Routing(folder, "carol"), "4477009");
  // The balance moves with the account and the opening 1000 is not granted again, which would give
  // 2012500.
  EXPECT_EQ(DebitUserCredit("carol", nullptr, 0, kCreditCheck), 1012500);
}

// Groups hold 1000 users, but 1099 still make a single one. The 1100th splits the list, so the
// test stands on both sides of that step.
TEST(SmsUserPages, GroupsOfALargeUserFile) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  SmsUserFile* users = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&users, 1));
  // Four padded digits make the order by name equal the order by number, from u0000 to u1098, so
  // the group limits can be predicted.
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
  // The capital U checks order and label together: in plain byte order U1099 would come before
  // u0000 and head the first group, yet it must end the second, spelled as stored.
  last.SetUserName("U1099");
  SMSAddUser(users, last.data());
  SMSCloseUserFile(users);
  const std::string two = folder.Get("/ADMIN/SMSUSERS");
  // A group's value is the index of its first user: 0 covers indexes 0 to 999, and 1000 covers the
  // remaining hundred.
  EXPECT_NE(two.find("<OPTION SELECTED VALUE=\"0\">User u0000 - u0999</OPTION>"), std::string::npos) << two;
  EXPECT_NE(two.find("<OPTION VALUE=\"1000\">User u1000 - U1099</OPTION>"), std::string::npos);
  EXPECT_NE(two.find("<OPTION>u0999</OPTION>"), std::string::npos);
  EXPECT_EQ(two.find("<OPTION>u1000</OPTION>"), std::string::npos);
  // The second group lists users 1,001 to 1,100; a selected name picks its group.
  const std::string second = folder.Post("/ADMIN/SMSUSERS", "SMSUserGroup=1000");
  EXPECT_NE(second.find("<OPTION>u1000</OPTION>"), std::string::npos);
  EXPECT_NE(second.find("<OPTION>U1099</OPTION>"), std::string::npos);
  EXPECT_EQ(second.find("<OPTION>u0999</OPTION>"), std::string::npos);
  // Cancelling an edit returns to the list with only the old name to go by. u1050 has index 1050
  // and so falls in the group that starts at 1000.
  const std::string selected = folder.Post("/ADMIN/SMSUSERS", "EditSMSUserCancel=Cancel&OldUserName=u1050");
  EXPECT_NE(selected.find("<OPTION SELECTED VALUE=\"1000\">"), std::string::npos);
  EXPECT_NE(selected.find("<OPTION SELECTED>u1050</OPTION>"), std::string::npos);
}

// Deleting takes two posts, a selection and a confirmation, and each is tried without the delete
// password and then with it.
TEST(SmsUserPages, DeleteNeedsTheDeletePassword) {
  AdminPagesFolder folder("AdminPasswordDelete=erase\r\n");
  ASSERT_TRUE(folder.ok());
  ASSERT_NE(folder.Post("/ADMIN/SMSUSERS", kCreateAlice).find("Credits Updated"), std::string::npos);
  const std::string aliceFolder = UserFolder("alice");
  ASSERT_TRUE(IsDirectory(aliceFolder));

  // The ordinary administrator login is not enough here. The separate realm makes a browser ask
  // for other credentials.
  EXPECT_EQ(folder.Post("/ADMIN/SMSUSERS", "DeleteSMSUser=Delete&DefinedSMSUsers=alice+-+Alice+A"),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration Delete User\"\r\n\r\n");
  // A multiple selection repeats the field once for each entry, here with an empty one between.
  // "zed" is no account but is listed all the same, so this step does not look the names up.
  const std::string confirm = folder.Post("/ADMIN/SMSUSERS",
                                          "DeleteSMSUser=Delete&DefinedSMSUsers=alice+-+Alice+A&DefinedSMSUsers=&"
                                          "DefinedSMSUsers=zed",
                                          "admin", "erase");
  EXPECT_NE(confirm.find("VALUE=\"alice\">alice</LI>"), std::string::npos) << confirm;
  EXPECT_NE(confirm.find("VALUE=\"zed\">zed</LI>"), std::string::npos);
  // The confirmation asks for the password as well; otherwise posting it directly would skip the
  // check made on the first step.
  EXPECT_EQ(folder.Post("/ADMIN/SMSUSERS", "ConfirmDeleteSMSUser=Delete&SMSUsersToDelete=alice"),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration Delete User\"\r\n\r\n");
  SmsAccountRecord record;
  EXPECT_TRUE(FindSmsAccount("alice", &record));
  folder.Post("/ADMIN/SMSUSERS", "ConfirmDeleteSMSUser=Delete&SMSUsersToDelete=alice&SMSUsersToDelete=..", "admin",
              "erase");
  EXPECT_FALSE(FindSmsAccount("alice", &record));
  // The path was taken before the delete, and the folder has to go together with the record.
  EXPECT_FALSE(IsDirectory(aliceFolder));
  char users[kQuillonPathSize] = "";
  // A null name gives the directory that holds all the user folders. Followed from there, ".."
  // would be its parent, and deleting that would take this directory along.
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
  // One four-byte counter for each of 366 days, 1464 bytes in all. The count sits in the lowest
  // byte, which comes first: day index 4 starts at byte 16, and index 365 at byte 1460, the last
  // slot.
  std::string counts(1464, '\0');
  counts[4 * 4] = 3;          // January 5
  counts[4 * 365] = 2;        // December 31 of a leap year
  std::error_code error;
  std::filesystem::create_directories(UserFolder("dave"), error);
  // The year comes from the file name. 2024 has 366 days, so the last slot is a real day, 31
  // December.
  ASSERT_TRUE(WriteTextFile(UserFolder("dave") + "2024.QTA", counts));
  const std::string list = folder.Get("/ADMIN/SMSUSERS");
  EXPECT_NE(list.find("dave - &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << list;
  // Searches the whole page, so an unescaped copy anywhere else on it would fail too.
  EXPECT_EQ(list.find("<script>"), std::string::npos);
  const std::string form = folder.Post("/ADMIN/SMSUSERS", "EditSMSUser=Edit&DefinedSMSUsers=dave");
  // The month's total follows its last day with messages directly; days with a zero count get no
  // line.
  EXPECT_NE(form.find("<LI>January 5, 2024 -- 3 messages</LI>\r\n<LI>TOTAL - January 2024 -- 3 messages</LI>"),
            std::string::npos)
      << form;
  EXPECT_NE(form.find("<LI>December 31, 2024 -- 2 messages</LI>"), std::string::npos);
  // The save did not send EnableCreditBalance, so dave has no credit account and the form shows no
  // number.
  EXPECT_NE(form.find("balance unlimited;"), std::string::npos);
}

}  // namespace
