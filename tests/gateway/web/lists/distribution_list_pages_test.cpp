// Distribution lists and address books through the web request steps: the files as the
// readers see them (CR LF lines, the byte-order mark kept, emptied files deleted), who acts
// on which file, the pages from test templates and the plain "List" answers.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation/files/distribution_lists.h"
#include "foundation/text/string_list.h"
#include "tests/gateway/web/web_answers.h"
#include "tests/support/list_pages_folder.h"

namespace {

namespace fs = std::filesystem;


// Each test sends GET or POST requests through its own ListPagesFolder, then compares the answer's
// body and the exact bytes of the list files left on disk. SetUp makes an administrator "boss", a
// plain account "worker" and small page templates whose fixed words (<index>, ADMIN-ONLY, name=)
// show which page came back and for whom. File names are taken relative to the DLists folder, so
// "staff.TXT" is a global list and "worker/team.TXT" an account's own. Web logins start switched
// off; tests about ownership turn WebAuth on first and then pass the login as the second argument
// of Get.
class ListPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    ASSERT_TRUE(folder_.AddAccount("boss", true));
    ASSERT_TRUE(folder_.AddAccount("worker", false));
    // The template line holding the list placeholder is repeated for each entry: with the lists
    // staff and team, the <li> line comes out as "<li>#staff</li>" and "<li>team</li>" on two
    // lines.
    WriteTemplate("DList Index.htm",
                  "<index>\r\n@@StartBlockAdmin@@ x\r\nADMIN-ONLY\r\n@@EndBlockAdmin@@\r\n<li>@@DListIndex@@</li>\r\n");
    WriteTemplate("DList Members.htm",
                  "name=@@DListName@@ filter=@@DListMemberFilter@@\r\n<m>@@DListMembers@@</m>\r\n"
                  "<a>@@AddrBookMembers@@</a>\r\n");
    WriteTemplate("DList Import.htm", "import @@DListName@@\r\n");
    WriteTemplate("Address Book.htm",
                  "<book>\r\n@@StartBlockAdmin@@\r\nADMIN-ONLY\r\n@@EndBlockAdmin@@\r\n<e>@@AddrBookMembers@@</e>\r\n");
    WriteTemplate("Address Book Import.htm", "book import\r\n@@StartBlockAdmin@@\r\nADMIN-ONLY\r\n@@EndBlockAdmin@@\r\n");
  }

  // The parent folder is created first, so an account's file such as "worker/team.TXT" can be set
  // up before any request has made that folder.
  void WriteList(const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(Lists(name)).parent_path());
    ASSERT_TRUE(WriteTextFile(Lists(name), text));
  }
  // A failed write returns from this helper alone, but it is a fatal failure during SetUp, so
  // googletest skips the test body.
  void WriteTemplate(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteTextFile(folder_.ProgramFile("HTML/" + name), text));
  }
  std::string Lists(const std::string& name) const { return folder_.DataFile("DLists/" + name); }
  std::string Read(const std::string& name) const { return ReadTextFile(Lists(name)); }
  bool Exists(const std::string& name) const { return fs::exists(Lists(name)); }

  ListPagesFolder folder_{"WebAuth=No\r\n"};
};

// The two empty classes share one set-up and only give list tests and address book tests suite
// names of their own.
class DistributionListPages : public ListPagesTest {};
class AddressBookPages : public ListPagesTest {};

TEST_F(DistributionListPages, MembersAreAddedAndRemovedAsCrLfLinesAndAnEmptiedListGoes) {
  std::string answer = folder_.Get("/DLists?DListName=staff&DListMember=%2B447700900123&DListMemberAction=Add"
                                   "&DListMemberName=Ann");
  EXPECT_EQ(StatusOf(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("Content-Type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n"
                        "Content-Length: "),
            std::string::npos);
  // Without web logins every request is an administrator's and acts on the global files.
  EXPECT_NE(BodyOf(answer).find("name=#staff"), std::string::npos);
  EXPECT_NE(BodyOf(answer).find("<m>+447700900123 - Ann</m>"), std::string::npos);
  // Without DListMemberName the line is the bare number, with no " - " behind it.
  folder_.Get("/DLists?DListName=staff&DListMember=%2B447700900999&DListMemberAction=Add");
  // Present already: the line stays as it was.
  folder_.Get("/DLists?DListName=staff&DListMember=%2B447700900123&DListMemberAction=Add&DListMemberName=Bob");
  EXPECT_EQ(Read("staff.TXT"), "+447700900123 - Ann\r\n+447700900999\r\n");

  // The send interface reads the members back.
  StringList* recipients = nullptr;
  // The send interface names a global list with "#". The return value is the number of members,
  // and the list handed back through the pointer is the caller's to free.
  EXPECT_EQ(ExpandDistributionLists("#staff", nullptr, &recipients, nullptr, 0), 2);
  StringListFree(&recipients);

  // The number alone selects the member, although its stored line reads "+447700900123 - Ann".
  folder_.Get("/DLists?DListName=staff&DListMember=%2B447700900123&DListMemberAction=Delete");
  EXPECT_EQ(Read("staff.TXT"), "+447700900999\r\n");
  // This takes the last member, so the file itself goes, and the answer is the index page because
  // no list is left to show.
  answer = folder_.Get("/DLists?DListName=staff&DListMember=%2B447700900999&DListMemberAction=Delete");
  EXPECT_FALSE(Exists("staff.TXT"));
  EXPECT_NE(BodyOf(answer).find("<index>"), std::string::npos);
}

TEST_F(DistributionListPages, AccountsActOnTheirOwnListsAndOnlyPublicAdministratorsOnGlobalOnes) {
  folder_.SetTollan("WebAuth", "Yes");
  // A non-administrator naming a global list acts on no list.
  std::string answer =
      folder_.Get("/DLists?DListName=%23staff&DListMember=%2B1&DListMemberAction=Add", "worker");
  // "%23" is "#", so the request named the global staff list outright; neither the file nor the
  // administrators' part of the page may appear for "worker".
  EXPECT_FALSE(Exists("staff.TXT"));
  EXPECT_NE(BodyOf(answer).find("<index>"), std::string::npos);
  EXPECT_EQ(BodyOf(answer).find("ADMIN-ONLY"), std::string::npos);

  // Own list: the account's folder, in lower case, whatever the login's spelling.
  folder_.Get("/DLists?DListName=team&DListMember=%2B2&DListMemberAction=Add", "WORKER");
  EXPECT_EQ(Read("worker/team.TXT"), "+2\r\n");

  // An administrator in public mode edits the global list and sees it named with "#".
  answer = folder_.Get("/DLists?DListName=staff&DListPublic=Yes&DListMember=%2B3&DListMemberAction=Add", "boss");
  // DListPublic=Yes is what sends the plain name "staff" to the global file rather than to a list
  // in the folder of "boss".
  EXPECT_EQ(Read("staff.TXT"), "+3\r\n");
  EXPECT_NE(BodyOf(answer).find("name=#staff"), std::string::npos);

  answer = folder_.Get("/DLists", "worker");
  // An account sees global lists, marked "#", together with its own unmarked ones. Here staff came
  // from the public request of "boss" and team from the request of "WORKER".
  EXPECT_NE(BodyOf(answer).find("<li>#staff</li>\r\n<li>team</li>"), std::string::npos);
  EXPECT_NE(folder_.Get("/DLists", "boss").find("ADMIN-ONLY"), std::string::npos);
}

TEST_F(DistributionListPages, PlainListAnswersServeScripts) {
  folder_.Get("/DLists?DListName=staff&DListMember=%2B1&DListMemberAction=Add&DListMemberName=Ann");
  // DListAction=Add with no member creates the list file, so a list can exist before it has
  // members.
  folder_.Get("/DLists?DListName=other&DListAction=Add");
  EXPECT_TRUE(Exists("other.TXT"));

  std::string answer = folder_.Get("/DLists?DListName=staff&DListAction=List");
  EXPECT_EQ(StatusOf(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("Content-Type: text/plain\r\n"), std::string::npos);
  EXPECT_EQ(BodyOf(answer), "OK : #staff\r\n+1 - Ann\r\n");
  // The action word is accepted in lower case too. A missing list is still answered with status
  // 200, so a script has to read the first word of the body, OK or ERROR, to learn the outcome.
  answer = folder_.Get("/DLists?DListName=missing&DListAction=list");
  EXPECT_EQ(StatusOf(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(BodyOf(answer), "ERROR : #missing not found\r\n");
  // Without a DListName the answer is the names of the lists, one on each line and sorted: other
  // comes before staff although staff was created first.
  EXPECT_EQ(BodyOf(folder_.Get("/DLists?DListAction=List")), "#other\r\n#staff\r\n");

  folder_.Get("/DLists?DListName=other&DListAction=Delete");
  EXPECT_FALSE(Exists("other.TXT"));
}

TEST_F(DistributionListPages, ImportAddsEachNumberOnceAndKeepsTheByteOrderMark) {
  WriteList("staff.TXT", "\xEF\xBB\xBF+111 - Old\r\n");
  // Import without any data only shows the import page and leaves the file alone.
  EXPECT_EQ(BodyOf(folder_.Get("/DLists?DListName=staff&DListAction=Import")), "import #staff\r\n");
  // In form data "+" is a space and "%2B" a plus sign, so the three lines read "+447700900123 -
  // Ann", " +111; Again" and "0044 (0) 7700, Bea". The number ends at the first space or semicolon
  // and the rest becomes the name, hence "0044 - (0) 7700, Bea" in the file. +111 is present
  // already and keeps its old name.
  const std::string data = "DListName=staff&DListAction=Import&DListImportData=" +
                           std::string("%2B447700900123+-+Ann%0D%0A+%2B111%3B+Again%0D%0A0044+(0)+7700,+Bea%0D%0A");
  folder_.Post("/DLists", data);
  // The same data a second time must add nothing, which shows that numbers are compared with the
  // stored lines and not just within one import.
  folder_.Post("/DLists", data);
  EXPECT_EQ(Read("staff.TXT"), "\xEF\xBB\xBF+111 - Old\r\n+447700900123 - Ann\r\n0044 - (0) 7700, Bea\r\n");

  // With DListImportReplace=Yes the old content is dropped before the import, the byte-order mark
  // included.
  folder_.Post("/DLists", "DListName=staff&DListAction=Import&DListImportReplace=Yes&DListImportData=%2B5");
  EXPECT_EQ(Read("staff.TXT"), "+5\r\n");
}

TEST_F(DistributionListPages, NamesThatAreNoPlainFileNameNameNoList) {
  // This makes the DLists folder exist. Without it a path such as "DLists/../escape" could not be
  // resolved on disk, and the absence of files would prove nothing about the names.
  fs::create_directories(Lists("x"));
  for (const char* name : {"..", ".", "..%2Fescape", "a%2Fb", "a%5Cb", "c%3Ad", "x%0Ay"}) {
    SCOPED_TRACE(name);
    const std::string answer = folder_.Get(std::string("/DLists?DListName=") + name +
                                           "&DListMember=%2B1&DListMemberAction=Add");
    EXPECT_EQ(StatusOf(answer), "HTTP/1.1 200 OK");  // the index page
  }
  EXPECT_EQ(folder_.Get("/DLists?DListName=..&DListAction=List").find("OK :"), std::string::npos);
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder_.dir().path())) {
    // The count covers the whole temporary tree and not just DLists, so a file written beside or
    // above the lists folder is found too. Each match adds 1 to the sum.
    files += entry.path().string().find("escape") != std::string::npos || entry.path().extension() == ".TXT";
  }
  EXPECT_EQ(files, 0u);
}

TEST_F(DistributionListPages, AValueNeverAddsALine) {
  folder_.Get("/DLists?DListName=staff&DListMember=%2B1%0D%0A%2B2&DListMemberAction=Add"
              "&DListMemberName=Ann%0D%0A%2B666");
  // The member "+1", CR LF, "+2" is cut to its first number, while the name only loses its line
  // break: "Ann", CR LF, "+666" becomes "Ann+666". The file gets one line either way.
  EXPECT_EQ(Read("staff.TXT"), "+1 - Ann+666\r\n");
  folder_.Post("/DLists", "DListName=staff&DListAction=Import&DListImportData=%2B3+Cy%7F%0B%0D%0A%2B4");
  // In an import the line break does separate entries, so "+4" is a member of its own; the control
  // octets 7F and 0B behind "Cy" are dropped.
  EXPECT_EQ(Read("staff.TXT"), "+1 - Ann+666\r\n+3 - Cy\r\n+4\r\n");
}

TEST_F(DistributionListPages, MemberPageFiltersAndSortsAndShowsTheAddressBooks) {
  folder_.SetTollan("WebAuth", "Yes");
  WriteList("worker/team.TXT", "+3 - carl\r\n+1 - Anna\r\n+2 - bert\r\n");
  WriteList("ADDRESS.LST", "+9 - Zed\r\n");
  WriteList("worker/ADDRESS.LST", "+8 - amy\r\n");
  std::string body = BodyOf(folder_.Get("/DLists?DListName=team", "worker"));
  // The file holds the members in the order 3, 1, 2 and the page shows them as 1, 2, 3.
  EXPECT_NE(body.find("<m>+1 - Anna</m>\r\n<m>+2 - bert</m>\r\n<m>+3 - carl</m>"), std::string::npos) << body;
  // Entries of the global address book carry " [#]" behind the name, those of the account's own
  // book do not.
  EXPECT_NE(body.find("<a>+8 - amy</a>\r\n<a>+9 - Zed [#]</a>"), std::string::npos) << body;
  body = BodyOf(folder_.Get("/DLists?DListName=team&DListMemberFilter=ER", "worker"));
  // "ER" finds "bert", so letter case is ignored. The expected text runs straight from that member
  // to the first <a> line, which proves that the other two are gone and that the filter leaves the
  // address books alone.
  EXPECT_NE(body.find("filter=ER\r\n<m>+2 - bert</m>\r\n<a>"), std::string::npos) << body;
}

TEST_F(DistributionListPages, WithoutTheIndexTemplateNothingAnswersButThe404) {
  fs::remove(folder_.ProgramFile("HTML/DList Index.htm"));
  EXPECT_EQ(folder_.Get("/DLists"), kNotFoundAnswer);
}

TEST_F(AddressBookPages, ImportAndAddReplaceEntriesOfTheSameNumberOrName) {
  const std::string data = "AddrBookAction=Import&AddrBookImportData=%2B447700900123+-+Ann";
  folder_.Post("/AddrBook", "AddrBookAction=Import&AddrBookImportData=%2B1+-+First");
  folder_.Post("/AddrBook", data);
  folder_.Post("/AddrBook", "AddrBookAction=Import&AddrBookImportData=%2B2");
  folder_.Post("/AddrBook", data);
  // An entry imported again is removed and appended: Ann was the second line after the first
  // import and stands behind "+2" after the repeat. In a distribution list the old line would have
  // kept its place.
  EXPECT_EQ(Read("ADDRESS.LST"), "+1 - First\r\n+2\r\n+447700900123 - Ann\r\n");

  // The same name under another number replaces the entry.
  folder_.Get("/AddrBook?AddrBookMemberAction=Add&AddrBookMember=%2B7+extra&AddrBookMemberName=first");
  // The number "+7 extra" is cut at the space. The name "first" matches "First" without regard to
  // letter case, so the line of +1 goes and the new one is appended.
  EXPECT_EQ(Read("ADDRESS.LST"), "+2\r\n+447700900123 - Ann\r\n+7 - first\r\n");

  std::string name;
  EXPECT_TRUE(LookupDistributionListName("+447700900123", nullptr, &name));
  EXPECT_EQ(name, "Ann");

  const std::string answer = folder_.Get("/AddrBook?AddrBookMemberAction=List");
  EXPECT_EQ(BodyOf(answer), "OK : ADDRESS.LST\r\n+2\r\n+447700900123 - Ann\r\n+7 - first\r\n");
  EXPECT_EQ(BodyOf(folder_.Get("/AddrBook?AddrBookAction=Import")).substr(0, 13), "book import\r\n");
}

TEST_F(AddressBookPages, TheByteOrderMarkStaysThroughAdditionsAndDeletions) {
  WriteList("ADDRESS.LST", "\xEF\xBB\xBF+1 - Ann\r\n+2 - Bob\r\n");
  folder_.Get("/AddrBook?AddrBookMemberAction=Add&AddrBookMember=%2B3&AddrBookMemberName=Cy");
  // A deletion passes the entry as the page shows it, number and name; several are joined with
  // commas, as in the next request.
  folder_.Get("/AddrBook?AddrBookMemberAction=Delete&AddrBookMember=%2B1+-+Ann");
  EXPECT_EQ(Read("ADDRESS.LST"), "\xEF\xBB\xBF+2 - Bob\r\n+3 - Cy\r\n");
  folder_.Get("/AddrBook?AddrBookMemberAction=Delete&AddrBookMember=%2B2+-+Bob,%2B3+-+Cy");
  // A file left with nothing but its byte-order mark counts as empty and is deleted.
  EXPECT_FALSE(Exists("ADDRESS.LST"));
  EXPECT_EQ(BodyOf(folder_.Get("/AddrBook?AddrBookMemberAction=List")), "ERROR : ADDRESS.LST not found\r\n");
}

TEST_F(AddressBookPages, DeleteTakesListsAndEntriesOfBothBooksByWhoOwnsThem) {
  folder_.SetTollan("WebAuth", "Yes");
  WriteList("ADDRESS.LST", "+9 - Zed\r\n+8 - Yan\r\n");
  WriteList("worker/ADDRESS.LST", "+1 - Ann\r\n");
  WriteList("worker/team.TXT", "+1\r\n");
  WriteList("staff.TXT", "+9\r\n");
  WriteList("boss/crew.TXT", "+7\r\n");

  const std::string page = BodyOf(folder_.Get("/AddrBook", "worker"));
  // Lists come first, marked " [DList]", then the entries of both books in one sorted run.
  // "worker" may see the global ones, though not delete them.
  EXPECT_NE(page.find("<e>#staff [DList]</e>\r\n<e>team [DList]</e>\r\n<e>+1 - Ann</e>\r\n<e>+8 - Yan [#]</e>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("ADMIN-ONLY"), std::string::npos);

  // A non-administrator's selection removes only its own list and entry.
  folder_.Get("/AddrBook?AddrBookMemberAction=Delete&AddrBookMember=" +
                  std::string("team+%5BDList%5D,%23staff+%5BDList%5D,%2B1+-+Ann,%2B9+-+Zed+%5B%23%5D"),
              "worker");
  EXPECT_FALSE(Exists("worker/team.TXT"));
  // The own book held a single entry, so removing it removes the file.
  EXPECT_FALSE(Exists("worker/ADDRESS.LST"));
  EXPECT_TRUE(Exists("staff.TXT"));
  EXPECT_EQ(Read("ADDRESS.LST"), "+9 - Zed\r\n+8 - Yan\r\n");

  // An administrator's: the global ones too; its own list even without an address book.
  folder_.Get("/AddrBook?AddrBookMemberAction=Delete&AddrBookMember=" +
                  std::string("crew+%5BDList%5D,%23staff+%5BDList%5D,%2B9+-+Zed+%5B%23%5D"),
              "boss");
  EXPECT_FALSE(Exists("boss/crew.TXT"));
  EXPECT_FALSE(Exists("staff.TXT"));
  // Yan was not selected, so the global book stays with one line.
  EXPECT_EQ(Read("ADDRESS.LST"), "+8 - Yan\r\n");
}

}  // namespace
