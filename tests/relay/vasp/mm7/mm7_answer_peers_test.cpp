// test-labels: peers
// Every dialect's answer, with hostile error texts and identifiers, read by an independent XML
// parser (xmllint, started once for all of them): each body is well-formed and gives back the
// texts the provider must see.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/vasp/mm7/mm7_answer.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

// Gives FormatMM7Answer ten sets of facts, writes each answer's body to its own file in a
// temporary directory and passes all the paths to a single xmllint command. The XPath prints one
// bracketed line per file, and the expected lines are gathered in the same loop as the paths, so
// both lists stay in the same order. BodyOf drops the HTTP head, since only what follows the first
// empty line is XML; the answer must contain that empty line.
std::string BodyOf(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

TEST(Mm7AnswerPeers, XmllintReadsEveryDialect) {
  ASSERT_FALSE(FindOnPath("xmllint").empty()) << "xmllint (libxml2-utils) is missing: run scripts/setup";
  const std::string error = "Invalid Recipient: <x&y> \"q\" 'a'\r\nnext";
  // CR and LF each become a space before the text reaches the XML, so the pair shows as two spaces
  // in every dialect.
  const std::string shownError = "Invalid Recipient: <x&y> \"q\" 'a'  next";
  struct Case {
    const char* name;
    void (*set)(Mm7AnswerFacts&);
    bool failed;
    // A part the answer lacks prints as nothing, because string() of an empty node set is empty: a
    // standard success starts with "[|".
    std::string expected;  // [error|transaction or push id|message id]
  };
  const std::vector<Case> cases = {
      {"standard", [](Mm7AnswerFacts&) {}, true, "[" + shownError + "|a&b<c\"d|]"},
      {"standard deliver", [](Mm7AnswerFacts& f) { f.deliverReq = true; }, true, "[" + shownError + "|a&b<c\"d|]"},
      {"standard submit", [](Mm7AnswerFacts&) {}, false, "[|a&b<c\"d|id<&>@relay.example]"},
      {"draft", [](Mm7AnswerFacts& f) { f.draftSubmit = true; }, true,
       "[Unsupported Operation - " + shownError + "|a&b<c\"d|]"},
      {"draft submit", [](Mm7AnswerFacts& f) { f.draftSubmit = true; }, false,
       "[Success - OK|a&b<c\"d|id<&>@relay.example]"},
      {"MultiMedia", [](Mm7AnswerFacts& f) { f.multiMediaDeliver = true; }, true,
       "[Unsupported request -" + shownError + "|a&b<c\"d|]"},
      {"MultiMedia submit", [](Mm7AnswerFacts& f) { f.multiMediaSubmit = true; }, false,
       "[OK|a&b<c\"d|id<&>@relay.example]"},
      {"PAP", [](Mm7AnswerFacts& f) { f.pap = true; }, true, "[" + shownError + "|p&q<r\"s|]"},
      {"PAP submit", [](Mm7AnswerFacts& f) { f.pap = true; }, false, "[|p&q<r\"s|id<&>@relay.example]"},
      {"stripped", [](Mm7AnswerFacts& f) { f.stripLineBreaks = true; }, true, "[" + shownError + "|a&b<c\"d|]"},
  };
  TempDir dir;
  // RunAndCapture quotes each word with single quotes, so the XPath literals use double ones.
  std::vector<std::string> command = {
      "xmllint", "--nonet", "--xpath",
      "concat(\"[\", string((//*[local-name()=\"faultstring\" or local-name()=\"Status-Text\" or "
      "local-name()=\"Request-Status-Text\"] | //@desc)[1]), \"|\", string((//*[local-name()=\"TransactionID\" or "
      "local-name()=\"Transaction-ID\"] | //@push-id)[1]), \"|\", string((//*[local-name()=\"MessageID\" or "
      "local-name()=\"Message-ID\"] | //@message-id)[1]), \"]\")"};
  std::string expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    Mm7AnswerFacts facts;
    cases[i].set(facts);
    // The transaction id already holds one XML reference beside a raw < and quote, while the push
    // id is wholly raw. Both must read back with a single plain &.
    facts.transactionId = "a&amp;b<c\"d";
    facts.pushId = "p&q<r\"s";
    facts.messageId = "id<&>@relay.example";
    if (cases[i].failed) facts.error = error;
    const std::string path = dir.File("answer" + std::to_string(i) + ".xml");
    ASSERT_TRUE(WriteTextFile(path, BodyOf(FormatMM7Answer(facts))));
    command.push_back(path);
    expected += cases[i].expected + "\n";
  }
  // Starts at a failing value, so that only a status really stored by the run can pass.
  int status = -1;
  const std::string output = RunAndCapture(command, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, expected);
}

}  // namespace
