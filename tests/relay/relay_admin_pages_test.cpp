// The relay's administration pages with the templates the relay ships: the login and the
// page dispatch, the user list in groups with its selection, the user form's values and
// message statistics, and the form actions as the user database and folders show them after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/records/relay_accounts.h"
#include "foundation/settings/relay/relay_user_folders.h"
#include "foundation/text/password_scrambler.h"
#include "relay/web/relay_admin_pages.h"
#include "tests/relay/relay_operator_logins.h"
#include "tests/support/build_paths.h"
#include "tests/support/relay_request_driver.h"

namespace {

class AdminPages : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_PROGRAM_DIR", (SourceDir() + "/relay/web").c_str(), 1);
    InstallRelayOperatorPages();
    Settings("");
  }
  void TearDown() override { unsetenv("SARVO_PROGRAM_DIR"); }
  void Settings(const std::string& more) {
    folder_.Orlix("AdminUser=admin\r\nAdminPassword=" + ScramblePassword(PasswordScrambleKey(), "pw") + "\r\n" + more);
  }
  std::string Get(const std::string& path, const char* login = kAdminLogin) {
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: relay\r\n";
    if (login != nullptr) request += std::string("Authorization: Basic ") + login + "\r\n";
    return DriveRelayRequest(request + "\r\n");
  }
  std::string Post(const std::string& path, const std::string& body, const char* login = kAdminLogin) {
    return DriveRelayRequest("POST " + path + " HTTP/1.0\r\nHost: relay\r\nAuthorization: Basic " + login +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  static void AddUser(const std::string& phone, const std::string& alias = "", const std::string& password = "",
                      int32_t perDay = 0, int32_t perMonth = 0, const std::string& fullName = "") {
    RelayUserRecord record;
    record.SetPhoneNumber(phone);
    record.SetAlias(alias);
    record.SetPassword(password);
    record.SetFullName(fullName);
    record.SetLimits(perDay, perMonth);
    ASSERT_NE(ORLIXAddUser(record.bytes), 0);
    if (!alias.empty()) {
      ASSERT_NE(ORLIXAddAlias(alias.c_str(), phone.c_str()), 0);
    }
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  RelayTestFolder folder_;
};

TEST_F(AdminPages, LoginDispatchAndStaticFiles) {
  const std::string index = Get("/ADMIN");
  EXPECT_EQ(index.rfind("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<!DOCTYPE html>", 0), 0u) << index;
  EXPECT_NE(index.find("ACTION=\"/ADMIN\""), std::string::npos);
  EXPECT_EQ(index.find("@@"), std::string::npos);
  EXPECT_NE(Get("/admin/users").find("<H1>Relay Users</H1>"), std::string::npos);
  EXPECT_EQ(Get("/ADMIN/admin.css").rfind("HTTP/1.0 200 OK\r\nContent-Type: text/css\r\n", 0), 0u);
  EXPECT_EQ(Get("/ADMIN/index.htm").rfind("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n", 0), 0u);

  const std::string notFound = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(Get("/ADMIN/USERS?x"), notFound);
  EXPECT_EQ(Get("/ADMIN/../ORLIXADMIN/INDEX.HTM"), notFound);
  EXPECT_EQ(Get("/ADMIN/..%2frelay_pages.h"), notFound);

  const std::string loginRequired =
      "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"ORLIX Administration\"\r\n\r\n";
  EXPECT_EQ(Get("/ADMIN", nullptr), loginRequired);
  EXPECT_EQ(Get("/ADMIN/admin.css", "YWRtaW46cHd4"), loginRequired);  // admin:pwx
  EXPECT_EQ(DriveRelayRequest("GET /ADMIN HTTP/1.0\r\nHost: relay\r\nAuthorization: Basic " + std::string(kAdminLogin) +
                              "\r\nOrigin: http://elsewhere.example\r\n\r\n")
                .rfind("HTTP/1.0 403 Forbidden\r\n", 0),
            0u);
  folder_.Orlix("AdminUser=\r\nAdminPassword=" + ScramblePassword(PasswordScrambleKey(), "pw") + "\r\n");
  EXPECT_EQ(Get("/ADMIN"), loginRequired);

  Settings("");
  EXPECT_NE(Post("/ADMIN", "AdminOption=Users&AdminSelectOption=Go").find("<H1>Relay Users</H1>"), std::string::npos);
  EXPECT_NE(Post("/ADMIN", "AdminOption=ChgPass&AdminSelectOption.x=3").find("<H1>MMS Relay Administration</H1>"),
            std::string::npos);
}

TEST_F(AdminPages, UserListGroupsAndSelection) {
  char phone[32];
  for (unsigned i = 0; i < 1099; ++i) {
    snprintf(phone, sizeof(phone), "+4477009%05u", i);
    AddUser(phone, "", "", 0, 0, i == 5 ? "Five" : "");
  }
  std::string page = Get("/ADMIN/USERS");
  EXPECT_EQ(Count(page, "<OPTION SELECTED VALUE=\"0\">All Users</OPTION>"), 1u);
  EXPECT_EQ(Count(page, "<OPTION>+4477009"), 1099u) << "every user of the single group can be chosen";
  EXPECT_NE(page.find("<OPTION>+447700900005 - Five</OPTION>"), std::string::npos);

  AddUser("+447700901099");
  page = Get("/ADMIN/USERS");
  EXPECT_NE(page.find("<OPTION SELECTED VALUE=\"0\">User +447700900000 - +447700900999</OPTION>\r\n"
                      "<OPTION VALUE=\"1000\">User +447700901000 - +447700901099</OPTION>"),
            std::string::npos)
      << page;
  EXPECT_EQ(Count(page, "<OPTION>+4477009"), 1000u);

  // The second group, posted.
  page = Post("/ADMIN/USERS", "UserGroup=1000&SelectGroup=Show");
  EXPECT_NE(page.find("<OPTION SELECTED VALUE=\"1000\">"), std::string::npos);
  EXPECT_EQ(Count(page, "<OPTION>+4477009"), 100u);
  // Cancelling a form selects the edited user and the group that holds it.
  page = Post("/ADMIN/USERS", "OldPhoneNumber=%2B447700901050&EditUserCancel=Cancel");
  EXPECT_NE(page.find("<OPTION SELECTED VALUE=\"1000\">"), std::string::npos);
  EXPECT_NE(page.find("<OPTION SELECTED>+447700901050</OPTION>"), std::string::npos);
  EXPECT_EQ(Count(page, "SELECTED"), 2u);
}

TEST_F(AdminPages, UserFormValuesLimitsAndStatistics) {
  AddUser("+447700900123", "shop", "secret-pw", 10, 300, "Shop <Ltd>");
  AddUser("+447700900124", "kiosk", "", 0, 50);
  AddUser("+447700900125", "bar", "", 7, 8);
  AddUser("+447700900126", "cafe", "", 0, 0);
  const std::string folder = GetORLIXUserDirectory("+447700900123");
  // 2024 is a leap year: slot 59 is February 29, slot 60 March 1; 2023's slot 59 is March 1.
  std::string leap(1464, '\0'), plain(1464, '\0');
  leap[4 * 58] = 2;   // February 28
  leap[4 * 59] = 3;   // February 29
  leap[4 * 60] = 1;   // March 1
  plain[4 * 59] = 4;  // March 1
  ASSERT_TRUE(WriteTextFile(folder + "+447700900123-2024.QTA", leap));
  ASSERT_TRUE(WriteTextFile(folder + "+447700900123-2023.QTA", plain.substr(0, 300)));

  Settings("DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=300\r\n");
  std::string page = Post("/ADMIN/USERS", "DefinedUsers=%2B447700900123+-+Shop&EditUser=Edit");
  EXPECT_NE(page.find("NAME=\"OldPhoneNumber\" VALUE=\"+447700900123\""), std::string::npos) << page;
  EXPECT_NE(page.find("VALUE=\"Shop &lt;Ltd&gt;\""), std::string::npos);
  EXPECT_EQ(page.find("secret-pw"), std::string::npos);
  EXPECT_NE(page.find("VALUE=\"Yes\" CHECKED>"), std::string::npos);
  EXPECT_NE(page.find("<LI>March 1, 2023 -- 4 messages</LI>\r\n<LI>TOTAL - March 2023 -- 4 messages</LI>\r\n"
                      "<LI>February 28, 2024 -- 2 messages</LI>\r\n<LI>February 29, 2024 -- 3 messages</LI>\r\n"
                      "<LI>TOTAL - February 2024 -- 5 messages</LI>\r\n<LI>March 1, 2024 -- 1 messages</LI>\r\n"
                      "<LI>TOTAL - March 2024 -- 1 messages</LI>\r\n</UL>"),
            std::string::npos)
      << page;

  struct Case {
    const char* user;
    const char* shown;  // the limit inputs as shown
    bool checked;
  } cases[] = {
      // A monthly limit of its own (the daily one is the default's): both stored values, so a
      // save keeps the 50 the account is held to.
      {"%2B447700900124", "VALUE=\"0\"> a day <INPUT NAME=\"MessageLimitPerMonth\" VALUE=\"50\">", false},
      {"%2B447700900125", "VALUE=\"7\"> a day <INPUT NAME=\"MessageLimitPerMonth\" VALUE=\"8\">", false},
      {"%2B447700900126", "VALUE=\"10\"> a day <INPUT NAME=\"MessageLimitPerMonth\" VALUE=\"300\">", true},
  };
  for (const Case& c : cases) {
    page = Post("/ADMIN/USERS", std::string("EditUser=Edit&DefinedUsers=") + c.user);
    EXPECT_NE(page.find(c.shown), std::string::npos) << c.user << page;
    EXPECT_EQ(page.find("CHECKED") != std::string::npos, c.checked) << c.user;
    EXPECT_EQ(page.find("Messages sent"), std::string::npos) << "no counter files, no statistics";
  }
  // An account's own limits hold whatever the defaults, so the form shows them with a default
  // of 0 (none) too; a new user's form has the (empty) statistics block.
  Settings("DefaultMsgLimitPerDay=10\r\n");
  page = Post("/ADMIN/USERS", "CreateUser=Create");
  EXPECT_NE(page.find("CHECKED> Defaults (10 a day, 0 a month)"), std::string::npos) << page;
  EXPECT_NE(page.find("<H2>Messages sent</H2>\r\n<UL>\r\n</UL>"), std::string::npos) << page;
  EXPECT_NE(page.find("NAME=\"OldPhoneNumber\" VALUE=\"\""), std::string::npos);

  // Found by number or by alias; else the list with the error.
  EXPECT_NE(Post("/ADMIN/USERS", "FindUserText=KIOSK&FindUser=Find").find("VALUE=\"+447700900124\""),
            std::string::npos);
  page = Post("/ADMIN/USERS", "FindUserText=nobody%3Cx%3E&FindUser=Find");
  EXPECT_NE(page.find("<P CLASS=\"error\">User nobody&lt;x&gt; not found</P>"), std::string::npos) << page;
}

TEST_F(AdminPages, SaveChecksRenamesAndDeletes) {
  AddUser("+447700900123", "shop", "old-pw", 0, 0, "Shop");
  AddUser("+447700900124", "kiosk");
  const std::string oldFolder = GetORLIXUserDirectory("+447700900123");
  ASSERT_TRUE(WriteTextFile(oldFolder + "+447700900123-2026.QTA", "x"));

  struct Check {
    const char* body;
    const char* error;
  } checks[] = {
      {"NewPhoneNumber=%2B447700900130&Alias=&SaveUser=Save", "Phone number and alias names are required"},
      {"NewPhoneNumber=%2B447700900130&Alias=a&Password=x&ConfirmPassword=y&SaveUser=Save",
       "Password fields do not match"},
      {"NewPhoneNumber=%2B447700900130&Alias=a&Password=Pw1&ConfirmPassword=pw1&SaveUser=Save",
       "Password fields do not match"},
      {"NewPhoneNumber=%2B447700900124&Alias=a&SaveUser=Save", "Phone number already defined"},
      {"NewPhoneNumber=%2B447700900130&Alias=KIOSK&SaveUser=Save", "Alias KIOSK already in use by +447700900124"},
      {"OldPhoneNumber=%2B447700900123&NewPhoneNumber=%2B447700900123&Alias=kiosk&SaveUser=Save",
       "Alias kiosk already in use by +447700900124"},
      {"NewPhoneNumber=..%2F..%2Fx&Alias=a&SaveUser=Save", "Phone number is not allowed"},
  };
  for (const Check& c : checks) {
    const std::string page = Post("/ADMIN/USERS", c.body);
    EXPECT_NE(page.find(std::string("<P CLASS=\"error\">") + c.error + "</P>"), std::string::npos) << c.body << page;
  }
  RelayUserRecord record;
  EXPECT_FALSE(FindRelayUser("+447700900130", &record));

  // A new user, listed and selected after the save.
  std::string page = Post("/ADMIN/USERS",
                          "OldPhoneNumber=&NewPhoneNumber=%2B447700900130&Alias=new&Password=Pw1&ConfirmPassword=Pw1"
                          "&FullName=New+One&MessageLimitPerDay=3&MessageLimitPerMonth=9&SaveUser=Save");
  EXPECT_NE(page.find("<OPTION SELECTED>+447700900130 - New One</OPTION>"), std::string::npos) << page;
  ASSERT_TRUE(FindRelayUser("+447700900130", &record));
  EXPECT_EQ(record.Password(), "Pw1");
  EXPECT_EQ(record.LimitPerMonth(), 9);
  // The edit form sends every field: what it sends empty is emptied (unlike a provisioning
  // Modify, which keeps what it does not name), the password fields aside.
  Post("/ADMIN/USERS", "OldPhoneNumber=%2B447700900130&NewPhoneNumber=%2B447700900130&Alias=newer&Password="
                       "&ConfirmPassword=&FullName=&MessageLimitPerDay=4&MessageLimitPerMonth=0&SaveUser=Save");
  ASSERT_TRUE(FindRelayUser("+447700900130", &record));
  EXPECT_EQ(record.FullName(), "");
  EXPECT_EQ(record.Alias(), "newer");
  EXPECT_EQ(FindRelayAliasOwner("new"), "");
  EXPECT_EQ(record.Password(), "Pw1");
  EXPECT_EQ(record.LimitPerDay(), 4);
  EXPECT_EQ(record.LimitPerMonth(), 0);

  // Saving with empty password fields keeps the stored password; a new number replaces the
  // old user, its alias and its folder.
  Settings("AdminPasswordModify=mod\r\nAdminPasswordDelete=del\r\n");
  const std::string rename =
      "OldPhoneNumber=%2B447700900123&NewPhoneNumber=%2B447700900199&Alias=shop2&Password=&ConfirmPassword="
      "&FullName=Shop&MessageLimitDefault=Yes&SaveUser=Save";
  EXPECT_EQ(Post("/ADMIN/USERS", rename),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"ORLIX Administration Modify User\"\r\n\r\n");
  EXPECT_TRUE(FindRelayUser("+447700900123", &record));
  page = Post("/ADMIN/USERS", rename, kModifyLogin);
  EXPECT_NE(page.find("<OPTION SELECTED>+447700900199 - Shop</OPTION>"), std::string::npos);
  EXPECT_FALSE(FindRelayUser("+447700900123", &record));
  EXPECT_FALSE(std::filesystem::exists(oldFolder));
  ASSERT_TRUE(FindRelayUser("+447700900199", &record));
  EXPECT_EQ(record.Password(), "old-pw");
  EXPECT_EQ(FindRelayAliasOwner("shop"), "");
  EXPECT_EQ(FindRelayAliasOwner("shop2"), "+447700900199");

  // Deleting asks the delete password at the confirmation and at the deletion.
  const std::string deleteRealm =
      "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"ORLIX Administration Delete User\"\r\n\r\n";
  EXPECT_EQ(Post("/ADMIN/USERS", "DefinedUsers=%2B447700900199+-+Shop&DeleteUser=Delete", kModifyLogin), deleteRealm);
  page = Post("/ADMIN/USERS", "UserGroup=0&DefinedUsers=%2B447700900199+-+Shop&DefinedUsers=&DefinedUsers=%2B447700900124"
                              "&DeleteUser=Delete", kDeleteLogin);
  EXPECT_NE(page.find("VALUE=\"+447700900199\">+447700900199</LI>\r\n<LI><INPUT TYPE=\"hidden\" NAME=\"UsersToDelete\" "
                      "VALUE=\"+447700900124\">+447700900124</LI>"),
            std::string::npos)
      << page;
  const std::string confirm = "UsersToDelete=%2B447700900199&UsersToDelete=%2B447700900124&ConfirmDeleteUser=Delete";
  EXPECT_EQ(Post("/ADMIN/USERS", confirm), deleteRealm);
  EXPECT_TRUE(FindRelayUser("+447700900124", &record));
  page = Post("/ADMIN/USERS", confirm, kDeleteLogin);
  EXPECT_NE(page.find("<H1>Relay Users</H1>"), std::string::npos);
  EXPECT_FALSE(FindRelayUser("+447700900199", &record));
  EXPECT_FALSE(FindRelayUser("+447700900124", &record));
  EXPECT_EQ(FindRelayAliasOwner("kiosk"), "");
  EXPECT_TRUE(FindRelayUser("+447700900130", &record));
}

}  // namespace
