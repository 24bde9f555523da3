// The SI, SL and CO compilers: their tag and attribute tokens, and the two settings they
// read at every call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/wap/wbxml_compilers.h"
#include "tests/support/queue_tree.h"
#include "tests/support/wbxml_bytes.h"

namespace {

struct PushCase {
  const char* name;
  WbxmlCompiler compiler;
  std::string xml;
  const char* expected;
};

TEST(PushCompile, TokensByTheTables) {
  const std::vector<PushCase> cases = {
      {"SI with dates and the www prefix", PushSICompile,
       "<?xml version=\"1.0\"?>\n<!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" "
       "\"http://www.wapforum.org/DTD/si.dtd\">\n<si>\n<indication href=\"http://www.xyz.com/email/123/abc.wml\" "
       "created=\"1999-06-25T15:23:15Z\" si-expires=\"1999-06-30T00:00:00Z\">You have 4 new emails</indication>\n</si>",
       "02 05 6A 00 45 C6 0D 03 'xyz.com/email/123/abc.wml' 00 0A C3 07 19 99 06 25 15 23 15 10 C3 04 19 99 06 30 01 "
       "03 'You have 4 new emails' 00 01 01"},
      {"SI created date", PushSICompile, "<si><indication created=\"2002-04-16T00:00:00Z\"/></si>",
       "02 05 6A 00 45 86 0A C3 04 20 02 04 16 01 01"},
      {"SI actions", PushSICompile,
       "<si><indication action=\"signal-high\"/><indication action=DELETE/><indication action/>"
       "<indication action=\"bogus\"/><indication action='signal-none'/></si>",
       "02 05 6A 00 45 86 08 01 86 09 01 86 07 01 86 07 01 86 05 01 01"},
      {"SI href prefixes in any case", PushSICompile,
       "<si><indication href=\"HTTP://WWW.Example.com/\"/><indication href=\"https://a\"/>"
       "<indication href=\"https://www.b\"/><indication href=\"ftp://c\"/><indication href=\"\"/></si>",
       "02 05 6A 00 45 86 0D 03 'Example.com/' 00 01 86 0E 03 'a' 00 01 86 0F 03 'b' 00 01 86 0B 03 'ftp://c' 00 01 "
       "86 0B 01 01"},
      {"SI attribute names found inside other names", PushSICompile,
       "<si><indication xhref=\"http://a\" si-id=\"id1\" class=\"c\"/></si>",
       "02 05 6A 00 45 86 0C 03 'a' 00 11 03 'id1' 00 12 03 'c' 00 01 01"},
      {"SI info and items, unknown attributes dropped", PushSICompile,
       "<si><info><item class=\"k\" other=\"href\">v</item></info></si>",
       "02 05 6A 00 45 47 C8 12 03 'k' 00 01 03 'v' 00 01 01 01"},
      {"SI entity in an attribute and in the text", PushSICompile,
       "<si><indication href=\"http://a?b=1&amp;c=2\">A &amp; B</indication></si>",
       "02 05 6A 00 45 C6 0C 03 'a?b=1&c=2' 00 01 03 'A ' 00 02 26 03 ' B' 00 01 01"},
      {"SL with action", PushSLCompile, "<sl href=\"http://www.a.com/x\" action=\"cache\"/>",
       "02 06 6A 00 85 0A 03 'a.com/x' 00 07 01"},
      {"SL defaults and prefixes", PushSLCompile,
       "<sl action href=\"https://b\"></sl>", "02 06 6A 00 C5 06 0B 03 'b' 00 01 01"},
      {"SL execute-low and plain href", PushSLCompile, "<sl action=\"execute-low\" href=\"wtai://x\"/>",
       "02 06 6A 00 85 05 08 03 'wtai://x' 00 01"},
      {"SL secure www", PushSLCompile, "<sl href=\"https://www.c\"/>", "02 06 6A 00 85 0C 03 'c' 00 01"},
      {"CO objects and services", PushCOCompile,
       "<co>\n<invalidate-object uri=\"http://www.a.com/x\"/>\n<invalidate-service uri=\"https://b\"/>\n"
       "<invalidate-object uri=\"https://www.c\"/><invalidate-service uri=\"http://d\"/>"
       "<invalidate-object uri=\"e\"/></co>",
       "02 07 6A 00 45 86 07 03 'a.com/x' 00 01 87 08 03 'b' 00 01 86 09 03 'c' 00 01 87 06 03 'd' 00 01 "
       "86 05 03 'e' 00 01 01"},
      {"roots in capitals are not found", PushSLCompile, "<SL href=\"http://a\"/>", ""},
      {"CO root is found only as co", PushCOCompile, "<CO></CO>", ""},
  };
  for (const PushCase& c : cases) {
    EXPECT_EQ(CompileToHex(c.compiler, c.xml), ExpectedWbxml(c.expected)) << c.name;
  }
}

class PushCompileSettings : public QueueTreeTest {};

TEST_F(PushCompileSettings, VersionAndCharsetApplyToTheNextCall) {
  const std::string xml = "<si><indication>caf\xC3\xA9</indication></si>";
  EXPECT_EQ(CompileToHex(PushSICompile, xml, true, true),
            ExpectedWbxml("02 05 6A 00 45 46 03 'caf' C3 A9 00 01 01"));
  WriteTollan("[TOLLAN]\r\nWAPPushUseUTF8=No\r\nWAPPushWBXMLVersion=1.3\r\n");
  EXPECT_EQ(CompileToHex(PushSICompile, xml, true, true), ExpectedWbxml("03 05 04 00 45 46 03 'caf' E9 00 01 01"));
  WriteTollan("[TOLLAN]\r\nWAPPushWBXMLVersion=0.9\r\n");
  EXPECT_EQ(CompileToHex(PushSLCompile, "<sl/>"), ExpectedWbxml("02 06 6A 00 05"));
  WriteTollan("[TOLLAN]\r\nWAPPushWBXMLVersion=1.1\r\n");
  EXPECT_EQ(CompileToHex(PushCOCompile, "<co/>"), ExpectedWbxml("01 07 6A 00 05"));
  WriteTollan("[TOLLAN]\r\nWAPPushWBXMLVersion=x\r\n");
  EXPECT_EQ(CompileToHex(PushCOCompile, "<co/>"), ExpectedWbxml("02 07 6A 00 05"));
}

}  // namespace
