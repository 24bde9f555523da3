// The in-memory INI text of queue entries: look-ups, section lists and in-place edits as
// tables over hostile texts (line ends of every kind, look-alike sections and keys), and the
// write-back read again with the settings files' own reader.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "relay/vasp/mem_ini.h"
#include "tests/support/test_support.h"

namespace {

TEST(MemIni, GetStringFollowsTheEntryFileRules) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"[Routing]\r\nMessageID=abc\r\n", "Routing", "MessageID", "abc"},
      {"[routing]\r\nmessageid=abc\r\n", "Routing", "MessageID", "abc"},     // names without case
      {"[Routing]\r\n MessageID=abc\r\n", "Routing", "MessageID", "dflt"},   // blank before the key
      {"[Routing]\r\nMessageID = abc\r\n", "Routing", "MessageID", "dflt"},  // blanks around '='
      {"[Routing]\r\nMessageID=\r\n", "Routing", "MessageID", ""},           // present and empty
      {"[Recipients2]\r\nRecip1=x\r\n", "Recipients", "Recip1", "dflt"},     // look-alike section
      {"[A]\r\nK=1\r\n [B]\r\nL=2\r\n", "A", "L", "dflt"},                   // '[' after blanks ends A
      {"[A]\rK=1\rL=2", "A", "L", "2"},                                      // CR alone
      {"[A]\r\r\nK=1\r\r\nL=2\r\r", "A", "L", "2"},                          // CR CR LF and CR CR
      {"x [A] y\r\nK=1\r\n", "A", "K", "dflt"},                              // not a header line
      {"[Routing]\r\nSenderAddress=a[Recipients]b\r\n[Recipients]\r\nRecip1=x\r\n", "Recipients", "Recip1", "x"},
      {" \t[A] rest\r\nK=1\r\n", "A", "K", "1"},                            // header after blanks
      {"[A]\r\nK=1\r\n[A]\r\nK=2\r\n", "A", "K", "1"},                       // the first section counts
      {"[A]\r\nKey=1\r\n", "A", "Ke", "dflt"},                               // a longer key is another key
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    EXPECT_EQ(MemIniGetString(c.section, c.key, "dflt", 250, &text), c.expected) << c.text;
  }
  EXPECT_EQ(MemIniGetString("A", "K", "dflt", 250, nullptr), "dflt");
  const std::string longValue = "[A]\r\nK=0123456789\r\n";
  EXPECT_EQ(MemIniGetString("A", "K", "", 5, &longValue), "0123");
}

TEST(MemIni, GetSectionSkipsBlankLinesAndALineThatDoesNotFit) {
  const std::string text = "[Recipients]\r\n  Recip1=a\r\n\r\n \t\r\nRecip2=" + std::string(40, 'x') +
                           "\r\nRecip3=c\r\n[RetryInfo]\r\nRetryCount=1\r\n";
  EXPECT_EQ(MemIniGetSection("Recipients", 1000, &text),
            (std::vector<std::string>{"  Recip1=a", "Recip2=" + std::string(40, 'x'), "Recip3=c"}));
  // Room for 21 characters: the 47-character line is left out, the one after it still taken.
  EXPECT_EQ(MemIniGetSection("Recipients", 22, &text), (std::vector<std::string>{"  Recip1=a", "Recip3=c"}));
  EXPECT_TRUE(MemIniGetSection("Missing", 1000, &text).empty());
  EXPECT_TRUE(MemIniGetSection("Recipients", 1000, nullptr).empty());
}

TEST(MemIni, SetStringEditsInPlace) {
  struct Case {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  };
  const Case cases[] = {
      {"new section on an empty text", "", "RetryInfo", "RetryCount", "1", "\r\n[RetryInfo]\r\nRetryCount=1\r\n"},
      {"second key after the first", "\r\n[RetryInfo]\r\nRetryCount=1\r\n", "RetryInfo", "LastRetryTime",
       "20261216070000", "\r\n[RetryInfo]\r\nRetryCount=1\r\nLastRetryTime=20261216070000\r\n"},
      {"replace, longer", "[Routing]\r\nMessageID=a\r\n[Recipients]\r\nRecip1=x\r\n", "Routing", "MessageID",
       "abcdef", "[Routing]\r\nMessageID=abcdef\r\n[Recipients]\r\nRecip1=x\r\n"},
      {"replace a key written in other case", "[A]\nkey=1\nother=2\n", "A", "KEY", "3", "[A]\nKEY=3\r\nother=2\n"},
      {"remove keeps the other keys' names", "[Recipients]\r\nRecip1=x\r\nRecip2=y\r\n", "Recipients", "Recip1", "",
       "[Recipients]\r\nRecip2=y\r\n"},
      {"remove a line ended by CR alone", "[Recipients]\rRecip1=x\rRecip2=y", "Recipients", "Recip1", "",
       "[Recipients]\rRecip2=y"},
      {"insert before the next section", "[Recipients]\r\nRecip1=x\r\n\r\n[Routing]\r\nMessageID=a\r\n",
       "Recipients", "Recip2", "y", "[Recipients]\r\nRecip1=x\r\n\r\nRecip2=y\r\n[Routing]\r\nMessageID=a\r\n"},
      {"insert at an end without a line end", "[Recipients]\r\nRecip1=x", "Recipients", "Recip2", "y",
       "[Recipients]\r\nRecip1=x\r\nRecip2=y\r\n"},
      {"a look-alike section is not touched", "[Recipients2]\r\nRecip1=x\r\n", "Recipients", "Recip1", "z",
       "[Recipients2]\r\nRecip1=x\r\n\r\n[Recipients]\r\nRecip1=z\r\n"},
      {"a value holding a header is no header", "[Routing]\r\nSenderAddress=a[RetryInfo]b\r\n", "RetryInfo",
       "RetryCount", "1", "[Routing]\r\nSenderAddress=a[RetryInfo]b\r\n\r\n[RetryInfo]\r\nRetryCount=1\r\n"},
      {"an indented key is another line", "[A]\r\n K=1\r\n", "A", "K", "2", "[A]\r\n K=1\r\nK=2\r\n"},
      {"removing an absent key changes nothing", "[A]\r\nK=1\r\n", "A", "L", "", "[A]\r\nK=1\r\n"},
      {"removing from an absent section adds none", "[A]\r\nK=1\r\n", "B", "K", "", "[A]\r\nK=1\r\n"},
      {"a value cannot add a line", "[RetryInfo]\r\n", "RetryInfo", "LastErrorInfo", "refused\r\nRecip9=a@b",
       "[RetryInfo]\r\nLastErrorInfo=refused\\r\\nRecip9=a@b\r\n"},
  };
  for (const Case& c : cases) {
    MemIniText ini{c.before, false};
    const bool changed = MemIniSetString(c.section, c.key, c.value, &ini);
    EXPECT_EQ(ini.text, c.after) << c.name;
    EXPECT_EQ(changed, std::string(c.before) != c.after) << c.name;
    EXPECT_EQ(ini.dirty, changed) << c.name;
  }
  std::string* none = nullptr;
  EXPECT_FALSE(MemIniSetString("A", "K", "1", none));
  std::string text = "[A]\r\n";
  EXPECT_FALSE(MemIniSetString("A", "K\r\nX", "1", &text));
  EXPECT_EQ(text, "[A]\r\n");
}

TEST(MemIni, SaveIniDataReplacesTheWholeFile) {
  TempDir dir;
  const std::string path = dir.File("0000ABCD.INI");
  ASSERT_TRUE(WriteTextFile(path, "[Routing]\r\nMessageID=old\r\n[Recipients]\r\nRecip1=a\r\nRecip2=" +
                                      std::string(500, 'x') + "\r\n"));
  SharedFile claim;
  ASSERT_EQ(ClaimFile(path, &claim), FileStatus::kOk);
  MemIniText ini{ReadTextFile(path), false};
  MemIniSetString("Recipients", "Recip2", "", &ini);
  MemIniSetString("Routing", "MessageID", "new", &ini);
  ASSERT_TRUE(SaveIniData(claim, &ini.text));
  ASSERT_TRUE(SaveIniData(claim, nullptr));

  EXPECT_EQ(ReadTextFile(path), ini.text);  // shorter than before: nothing of the old tail left
  IniDropCache(path);
  std::vector<std::pair<std::string, std::string>> recipients;
  ASSERT_TRUE(IniGetSection(path, "Recipients", &recipients));
  EXPECT_EQ(recipients, (std::vector<std::pair<std::string, std::string>>{{"Recip1", "a"}}));
  EXPECT_EQ(IniGetString(path, "Routing", "MessageID", ""), "new");
}

TEST(MemIni, CursorAppends) {
  std::string out;
  CursorAppendString(&out, "POST /mm7 ");
  CursorAppendBytes(&out, "\0\1", 2);
  CursorAppendBytes(&out, "zz", 0);
  EXPECT_EQ(out, std::string("POST /mm7 \0\1", 12));
}

}  // namespace
