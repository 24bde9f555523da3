// The web menu through the web request steps: which conditional blocks each kind of account
// sees, the credit and route lists, the pages and their fall-backs, and request paths that
// try to leave the html folder.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/accounting/quotas.h"
#include "foundation/settings/routes/connection_names.h"
#include "gateway/web/listen/web_menu.h"
#include "platform/ini/ini.h"
#include "tests/support/list_pages_folder.h"

namespace {

namespace fs = std::filesystem;

const char* const kBlocks[] = {"TextSMS",     "MMS",          "WAPMM",       "AdvOption",
                               "Advanced",    "Heavy",        "Admin",       "EnableInbox",
                               "UserLoggedIn", "IniWebDisplaySender", "IniWebDisplayRoute",
                               "AvailableCredits"};

// A page with every block, each holding its own name.
std::string PageWithEveryBlock() {
  std::string page = "<html>";
  for (const char* block : kBlocks) {
    page += std::string("<!@@StartBlock") + block + "@@>[" + block + "]<!@@EndBlock" + block + "@@>";
  }
  return page + "</html>";
}

std::string ShownBlocks(const std::string& page) {
  std::string shown;
  for (const char* block : kBlocks) {
    if (page.find(std::string("[") + block + "]") != std::string::npos) shown += std::string(block) + " ";
  }
  return shown;
}

class WebMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    WriteProgramFile("html/index.htm", PageWithEveryBlock());
  }
  void WriteProgramFile(const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(folder_.ProgramFile(name)).parent_path());
    ASSERT_TRUE(WriteTextFile(folder_.ProgramFile(name), text));
  }
  void WriteDataFile(const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(folder_.DataFile(name)).parent_path());
    ASSERT_TRUE(WriteTextFile(folder_.DataFile(name), text));
  }

  ListPagesFolder folder_{"WebAuth=Yes\r\n"};
};

TEST_F(WebMenu, EachKindOfAccountSeesItsBlocks) {
  struct Case {
    const char* user;
    unsigned char options;
    bool admin;
    bool receives;
    const char* shown;
  };
  const Case cases[] = {
      {"opt0", 0, false, false,
       "TextSMS MMS WAPMM AdvOption Advanced Heavy UserLoggedIn IniWebDisplaySender IniWebDisplayRoute "},
      {"opt176", 176, false, true,
       "TextSMS MMS WAPMM AdvOption Advanced Heavy EnableInbox UserLoggedIn IniWebDisplaySender IniWebDisplayRoute "},
      {"opt177", 177, false, false, "TextSMS Heavy UserLoggedIn IniWebDisplaySender IniWebDisplayRoute "},
      {"opt178", 178, false, false, "TextSMS MMS Heavy UserLoggedIn IniWebDisplaySender IniWebDisplayRoute "},
      {"opt180", 180, false, false, "TextSMS MMS WAPMM Heavy UserLoggedIn IniWebDisplaySender IniWebDisplayRoute "},
      {"chief", 177, true, false, "TextSMS Heavy Admin UserLoggedIn IniWebDisplaySender IniWebDisplayRoute "},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.user);
    ASSERT_TRUE(folder_.AddAccount(entry.user, entry.admin, entry.options, entry.receives));
    const std::string answer = folder_.Get("/index.htm", entry.user);
    EXPECT_EQ(answer.substr(0, answer.find("Content-Length")),
              "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: text/html\r\n");
    EXPECT_EQ(ShownBlocks(BodyOf(answer)), entry.shown);
    EXPECT_EQ(BodyOf(answer).find("@@"), std::string::npos);
  }
  folder_.SetTollan("WebDisableMMS", "Yes");
  folder_.SetTollan("WebDisplaySender", "No");
  EXPECT_EQ(ShownBlocks(BodyOf(folder_.Get("/index.htm", "opt0"))),
            "TextSMS WAPMM AdvOption Advanced Heavy UserLoggedIn IniWebDisplayRoute ");
}

TEST_F(WebMenu, CreditsShowTheBalanceAndHiddenBlocksWithoutEndKeepTheirText) {
  ASSERT_TRUE(folder_.AddAccount("payer", false));
  ASSERT_TRUE(CreateUserCreditFile("payer"));
  DebitUserCreditDirect("payer", nullptr, -2500, kCreditDebit);
  WriteProgramFile("html/credit.htm",
                   "<!@@StartBlockAvailableCredits@@>left: @@AvailableCredits@@<!@@EndBlockAvailableCredits@@>"
                   "|<!@@StartBlockAdmin@@>kept text|<!@@startblockmms@@>m<!@@ENDBLOCKMMS@@>");
  EXPECT_EQ(BodyOf(folder_.Get("/credit.htm", "payer")), "left: 2.5|kept text|m");

  std::string page = "<!@@StartBlockAdmin@@>a<!@@EndBlockAdmin@@>b";
  page += std::string(1, '\0') + "<!@@StartBlockAdmin@@>binary";
  std::string shaped = page;
  ApplyMenuBlocks(&shaped, MenuAccount{});
  EXPECT_EQ(shaped, "b" + std::string(1, '\0') + "<!@@StartBlockAdmin@@>binary");
}

TEST_F(WebMenu, RouteListsNameEachRouteOnce) {
  folder_.SetTollan("Modem1", "First");
  folder_.SetTollan("Modem2", "Second");
  folder_.SetTollan("Modem3", "Third");
  folder_.SetTollan("Modem5", "NotListed");
  IniWriteString(folder_.DataFile("TOLLAN.INI"), EncodeConnectionName("First").c_str(), "RouteName", "Shared");
  IniWriteString(folder_.DataFile("TOLLAN.INI"), EncodeConnectionName("Second").c_str(), "RouteName", "Shared");
  WriteDataFile("VASPOUT/vaspA/VASP.INI", "[VASP]\r\n");
  WriteDataFile("VASPOUT/vaspB/other.txt", "");
  WriteDataFile("VASPOUT/.hidden/VASP.INI", "");
  WriteProgramFile("html/routes.htm", "@@SMSCROUTELIST@@@@orlixroutelist@@");
  ASSERT_TRUE(folder_.AddAccount("router", false));
  EXPECT_EQ(BodyOf(folder_.Get("/routes.htm", "router")),
            "<select name=\"SMSCRoute\">\r\n<option value=\"\">(default)</option>\r\n"
            "<option value=\"Shared\">Shared</option>\r\n<option value=\"Third\">Third</option>\r\n</select>\r\n"
            "<select name=\"ORLIXRoute\">\r\n<option value=\"\">(default)</option>\r\n"
            "<option value=\"vaspA\">vaspA</option>\r\n</select>\r\n");
}

TEST_F(WebMenu, PagesComeFromTheAccountFolderThenTheProgramThenDefault) {
  folder_.SetTollan("WebAuth", "No");
  WriteProgramFile("html/default.htm", "DEFAULT");
  WriteProgramFile("html/pic.GIF", std::string("GIF89a\0<!@@StartBlockAdmin@@>", 30));
  WriteProgramFile("html/photo.jpg", "JPEG");
  EXPECT_EQ(BodyOf(folder_.Get("/")), "DEFAULT");
  EXPECT_EQ(BodyOf(folder_.Get("/nothing.htm?x=1")), "DEFAULT");
  EXPECT_EQ(BodyOf(folder_.Get("/" + std::string(300, 'a') + ".htm")), "DEFAULT");

  const std::string gif = folder_.Get("/pic.GIF");
  EXPECT_NE(gif.find("Content-Type: image/gif\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(gif), std::string("GIF89a\0<!@@StartBlockAdmin@@>", 30));
  EXPECT_NE(folder_.Get("/photo.jpg").find("Content-Type: image/jpeg\r\n"), std::string::npos);
  EXPECT_EQ(folder_.Get("/photo.jpg").find("no-cache"), std::string::npos);

  folder_.SetTollan("WebAuth", "Yes");
  ASSERT_TRUE(folder_.AddAccount("owner", false));
  WriteDataFile("USERS/owner/html/index.htm", "OWN PAGE");
  WriteDataFile("USERS/owner/html/default.htm", "OWN DEFAULT");
  EXPECT_EQ(BodyOf(folder_.Get("/index.htm", "owner")), "OWN PAGE");
  EXPECT_EQ(BodyOf(folder_.Get("/photo.jpg", "owner")), "JPEG");
  EXPECT_EQ(BodyOf(folder_.Get("/missing", "owner")), "OWN DEFAULT");

  fs::remove(folder_.ProgramFile("html/default.htm"));
  fs::remove(folder_.DataFile("USERS/owner/html/default.htm"));
  EXPECT_EQ(folder_.Get("/missing", "owner"), "HTTP/1.1 404 Not Found\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(WebMenu, PathsNeverLeaveTheHtmlFolder) {
  folder_.SetTollan("WebAuth", "No");
  WriteProgramFile("html/x", "INSIDE");
  WriteProgramFile("x", "OUTSIDE");
  WriteProgramFile("html/default.htm", "DEFAULT");
  fs::create_symlink(folder_.ProgramFile("x"), folder_.ProgramFile("html/link"));
  for (const char* path : {"/../x", "/%2e%2e/x", "/..%2f..%2fx", "/..\\x", "/....//x", "/%2E%2E%5Cx", "/.%2e/x"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(BodyOf(folder_.Get(path)), "INSIDE");
  }
  EXPECT_EQ(BodyOf(folder_.Get("/link")), "DEFAULT");
  EXPECT_EQ(BodyOf(folder_.Get("//etc/passwd")), "DEFAULT");
  EXPECT_EQ(DecodeMenuPath("GET /a/....//b%2e%2e%2fc?q HTTP/1.1"), "/a/bc");
}

}  // namespace
