// test-labels: e2e
// The pages that come with the program: tollans started from the build tree with nothing but
// its own folder answers "/", "/DLists" and "/AddrBook" with pages, and a list import, a
// member added and an address-book entry added answer 200 with the updated page.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/test_support.h"

namespace {

// Runs a real gateway process and talks to it over HTTP with curl, comparing status codes and
// fragments of the returned pages. The fixture starts a gateway before the test body and stops it
// afterwards. Requests go through one helper that splits curl's output into an Answer. The steps
// of the test build on each other: the list made by the import is extended, looked up on disk and
// found again in the index and the address book, so their order matters.
struct Answer {
  std::string status;
  std::string body;
};

class ShippedPages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FindOnPath("curl").empty()) << "curl is missing: run scripts/setup";
    run_.WriteSettings();
    run_.StartGateway();
    // curl reports 000 while no HTTP response has come back, so a refused connection keeps the
    // wait going and a real status, even an error, ends it.
    ASSERT_TRUE(WaitUntil(kGatewayBindWaitMs, [&] { return Get("/DLists?DListAction=List").status != "000"; }))
        << run_.Diagnostics();
  }
  void TearDown() override { run_.StopGateway(); }

  // One request as the relay's own account (from this machine); form fields are posted.
  Answer Request(const std::string& path, const std::vector<std::string>& fields = {}) const {
    // The -w text puts a newline and the status code after the body, and -s keeps the progress
    // meter out of the output.
    std::vector<std::string> command = {"curl", "-s", "--max-time", "30", "-u", "localsystem:vokt",
                                        "-w", "\n%{http_code}"};
    // A data option makes curl send a POST; without fields the request stays a GET. Only the part
    // after the first = is encoded, so the + of a number, the < of a name and line breaks reach
    // the server unchanged.
    for (const std::string& field : fields) {
      command.push_back("--data-urlencode");
      command.push_back(field);
    }
    command.push_back("http://127.0.0.1:" + std::to_string(run_.webPort_) + path);
    const std::string out = RunAndCapture(command);
    // The body may hold newlines itself, so the last one is the separator: "a\nb\n200" gives
    // status "200" and body "a\nb".
    const size_t cut = out.rfind('\n');
    if (cut == std::string::npos) return {out, ""};
    return {out.substr(cut + 1), out.substr(0, cut)};
  }
  Answer Get(const std::string& path) const { return Request(path); }

  GatewayRun run_;
};

TEST_F(ShippedPages, MenuListsAndAddressBookAnswerWithTheirPages) {
  struct Page {
    const char* path;
    const char* title;
  };
  for (const Page& page : {Page{"/", "<TITLE>Send a Message</TITLE>"}, Page{"/DLists", "<TITLE>Distribution Lists</TITLE>"},
                           Page{"/AddrBook", "<TITLE>Address Book</TITLE>"}}) {
    SCOPED_TRACE(page.path);
    const Answer answer = Get(page.path);
    EXPECT_EQ(answer.status, "200");
    EXPECT_NE(answer.body.find(page.title), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("HREF=\"/css/admin.css\""), std::string::npos);
  }
  // The pages checked above link to this stylesheet, so it has to be served too.
  const Answer style = Get("/css/admin.css");
  EXPECT_EQ(style.status, "200");
  EXPECT_NE(style.body.find("font-family"), std::string::npos) << style.body;

  // The import form's answer is the list's page with the imported members.
  const Answer importPage = Request("/DLists", {"DListName=staff", "DListAction=Import"});
  // Without DListImportData the Import action answers with the form instead of importing.
  EXPECT_EQ(importPage.status, "200");
  EXPECT_NE(importPage.body.find("NAME=\"DListImportData\""), std::string::npos) << importPage.body;
  const Answer imported = Request("/DLists", {"DListName=staff", "DListAction=Import",
                                              "DListImportData=+447700900123 - Ann\r\n+447700900124 - Bob\r\n"});
  EXPECT_EQ(imported.status, "200");
  EXPECT_NE(imported.body.find("<H1 ID=\"ListName\">staff</H1>"), std::string::npos) << imported.body;
  EXPECT_NE(imported.body.find("<OPTION>+447700900123 - Ann</OPTION>"), std::string::npos) << imported.body;
  EXPECT_NE(imported.body.find("<OPTION>+447700900124 - Bob</OPTION>"), std::string::npos);

  const Answer added = Request("/DLists", {"DListName=staff", "DListMemberAction=Add", "DListMember=+447700900125",
                                           "DListMemberName=Cy <admin>"});
  EXPECT_EQ(added.status, "200");
  // The name was posted with raw angle brackets and must come back escaped.
  EXPECT_NE(added.body.find("<OPTION>+447700900125 - Cy &lt;admin&gt;</OPTION>"), std::string::npos) << added.body;
  // Two imported members and one added make three lines, stored under the folder of the account
  // that curl logs in with.
  EXPECT_EQ(SplitLines(ReadTextFile(run_.data_.File("DLists/localsystem/staff.TXT"))).size(), 3u);

  const Answer index = Get("/DLists");
  EXPECT_NE(index.body.find("<OPTION>staff</OPTION>"), std::string::npos) << index.body;

  const Answer entry = Request("/AddrBook", {"AddrBookMemberAction=Add", "AddrBookMember=+447700900200",
                                             "AddrBookMemberName=Dee"});
  EXPECT_EQ(entry.status, "200");
  EXPECT_NE(entry.body.find("<OPTION>+447700900200 - Dee</OPTION>"), std::string::npos) << entry.body;
  // The address book also offers the distribution lists, marked [DList], so this relies on the
  // earlier import.
  EXPECT_NE(entry.body.find("<OPTION>staff [DList]</OPTION>"), std::string::npos);
  const Answer bookImport = Get("/AddrBook?AddrBookAction=Import");
  EXPECT_EQ(bookImport.status, "200");
  EXPECT_NE(bookImport.body.find("NAME=\"AddrBookImportData\""), std::string::npos) << bookImport.body;
}

}  // namespace
