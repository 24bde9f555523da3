// The shared page rules of the relay's web pages: a template rendered with its markers,
// escaped and encoded tokens and repeated lines; static files of a program folder that no
// request name leads out of; the operator login.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/text/password_scrambler.h"
#include "relay/web/relay_pages.h"
#include "tests/support/relay_request_driver.h"

namespace {

PageTemplate Lines(std::initializer_list<const char*> lines) {
  PageTemplate page;
  for (const char* line : lines) page.lines.emplace_back(line);
  return page;
}

TEST(RelayPages, TemplateMarkersTokensAndRepeatedLines) {
  const PageTemplate page = Lines({
      "<P>@@Name@@</P>",
      "@@BeginNoCrlf@@",
      "<A HREF=\"/x?n=@@NameURL@@\">",
      "go</A>",
      "@@EndNoCrlf@@",
      "@@BeginIfError@@",
      "<B>@@ErrorMessage@@</B>",
      "@@EndIfError@@",
      "@@BeginIfStats@@",
      "stats",
      "@@EndIfStats@@",
      "<OPTION>@@Item@@</OPTION>",
      "end",
  });
  // errorMessage stays empty here, which drops the BeginIfError block, while the false Stats
  // condition drops the other one.
  RelayPageValues values;
  values.tokens = {{"@@Name@@", "a<b & \"c\""}, {"@@NameURL@@", "a b&c"}};
  values.conditions = {{"Stats", false}};
  // The 1 is a zero-based index: the second value gets the SELECTED form of the tag.
  values.repeated = {{"@@Item@@", RepeatLinePerValue("@@Item@@", {"one", "t<o"}, 1, "<OPTION>", "<OPTION SELECTED>")}};
  // Marker lines leave nothing behind, and the lines between BeginNoCrlf and EndNoCrlf lose their
  // line ends, so the first option follows the link directly. Name is escaped for HTML, while
  // NameURL is percent-encoded: its space becomes %20 and its ampersand %26.
  EXPECT_EQ(RenderRelayTemplate(page, values),
            "<P>a&lt;b &amp; &quot;c&quot;</P>\r\n"
            "<A HREF=\"/x?n=a%20b%26c\">go</A>"
            "<OPTION>one</OPTION>\r\n<OPTION SELECTED>t&lt;o</OPTION>\r\nend\r\n");

  // A non-empty message is enough to open the error block; no condition named Error is set.
  values.errorMessage = "Bad <input>";
  values.conditions = {{"Stats", true}};
  const std::string withError = RenderRelayTemplate(page, values);
  EXPECT_NE(withError.find("<B>Bad &lt;input&gt;</B>\r\nstats\r\n"), std::string::npos) << withError;
  EXPECT_EQ(withError.find("@@"), std::string::npos) << withError;
}

// A stand-in page handler that serves the files of one folder as the administration does.
std::string g_folder;
// A handler gets just the request, so the folder reaches it through g_folder, which must be set
// before a request is driven. The first path segment selects the handler and the rest names the
// file.
void ServeFolder(RelayRequest& request) {
  ServeRelayStaticFile(request, g_folder, StaticNameAfterFirstSegment(request.path), "RelayPagesTest");
}

TEST(RelayPages, StaticFilesStayInsideTheirFolder) {
  RelayTestFolder folder;
  g_folder = folder.Data() + "program/ORLIXADMIN/";
  std::filesystem::create_directories(g_folder + "img");
  ASSERT_TRUE(WriteTextFile(g_folder + "admin.css", "body{}"));
  ASSERT_TRUE(WriteTextFile(g_folder + "img/Logo.PNG", "png"));
  ASSERT_TRUE(WriteTextFile(g_folder + "README", "plain"));
  // This file really exists one level above the served folder, so a 404 for the paths with dots
  // shows that the name was refused, not that the file was absent.
  ASSERT_TRUE(WriteTextFile(folder.Data() + "program/secret.txt", "secret"));
  RelayWebHandlers().admin = ServeFolder;

  struct Case {
    const char* path;
    const char* answerStart;  // null: 404
    const char* body;
  } cases[] = {
      {"/ADMIN/admin.css", "HTTP/1.0 200 OK\r\nContent-Type: text/css\r\nContent-Length: 6\r\n\r\n", "body{}"},
      {"/admin/ADMIN.CSS", "HTTP/1.0 200 OK\r\nContent-Type: text/css\r\n", "body{}"},
      {"/ADMIN/IMG/logo.png", "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n", "png"},
      {"/ADMIN/README", "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n", "plain"},
      {"/ADMIN/../secret.txt", nullptr, nullptr},
      {"/ADMIN/img/../../secret.txt", nullptr, nullptr},
      {"/ADMIN/..%2fsecret.txt", nullptr, nullptr},
      {"/ADMIN//etc/passwd", nullptr, nullptr},
      {"/ADMIN/missing.htm", nullptr, nullptr},
      {"/ADMIN", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::string answer = DriveRelayRequest(std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n");
    if (c.answerStart == nullptr) {
      // The whole answer is compared, so a refused name, a missing file and a path with no file
      // name all get the same empty 404.
      EXPECT_EQ(answer, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n") << c.path;
    } else {
      // rfind with position 0 tries the start of the answer only, which makes it a prefix test.
      EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << c.path << "\n" << answer;
      EXPECT_EQ(AnswerBody(answer), c.body) << c.path;
    }
  }
  // The handler table outlives the test, so the entry is cleared for the tests that follow.
  RelayWebHandlers().admin = nullptr;
}

TEST(RelayPages, OperatorLoginTakesAnyOfTheThreePasswords) {
  RelayTestFolder folder;
  const std::string scrambled = ScramblePassword(PasswordScrambleKey(), "Main");
  // One password is stored scrambled and one as plain text, and both must work. The login takes
  // the plain form of the scrambled one; typing the stored text itself is refused.
  // AdminPasswordModify is not set here, so "mod" fails until the settings below.
  folder.Orlix("AdminUser=Admin\r\nAdminPassword=" + scrambled + "\r\nAdminPasswordDelete=del\r\n");
  struct Case {
    const char* user;
    const char* password;
    bool granted;
  } cases[] = {
      {"admin", "Main", true},  {"ADMIN", "del", true}, {"admin", scrambled.c_str(), false},
      {"admin", "", false},     {"other", "Main", false}, {"admin", "mod", false},
      // The name in any letter case, the passwords exactly.
      {"admin", "main", false}, {"admin", "DEL", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRelayAdministratorLogin({c.user, c.password}), c.granted) << c.user << ":" << c.password;
  }
  // An empty AdminUser admits nobody: an empty login name equals the setting and "mod" is a
  // configured password, yet the login is refused.
  folder.Orlix("AdminUser=\r\nAdminPasswordModify=mod\r\n");
  EXPECT_FALSE(IsRelayAdministratorLogin({"", "mod"}));
}

}  // namespace
