// test-exports
// The relay user pages driven through /ADMIN/USERS: creating with an alias, the save checks
// (alias taken by another account, number taken, unsafe number), finding by number or alias,
// saving unchanged keeps the password, renaming deletes the old account and its folder,
// deleting with the delete password, the groups of a large store, the statistics lines, the
// list read through the SQL bridge module when it is bound, and a user saved unchanged from
// its edit form keeping its limits.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation/settings/modules/library_binding.h"
#include "foundation/settings/relay/relay_user_folders.h"
#include "foundation/records/relay_accounts.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/admin_pages_folder.h"
#include "tests/support/browser_form.h"
#include "tests/support/build_paths.h"
#include "tests/support/debug_log_folder.h"

namespace {

// The complete answer, compared with EXPECT_EQ, so a refusal may not carry any body. The realm is
// what a browser shows when it asks for the password.
const char kDeleteRefused[] =
    "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration Delete User\"\r\n\r\n";

// `fields` must be form-encoded already: "%2B" for a plus sign, since a bare "+" stands for a
// blank. The answer is the user list after a successful save, or the form with an error block
// after a refused one.
std::string Save(const AdminPagesFolder& folder, const std::string& fields) {
  return folder.Post("/ADMIN/USERS", "SaveUser=Save&" + fields);
}

// The message goes in as it is, so a caller has to pass text that is already HTML-escaped, such as
// "&lt;nobody&gt;".
std::string ErrorBlock(const std::string& message) { return "<P CLASS=\"error\">" + message + "</P>"; }

TEST(RelayUserPages, TheListIsReadThroughTheBoundSqlBridge) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  // The binding made now takes this build's module.
  const std::string program = folder.dir().File("program");
  // The old binding has to go first and the directory has to be set before BindSqlLibrary is
  // called, because that call is the one that looks for the module.
  ResetModuleBindingForTest(BoundModule::kVeldra);
  setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);
  const bool bound = BindSqlLibrary() != nullptr;
  // Put back before the ASSERT below, which may leave the test, and before the pages are asked
  // for.
  setenv("SARVO_PROGRAM_DIR", program.c_str(), 1);
  ASSERT_TRUE(bound);
  Save(folder, "NewPhoneNumber=4477001&Alias=alice&FullName=Alice");
  Save(folder, "NewPhoneNumber=4477002&Alias=bob");
  const std::string list = folder.Get("/ADMIN/USERS");
  // Users are listed by number, and one without a full name shows the number alone, with no dash
  // after it.
  EXPECT_NE(list.find("<OPTION>4477001 - Alice</OPTION>\r\n<OPTION>4477002</OPTION>"), std::string::npos) << list;
  // Fewer than 11,000 users: the bridge lists the users, the one group needs no reading.
  const std::string log = ReadDebugLog(folder.dir());
  EXPECT_NE(log.find("Begin processing @@DefinedUsers@@"), std::string::npos);
  EXPECT_NE(log.find("topUser = 0"), std::string::npos);
  EXPECT_NE(log.find("Done processing @@DefinedUsers@@"), std::string::npos);
  EXPECT_EQ(log.find("Begin processing @@UserGroupText@@"), std::string::npos);
  // The entry is looked up by name and skipped if the module has none. This has to come before the
  // reset below, while the module is still bound.
  if (auto cache = ModuleEntryAs<void (*)(int)>(BoundModule::kVeldra, "sqlORLIXEnableCachedUserDB")) cache(0);
  // The next test binds as a program of its own would.
  ResetModuleBindingForTest(BoundModule::kVeldra);
  unsetenv("SARVO_PROGRAM_DIR");
}

// The steps build on one another in a single store: the account made first is the one that the
// refused saves collide with, that is found, saved again and finally given a new alias.
TEST(RelayUserPages, CreateFindEditAndSaveChecks) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string empty = folder.Post("/ADMIN/USERS", "CreateUser=Create");
  // An empty OldPhoneNumber marks the form as one for a new account; a save that sends it back
  // empty creates, one that names an existing number changes that account.
  EXPECT_NE(empty.find("NAME=\"OldPhoneNumber\" VALUE=\"\""), std::string::npos) << empty;

  const std::string list = Save(folder,
                                "OldPhoneNumber=&NewPhoneNumber=%2B4477001&Alias=alice&Password=pw&ConfirmPassword=pw"
                                "&FullName=Alice+A&MessageLimitPerDay=5&MessageLimitPerMonth=50");
  // The list that follows a save has the saved user selected.
  EXPECT_NE(list.find("<OPTION SELECTED>+4477001 - Alice A</OPTION>"), std::string::npos) << list;
  RelayUserRecord record;
  ASSERT_TRUE(FindRelayUser("+4477001", &record));
  EXPECT_EQ(record.Alias(), "alice");
  EXPECT_EQ(record.Password(), "pw");
  EXPECT_EQ(record.FullName(), "Alice A");
  EXPECT_EQ(record.LimitPerDay(), 5);
  EXPECT_EQ(record.LimitPerMonth(), 50);
  // Aliases are matched without regard to case: stored as "alice", found as "ALICE".
  EXPECT_EQ(FindRelayAliasOwner("ALICE"), "+4477001");

  struct Case {
    const char* fields;
    std::string message;
  };
  // Each case breaks one rule. Passwords are compared with case ("a" against "A"), aliases without
  // it, and the alias message repeats the spelling that was typed. ".." and "a/b" are refused
  // because the number also names the account's folder.
  const Case cases[] = {
      {"NewPhoneNumber=4478&Alias=", "Phone number and alias names are required"},
      {"NewPhoneNumber=&Alias=bob", "Phone number and alias names are required"},
      {"NewPhoneNumber=4478&Alias=bob&Password=a&ConfirmPassword=b", "Password fields do not match"},
      {"NewPhoneNumber=4478&Alias=bob&Password=a&ConfirmPassword=A", "Password fields do not match"},
      {"NewPhoneNumber=%2B4477001&Alias=bob", "Phone number already defined"},
      {"NewPhoneNumber=4478&Alias=Alice", "Alias Alice already in use by +4477001"},
      {"NewPhoneNumber=..&Alias=bob", "Phone number is not allowed"},
      {"NewPhoneNumber=a%2Fb&Alias=bob", "Phone number is not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string answer = Save(folder, std::string("OldPhoneNumber=&") + c.fields);
    EXPECT_NE(answer.find(ErrorBlock(c.message)), std::string::npos) << answer;
    EXPECT_EQ(answer.find("VALUE=\"a\""), std::string::npos);  // typed passwords are never shown
  }
  // None of the refused saves may leave a part of the account behind.
  EXPECT_FALSE(FindRelayUser("4478", &record));

  // Found by alias: the form of the account, no password; saved unchanged it keeps password
  // and alias.
  const std::string found = folder.Post("/ADMIN/USERS", "FindUser=Find&FindUserText=ALICE");
  EXPECT_NE(found.find("NAME=\"OldPhoneNumber\" VALUE=\"+4477001\""), std::string::npos) << found;
  EXPECT_NE(found.find("NAME=\"Alias\" VALUE=\"alice\""), std::string::npos);
  EXPECT_EQ(found.find("VALUE=\"pw\""), std::string::npos);
  // The old and new number are equal and no password fields are sent, so this is a change of the
  // same account: its own number and alias do not count as taken, and the missing password means
  // "keep", not "clear". Only the full name differs.
  const std::string unchanged =
      Save(folder, "OldPhoneNumber=%2B4477001&NewPhoneNumber=%2B4477001&Alias=alice&FullName=Alice+B");
  EXPECT_NE(unchanged.find("<OPTION SELECTED>+4477001 - Alice B</OPTION>"), std::string::npos) << unchanged;
  ASSERT_TRUE(FindRelayUser("+4477001", &record));
  EXPECT_EQ(record.Password(), "pw");
  EXPECT_EQ(FindRelayAliasOwner("alice"), "+4477001");

  const std::string byNumber = folder.Post("/ADMIN/USERS", "FindUser=Find&FindUserText=%2B4477001");
  EXPECT_NE(byNumber.find("NAME=\"FullName\" VALUE=\"Alice B\""), std::string::npos);
  // The text typed in the search field comes back in the message and must be escaped there.
  const std::string missing = folder.Post("/ADMIN/USERS", "FindUser=Find&FindUserText=%3Cnobody%3E");
  EXPECT_NE(missing.find(ErrorBlock("User &lt;nobody&gt; not found")), std::string::npos) << missing;

  // A browser posts the whole text of the selected option, so the number has to be cut out in
  // front of " - ".
  const std::string edit = folder.Post("/ADMIN/USERS", "EditUser=Edit&DefinedUsers=%2B4477001+-+Alice+B");
  EXPECT_NE(edit.find("NAME=\"NewPhoneNumber\" VALUE=\"+4477001\""), std::string::npos) << edit;

  // A new alias frees the old one.
  Save(folder, "OldPhoneNumber=%2B4477001&NewPhoneNumber=%2B4477001&Alias=ally");
  // An empty string is the answer for an alias without an owner.
  EXPECT_EQ(FindRelayAliasOwner("alice"), "");
  EXPECT_EQ(FindRelayAliasOwner("ally"), "+4477001");
}

TEST(RelayUserPages, RenameDeletesTheOldAccountAndFolder) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  Save(folder, "NewPhoneNumber=4477001&Alias=alice&Password=pw&ConfirmPassword=pw");
  // The path is taken while the account exists and kept for the check at the end. It ends with a
  // separator, so file names are appended directly.
  const std::string oldFolder = GetORLIXUserDirectory("4477001");
  ASSERT_FALSE(oldFolder.empty());
  // A file in the folder makes the test stricter: removing an empty directory would not be enough.
  ASSERT_TRUE(WriteTextFile(oldFolder + "4477001-2026.QTA", std::string(1464, '\0')));

  // Different old and new numbers make this save a rename. The alias still belongs to the old
  // account at that moment and must not be reported as in use.
  const std::string list = Save(folder, "OldPhoneNumber=4477001&NewPhoneNumber=4477002&Alias=alice");
  EXPECT_NE(list.find("<OPTION SELECTED>4477002</OPTION>"), std::string::npos) << list;
  RelayUserRecord record;
  EXPECT_FALSE(FindRelayUser("4477001", &record));
  ASSERT_TRUE(FindRelayUser("4477002", &record));
  // The form sent no password, so it has to be carried over from the old record before that is
  // deleted.
  EXPECT_EQ(record.Password(), "pw");
  EXPECT_EQ(FindRelayAliasOwner("alice"), "4477002");
  EXPECT_FALSE(IsDirectory(oldFolder));
}

TEST(RelayUserPages, DeleteNeedsTheDeletePassword) {
  // With this setting, deleting takes a password of its own; the usual login that Post sends by
  // default is refused with 401.
  AdminPagesFolder folder("AdminPasswordDelete=erase\r\n");
  ASSERT_TRUE(folder.ok());
  Save(folder, "NewPhoneNumber=4477001&Alias=alice");
  Save(folder, "NewPhoneNumber=4477003&Alias=carol");
  const std::string aliceFolder = GetORLIXUserDirectory("4477001");
  ASSERT_TRUE(IsDirectory(aliceFolder));

  EXPECT_EQ(folder.Post("/ADMIN/USERS", "DeleteUser=Delete&DefinedUsers=4477001"), kDeleteRefused);
  // This step only shows the confirmation page and deletes nothing. The posted option text is cut
  // at " - ", and the empty DefinedUsers value adds no line.
  const std::string confirm = folder.Post(
      "/ADMIN/USERS", "DeleteUser=Delete&UserGroup=0&DefinedUsers=4477001+-+A&DefinedUsers=&DefinedUsers=4477003",
      "admin", "erase");
  EXPECT_NE(confirm.find("VALUE=\"4477001\">4477001</LI>"), std::string::npos) << confirm;
  EXPECT_NE(confirm.find("VALUE=\"4477003\">4477003</LI>"), std::string::npos);
  // The second step checks the password again, so posting it directly does not get round the
  // first; the user is still there afterwards.
  EXPECT_EQ(folder.Post("/ADMIN/USERS", "ConfirmDeleteUser=Delete&UsersToDelete=4477001"), kDeleteRefused);
  RelayUserRecord record;
  EXPECT_TRUE(FindRelayUser("4477001", &record));

  // Browsers send an image button as its name with ".x" and ".y" for the click position, so the
  // button must be recognised in that form as well.
  folder.Post("/ADMIN/USERS", "ConfirmDeleteUser.x=4&UsersToDelete=4477001&UsersToDelete=..", "admin", "erase");
  EXPECT_FALSE(FindRelayUser("4477001", &record));
  EXPECT_EQ(FindRelayAliasOwner("alice"), "");
  EXPECT_FALSE(IsDirectory(aliceFolder));
  EXPECT_TRUE(IsDirectory(GetORLIXUsersRootDirectory()));  // ".." deleted nothing
  // Only the numbers posted in this step are deleted; having been on the confirmation page earlier
  // does not matter.
  EXPECT_TRUE(FindRelayUser("4477003", &record));
}

// Fills the store with count numbers "N00000".. in one transaction.
void SeedUsers(unsigned count) {
  // Writes to the store file directly, so the users table must exist already; the caller saves one
  // user through the page first.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(OrlixUserStorePath().c_str(), &db), SQLITE_OK);
  // A single transaction spares a commit for each of the roughly 11,000 rows.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  // OR REPLACE allows seeding twice: the second call writes over the numbers of the first and adds
  // only the new ones. The alias is left empty for all of them.
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO users(phone, alias, record) VALUES(?1, '', ?2)", -1,
                               &insert, nullptr),
            SQLITE_OK);
  for (unsigned i = 0; i < count; ++i) {
    char phone[16];
    // Five padded digits make text order equal to numeric order, which the expected group borders
    // rely on.
    snprintf(phone, sizeof(phone), "N%05u", i);
    RelayUserRecord record;
    record.SetPhoneNumber(phone);
    // SQLITE_TRANSIENT makes SQLite take a copy, because `phone` and `record` end with each pass
    // of the loop while the statement and its bindings live on.
    sqlite3_bind_text(insert, 1, phone, -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, record.bytes, sizeof(record.bytes), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST(RelayUserPages, GroupsOfALargeStore) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  Save(folder, "NewPhoneNumber=M0&Alias=first");  // makes the store
  // Together with M0 this makes 10,999 users, one short of the number at which the list is split.
  SeedUsers(10998);
  const std::string one = folder.Get("/ADMIN/USERS");
  EXPECT_NE(one.find("<OPTION SELECTED VALUE=\"0\">All Users</OPTION>"), std::string::npos);
  EXPECT_EQ(one.find("VALUE=\"10000\""), std::string::npos);
  EXPECT_NE(one.find("<OPTION>N10997</OPTION>"), std::string::npos);  // the single group lists all

  SeedUsers(10999);  // 11,000 users
  const std::string two = folder.Get("/ADMIN/USERS");
  // M0 sorts before the N numbers, so every N number sits one place further than its digits say:
  // the first 10,000 users are M0 and N00000 to N09998, and the second group holds the remaining
  // 1,000.
  EXPECT_NE(two.find("<OPTION SELECTED VALUE=\"0\">User M0 - N09998</OPTION>"), std::string::npos) << two.substr(0, 800);
  EXPECT_NE(two.find("<OPTION VALUE=\"10000\">User N09999 - N10998</OPTION>"), std::string::npos);
  EXPECT_EQ(two.find("<OPTION>N09999</OPTION>"), std::string::npos);
  // The group value is the index of its first user, not a running group number.
  const std::string second = folder.Post("/ADMIN/USERS", "UserGroup=10000");
  EXPECT_NE(second.find("<OPTION>N10998</OPTION>"), std::string::npos);
  EXPECT_EQ(second.find("<OPTION>N09998</OPTION>"), std::string::npos);
  // Cancelling an edit leads back to the group that holds the user: N10500 has index 10501 and so
  // falls into the group starting at 10000.
  const std::string selected = folder.Post("/ADMIN/USERS", "EditUserCancel=Cancel&OldPhoneNumber=N10500");
  EXPECT_NE(selected.find("<OPTION SELECTED VALUE=\"10000\">"), std::string::npos);
  EXPECT_NE(selected.find("<OPTION SELECTED>N10500</OPTION>"), std::string::npos);
}

// A user with one message limit of its own, saved from its edit form as a browser posts it
// without a change, keeps the record as it was, whether the relay's default limits are set or
// not.
TEST(RelayUserPages, AUserSavedUnchangedFromItsEditFormKeepsItsLimits) {
  for (const char* defaults : {"DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=100\r\n", ""}) {
    SCOPED_TRACE(defaults);
    AdminPagesFolder folder;
    ASSERT_TRUE(folder.ok());
    ASSERT_TRUE(WriteTextFile(folder.dir().File("ORLIX.INI"), std::string("[ORLIX]\r\n") + defaults));
    // The file was written past the INI functions, so a cached copy has to be dropped before the
    // new content can be relied on.
    IniDropCache(folder.dir().File("ORLIX.INI"));
    ORLIXIniSetFilename(folder.dir().File("ORLIX.INI").c_str());
    // The account is made through the provisioning request with a daily limit only, which leaves
    // the monthly limit at 0; that is the mixed state the edit form has to carry through.
    ASSERT_EQ(AnswerBody(folder.Get("/PROVISION?Type=MMS&AdminAction=Add&PhoneNumber=4477001&Name=alice&Password=pw"
                                    "&FullName=Alice&MessageLimitPerDay=5")),
              "OK\r\n");
    RelayUserRecord before;
    ASSERT_TRUE(FindRelayUser("4477001", &before));
    ASSERT_EQ(before.LimitPerDay(), 5);

    const std::string edit = folder.Post("/ADMIN/USERS", "EditUser=Edit&DefinedUsers=4477001");
    // The fields are read out of the edit page itself and sent back with the Save button added, so
    // whatever the form shows wrongly or leaves out would turn up in the stored record.
    folder.Post("/ADMIN/USERS", EncodeFormBody(BrowserFormFields(edit), "SaveUser", "Save"));

    RelayUserRecord after;
    ASSERT_TRUE(FindRelayUser("4477001", &after));
    EXPECT_EQ(after.LimitPerDay(), 5);
    EXPECT_EQ(after.LimitPerMonth(), 0);
    // Passing the size keeps zero bytes inside the record from ending the strings early, so every
    // byte is compared and not just the two limits.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.bytes), sizeof after.bytes),
              std::string(reinterpret_cast<const char*>(before.bytes), sizeof before.bytes));
    EXPECT_EQ(FindRelayAliasOwner("alice"), "4477001");
  }
}

TEST(RelayUserPages, LimitsFromTheRelayDefaultsAndStatistics) {
  AdminPagesFolder folder;
  ASSERT_TRUE(folder.ok());
  ASSERT_TRUE(WriteTextFile(folder.dir().File("ORLIX.INI"),
                            "[ORLIX]\r\nDefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=100\r\n"));
  IniDropCache(folder.dir().File("ORLIX.INI"));
  ORLIXIniSetFilename(folder.dir().File("ORLIX.INI").c_str());
  // Choosing the defaults stores 0, not the 10 that applies today; the form below ticks "Yes" for
  // such a record and reads the numbers from the INI file.
  Save(folder, "NewPhoneNumber=4477001&Alias=alice&MessageLimitDefault=Yes");
  RelayUserRecord record;
  ASSERT_TRUE(FindRelayUser("4477001", &record));
  EXPECT_EQ(record.LimitPerDay(), 0);
  std::string counts(1464, '\0');
  // Each day has a four-byte counter, lowest byte first, and January 1 starts at byte 0. January 5
  // is index 4 and starts at byte 16; the 1464 bytes have room for 366 days.
  counts[4 * 4] = 3;  // January 5
  ASSERT_TRUE(WriteTextFile(GetORLIXUserDirectory("4477001") + "4477001-2024.QTA", counts));
  const std::string form = folder.Post("/ADMIN/USERS", "EditUser=Edit&DefinedUsers=4477001");
  EXPECT_NE(form.find("VALUE=\"Yes\" CHECKED> Defaults (10 a day, 100 a month)"), std::string::npos) << form;
  // Days without messages get no line, so the month's total follows directly after January 5.
  EXPECT_NE(form.find("<LI>January 5, 2024 -- 3 messages</LI>\r\n<LI>TOTAL - January 2024 -- 3 messages</LI>"),
            std::string::npos);
  // Without quota files of the number the block is dropped.
  Save(folder, "NewPhoneNumber=4477002&Alias=bob");
  const std::string other = folder.Post("/ADMIN/USERS", "EditUser=Edit&DefinedUsers=4477002");
  EXPECT_EQ(other.find("<H2>Messages</H2>"), std::string::npos);
}

}  // namespace
