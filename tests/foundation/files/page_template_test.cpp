// The page framework shared by the administration pages: the template walk (line-end
// markers, condition blocks, the error block, row blocks replayed), the page buffer's growth,
// the stored-password scrambler, the order of account names and credit amounts of forms.
#include <string>

#include <gtest/gtest.h>

#include "foundation/base/memory.h"
#include "foundation/files/page_template.h"
#include "foundation/http/server/page_buffer.h"
#include "foundation/text/password_scrambler.h"
#include "foundation/text/templates.h"
#include "foundation/text/user_name_order.h"
#include "gateway/admin/admin_page.h"
#include "tests/support/test_support.h"

namespace {

std::string Render(const std::string& text, const TemplateRules& rules, const std::vector<std::string>& rows = {}) {
  TempDir dir;
  EXPECT_TRUE(WriteTextFile(dir.File("T.HTM"), text));
  PageTemplate page;
  EXPECT_TRUE(LoadPageTemplate(dir.File("T.HTM"), &page));
  PageWriter out;
  WalkTemplate(page, 0, page.lines.size(), rules, out, [&](size_t index, std::string& line, PageWriter& w) {
    if (line.find("<!@@StartRows@@>") != std::string::npos) {
      const size_t end = FindTemplateLine(page, index + 1, "<!@@EndRows@@>");
      for (const std::string& row : rows) {
        WalkTemplate(page, index + 1, end, rules, w, [&](size_t i, std::string& rowLine, PageWriter& rw) {
          ReplaceTokenHTMLEscaped(rowLine, "@@Row@@", row);
          rw.EmitLine(rowLine);
          return i + 1;
        });
      }
      return end + 1;
    }
    ReplaceTokenHTMLEscaped(line, "@@Name@@", "<b>&'\"");
    w.EmitLine(line);
    return index + 1;
  });
  return out.text;
}

TEST(AdminTemplates, WalkRules) {
  const std::string text =
      "head @@Name@@\r\n"
      "@@BeginNoCrlf@@\r\n"
      "a\r\nb\r\n"
      "@@EndNoCrlf@@\r\n"
      "@@BeginIfError@@\r\n"
      "error: @@ErrorMessage@@\r\n"
      "@@EndIfError@@\r\n"
      "@@BeginIfShown@@ dropped marker text\r\n"
      "shown\r\n"
      "@@BeginIfHidden@@\r\n"
      "inner hidden\r\n"
      "@@EndIfHidden@@\r\n"
      "@@EndIfShown@@\r\n"
      "@@BeginIfHidden@@\r\n"
      "hidden\r\n"
      "@@BeginNoCrlf@@\r\n"
      "@@EndIfHidden@@\r\n"
      "<!@@StartRows@@>\r\n"
      "row @@Row@@\r\n"
      "<!@@EndRows@@>\r\n"
      "tail\r\n";
  TemplateRules rules;
  rules.conditions = {{"Shown", true}, {"Hidden", false}};
  EXPECT_EQ(Render(text, rules, {"1", "<2>"}),
            "head &lt;b&gt;&amp;&#39;&quot;\r\nabshown\r\nrow 1\r\nrow &lt;2&gt;\r\ntail\r\n");
  rules.errorMessage = "bad <input>";
  EXPECT_EQ(Render(text, rules), "head &lt;b&gt;&amp;&#39;&quot;\r\naberror: bad &lt;input&gt;\r\nshown\r\ntail\r\n");
}

TEST(AdminTemplates, PageBufferGrowsAndKeepsEverything) {
  TextBuffer buffer;
  buffer.Append("x");
  EXPECT_EQ(buffer.capacity, kPageBufferFirstCapacity);
  std::string expected = "x";
  const std::string block(5000, 'b');
  buffer.Append(block);
  expected += block;
  EXPECT_EQ(buffer.capacity, 8192);
  buffer.Append(block);  // 10001 + 1 > 8192: grows to the larger of need and 1.5 times
  expected += block;
  EXPECT_EQ(buffer.capacity, 12288);
  const std::string large(40000, 'c');
  buffer.Append(large);
  expected += large;
  EXPECT_EQ(buffer.capacity, 50002);
  EXPECT_EQ(buffer.View(), expected);
  char* data = nullptr;
  int32_t capacity = 0, length = 0;
  AppendResponseBuffer(&data, &capacity, &length, "zero-terminated", 0);
  AppendResponseBuffer(&data, &capacity, &length, "!", -1);
  EXPECT_EQ(std::string(data, static_cast<size_t>(length)), "zero-terminated!");
  GWfree(data);
}

TEST(AdminTemplates, PasswordScramblerAndNames) {
  // A known stored form (made by hand from the rule) and round trips of every byte value.
  EXPECT_EQ(ScramblePassword("qumbesk", "secret"), "CWOULSNTEUPK");
  EXPECT_EQ(UnscramblePassword("qumbesk", "CWOULSNTEUPK"), "secret");
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  all += all;
  EXPECT_EQ(UnscramblePassword("otherky", ScramblePassword("otherky", all)), all.substr(0, kScrambledPasswordBytes));
  EXPECT_EQ(ScramblePassword("", "x"), "");
  EXPECT_EQ(UnscramblePassword("qumbesk", ""), "");
  // Letters out of range add nothing; an odd length ends with a high half alone.
  EXPECT_EQ(UnscramblePassword("qumbesk", "C"), UnscramblePassword("qumbesk", "C!"));
  EXPECT_EQ(ScramblePassword("qumbesk", std::string(600, 'a')).size(), 2 * kScrambledPasswordBytes);

  EXPECT_EQ(CompareUserNames("alice", "ALICE"), 0);
  EXPECT_EQ(CompareUserNames("alice", "Bob"), -1);
  EXPECT_EQ(CompareUserNames("bob", "alice"), 1);
  EXPECT_EQ(CompareUserNames("al", "alice"), -1);

  struct Case {
    const char* text;
    int64_t thousandths;
  };
  const Case cases[] = {{"12.5", 12500}, {"-0.125", -125}, {"  7", 7000}, {"3.14159", 3141}, {"", 0}, {"  ", 0}};
  for (const Case& c : cases) EXPECT_EQ(ParseCreditsToAdd(c.text), c.thousandths) << c.text;
}

}  // namespace
