// Token replacement in templates: the four inserters in their buffer and std::string forms,
// the URL encoder's exact character set, widths, and cuts at the buffer size.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/text/templates.h"

namespace {

// Runs tables of template texts through four token inserters and compares the exact results. The
// enum picks the inserter, and two helpers call either its fixed-buffer form or its std::string
// form, so one case can be checked against both. Cases about truncation go through the buffer
// helper only, because they depend on a size. The remaining tests call the encoders, the escapers
// and the plain pattern replacement directly.
enum class Inserter { AsIs, URL, JSON, HTML };

// Supplies the function name for the failure trace, since cases of different inserters share one
// loop.
const char* Name(Inserter kind) {
  switch (kind) {
    case Inserter::AsIs: return "ReplaceToken";
    case Inserter::URL: return "ReplaceTokenURLEncoded";
    case Inserter::JSON: return "ReplaceTokenJSONEscaped";
    case Inserter::HTML: return "ReplaceTokenHTMLEscaped";
  }
  return "";
}

// Runs the buffer form on a buffer of exactly size bytes (so ASan sees any overrun).
std::string ReplaceInBuffer(Inserter kind, const std::string& text, std::string_view token,
                            std::string_view value, size_t size) {
  std::vector<char> buffer(size);
  // The terminator is copied only if it fits. With the 10-character text "@@X@@ tail" and size 8,
  // the buffer starts as "@@X@@ ta" without a terminator, so the inserter must respect the size on
  // input as well as on output.
  std::memcpy(buffer.data(), text.c_str(), std::min(text.size() + 1, size));
  switch (kind) {
    case Inserter::AsIs: ReplaceToken(buffer.data(), token, value, size); break;
    case Inserter::URL: ReplaceTokenURLEncoded(buffer.data(), token, value, size); break;
    case Inserter::JSON: ReplaceTokenJSONEscaped(buffer.data(), token, value, size); break;
    case Inserter::HTML: ReplaceTokenHTMLEscaped(buffer.data(), token, value, size); break;
  }
  // The scan is bounded by the size, so a missing terminator shows up as length == size and fails
  // the check instead of reading past the buffer.
  const size_t length = strnlen(buffer.data(), size);
  EXPECT_LT(length, size) << "result not terminated within the buffer";
  return std::string(buffer.data(), length);
}

// Takes the text by value: the inserters work in place, and the case's own text must stay intact
// for other calls and messages.
std::string ReplaceInString(Inserter kind, std::string text, std::string_view token,
                            std::string_view value) {
  switch (kind) {
    case Inserter::AsIs: ReplaceToken(text, token, value); break;
    case Inserter::URL: ReplaceTokenURLEncoded(text, token, value); break;
    case Inserter::JSON: ReplaceTokenJSONEscaped(text, token, value); break;
    case Inserter::HTML: ReplaceTokenHTMLEscaped(text, token, value); break;
  }
  return text;
}

struct ReplaceCase {
  const char* what;
  Inserter kind;
  std::string text;
  std::string token;
  // When adding bytes as hex escapes, note that an escape takes in every hex digit that follows.
  // "\xA9llo" works because l is not one; a letter from a to f would need a split literal.
  std::string value;
  std::string expected;
};

// Every case holds for the buffer form (with room to spare) and the std::string form.
TEST(Templates, ReplacesEveryOccurrenceWithTheConvertedValue) {
  // Three rules are easy to miss in these cases. Inserted text is not searched again, so a value
  // containing the token can't expand endlessly. A match may begin inside a run of at-signs:
  // "x@@@@B@@y" keeps the first two and becomes "x@@vy". Widths count characters of the value
  // before escaping: "<b>x" at width 3 keeps "<b>", which is then written as "&lt;b&gt;" although
  // that is 9 characters long.
  const std::vector<ReplaceCase> cases = {
      {"token twice, any case", Inserter::AsIs, "Hi @@Name@@, bye @@NAME@@.", "@@name@@", "Bo",
       "Hi Bo, bye Bo."},
      {"value holding the token is inserted once", Inserter::AsIs, "[@@X@@][@@X@@]", "@@X@@",
       "<@@X@@>", "[<@@X@@>][<@@X@@>]"},
      {"value holding the token at its end", Inserter::AsIs, "@@X@@", "@@X@@", "a@@X@@",
       "a@@X@@"},
      {"empty value removes the token", Inserter::AsIs, "a@@X@@b", "@@X@@", "", "ab"},
      {"no occurrence", Inserter::AsIs, "plain text", "@@X@@", "v", "plain text"},
      {"empty token changes nothing", Inserter::AsIs, "a@@b", "", "v", "a@@b"},
      {"token right after another token", Inserter::AsIs, "@@A@@@@B@@", "@@B@@", "v",
       "@@A@@v"},
      {"run of at-signs before a name", Inserter::AsIs, "x@@@@B@@y", "@@B@@", "v", "x@@vy"},
      {"partial token is not a match", Inserter::AsIs, "@@Nam@@ @@Names@@", "@@Name@@", "v",
       "@@Nam@@ @@Names@@"},
      {"plain pattern without at-signs", Inserter::AsIs, "Dear CUSTOMER, customer", "customer",
       "Ann", "Dear Ann, Ann"},

      {"URL: blank, ampersand and Windows-1252 e-acute", Inserter::URL, "u?v=@@V@@", "@@V@@",
       "a b&c=d/\xE9", "u?v=a%20b%26c=d/%E9"},
      {"URL: value with the token is encoded once", Inserter::URL, "@@V@@;@@V@@", "@@v@@",
       "@@V@@ ", "@@V@@%20;@@V@@%20"},

      {"JSON: tab, quote and 0x01", Inserter::JSON, "{\"t\":\"@@T@@\"}", "@@T@@",
       "a\t\"\x01z", "{\"t\":\"a\\t\\\" z\"}"},
      {"JSON: the other named controls and backslash", Inserter::JSON, "@@T@@", "@@T@@",
       "\b\n\f\r\\/\x1F\xC3\xA9", "\\b\\n\\f\\r\\\\/ \xC3\xA9"},

      {"HTML: entities and apostrophe", Inserter::HTML, "<i>@@V@@</i>", "@@V@@",
       "\"Tom\" & <Jerry>'s", "<i>&quot;Tom&quot; &amp; &lt;Jerry&gt;&#39;s</i>"},
      {"HTML: width pads after", Inserter::HTML, "[@@V@@:10]", "@@V@@", "abc", "[abc       ]"},
      {"HTML: minus width pads in front", Inserter::HTML, "[@@V@@:-10]", "@@V@@", "abc",
       "[       abc]"},
      {"HTML: width cuts the value", Inserter::HTML, "[@@V@@:2]", "@@V@@", "abc", "[ab]"},
      {"HTML: an entity counts as one character", Inserter::HTML, "[@@V@@:3]", "@@V@@", "<b>x",
       "[&lt;b&gt;]"},
      {"HTML: apostrophe counts as one character", Inserter::HTML, "[@@V@@:-3]", "@@V@@", "'",
       "[  &#39;]"},
      {"HTML: a UTF-8 letter counts as one character", Inserter::HTML, "[@@V@@:3]", "@@V@@",
       "h\xC3\xA9llo", "[h\xC3\xA9l]"},
      {"HTML: lone colon removed", Inserter::HTML, "[@@V@@:]", "@@V@@", "abc", "[abc]"},
      {"HTML: lone colon and minus removed", Inserter::HTML, "[@@V@@:-]", "@@V@@", "abc",
       "[abc]"},
      {"HTML: width 0 is no width", Inserter::HTML, "[@@V@@:0]", "@@V@@", "abc", "[abc]"},
      {"HTML: minus without colon is text", Inserter::HTML, "[@@V@@-4]", "@@V@@", "abc",
       "[abc-4]"},
      {"HTML: given, lower and upper spellings; not mixed", Inserter::HTML,
       "@@Name@@ @@name@@ @@NAME@@ @@nAME@@", "@@Name@@", "v", "v v v @@nAME@@"},
      {"HTML: a value holding the lower-case token is not expanded", Inserter::HTML,
       "@@Name@@|@@name@@", "@@Name@@", "@@name@@", "@@name@@|@@name@@"},
      {"HTML: each occurrence has its own width", Inserter::HTML, "@@V@@:4|@@V@@|@@V@@:-2",
       "@@V@@", "abc", "abc |abc|ab"},
  };
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(std::string(Name(c.kind)) + ": " + c.what);
    // 4096 bytes exceed every result in the table, so no cut occurs and both forms must give the
    // same text.
    EXPECT_EQ(ReplaceInBuffer(c.kind, c.text, c.token, c.value, 4096), c.expected);
    EXPECT_EQ(ReplaceInString(c.kind, c.text, c.token, c.value), c.expected);
  }
}

// The encoder is compared byte by byte with the set of characters that stay unescaped.
TEST(Templates, URLEncodingKeepsExactlyTheUnreservedSet) {
  // The set is wider than letters and digits: slash, equals sign, at-sign and byte 0x7F pass
  // through, while blank, plus, percent, ampersand, backslash and all bytes from 0x80 are escaped.
  const std::string unchanged =
      "$'()-./0123456789=@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~\x7F";
  // The counter is an int so that it can reach 256 and end the loop. Zero is left out, so the test
  // makes no statement about an embedded null byte.
  for (int byte = 1; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const std::string encoded = URLEncodeValue(std::string(1, c));
    if (unchanged.find(c) != std::string::npos) {
      EXPECT_EQ(encoded, std::string(1, c)) << "byte " << byte;
    } else {
      char expected[4];
      // Formats the int and not the char, which may be negative from 0x80 up and would then print
      // more than two digits. Byte 233 gives "%E9", which with its terminator fills the four bytes
      // exactly.
      std::snprintf(expected, sizeof expected, "%%%02X", byte);
      EXPECT_EQ(encoded, expected) << "byte " << byte;
    }
  }
  EXPECT_EQ(URLEncodeValue(""), "");
  std::string appended = "x=";
  // Appending encodes only the new value and leaves the text already in the string alone.
  AppendURLEncoded(appended, "1&2");
  EXPECT_EQ(appended, "x=1%262");
}

struct CutCase {
  const char* what;
  Inserter kind;
  std::string text;
  std::string token;
  std::string value;
  // Counts the whole buffer including the terminator, so size 8 leaves room for 7 characters of
  // result.
  size_t size;
  std::string expected;
};

TEST(Templates, ResultsAreCutAtTheBufferSize) {
  // At 5004 characters this token is far longer than both the text and the 64-byte buffer it is
  // used with, so a search must cope with a pattern that can't fit.
  const std::string longToken = "@@" + std::string(5000, 'T') + "@@";
  // The cut applies to the finished text, wherever it falls. "a@@X@@bc" with "123456" at size 9
  // keeps "a123456b" and loses the c. It may also split an escape: three blanks at size 6 end as
  // "%20%2". A huge width is limited by the buffer too: at size 10 the minus width leaves 7 blanks
  // before "ab", so the value itself survives.
  const std::vector<CutCase> cases = {
      {"value longer than the buffer", Inserter::AsIs, "@@X@@ tail", "@@X@@", "0123456789", 8,
       "0123456"},
      {"second occurrence beyond the cut", Inserter::AsIs, "@@X@@@@X@@", "@@X@@", "abcdefgh",
       6, "abcde"},
      {"cut inside the rest of the template", Inserter::AsIs, "a@@X@@bc", "@@X@@", "123456",
       9, "a123456b"},
      {"encoded value cut", Inserter::URL, "@@X@@", "@@X@@", "   ", 6, "%20%2"},
      {"size 1 leaves an empty text", Inserter::AsIs, "@@X@@", "@@X@@", "v", 1, ""},
      {"token longer than the text", Inserter::AsIs, "@@TT@@", longToken, "v", 64, "@@TT@@"},
      {"over-long width stays within the buffer", Inserter::HTML,
       "[@@V@@:99999999999999999999999]", "@@V@@", "ab", 16, "[ab" + std::string(12, ' ')},
      {"over-long minus width stays within the buffer", Inserter::HTML, "@@V@@:-4000000000",
       "@@V@@", "ab", 10, std::string(7, ' ') + "ab"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(std::string(Name(c.kind)) + ": " + c.what);
    EXPECT_EQ(ReplaceInBuffer(c.kind, c.text, c.token, c.value, c.size), c.expected);
  }
}

TEST(Templates, UnterminatedBufferIsCutNotOverread) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // Copies the token without its terminator, leaving "@@X@@xxx" with no null byte in all 8 bytes.
  std::memcpy(buffer, "@@X@@", 5);
  ReplaceToken(buffer, "@@X@@", "v", sizeof buffer);
  // Two x remain, not three: the last byte is given up for the terminator, so the text counts as
  // "@@X@@xx" before the replacement.
  EXPECT_STREQ(buffer, "vxx");
}

TEST(Templates, OverlongWidthInUnboundedFormIsCapped) {
  std::string text = "@@V@@:99999999999";
  ReplaceTokenHTMLEscaped(text, "@@V@@", "ab");
  // The string form has no buffer size to limit the padding, so a fixed cap applies: "ab" plus
  // 65533 blanks. Without one, a width typed into a template could demand gigabytes.
  EXPECT_EQ(text.size(), 65535u);
  EXPECT_EQ(text.substr(0, 3), "ab ");
}

TEST(Templates, EscapersAloneMatchTheInserters) {
  EXPECT_EQ(JSONEscapeValue("a\t\"\x01"), "a\\t\\\" ");
  EXPECT_EQ(HTMLEscapeValue("<a href='x'>&\"</a>"),
            "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
}

TEST(Templates, ReplaceAllNoCaseFindsTheGivenLowerAndUpperFormsOnly) {
  std::string text = "Ab ab AB aB";
  ReplaceAllNoCase(text, "Ab", "x");
  // The last word stays because "aB" is neither the given spelling nor its all-lower or all-upper
  // form.
  EXPECT_EQ(text, "x x x aB");
  text = "cid:1 and CID:1";
  // The search must continue behind the inserted text; starting over would find "cid:1" in it
  // again and append ".jpg" without end. The upper-case match receives the replacement exactly as
  // given.
  ReplaceAllNoCase(text, "cid:1", "cid:1.jpg");  // the replacement holds the pattern
  EXPECT_EQ(text, "cid:1.jpg and cid:1.jpg");
  text = "aaaa";
  // For a std::string the limit is the number of characters kept: four replacements would give 12,
  // and 6 remain.
  ReplaceAllNoCase(text, "a", "bbb", 6);
  EXPECT_EQ(text, "bbbbbb");
  char buffer[8] = "a-a-a";
  // For a char buffer the size includes the terminator, so 8 bytes hold 7 characters and the full
  // "xyz-xyz-xyz" stops after the second group.
  ReplaceAllNoCase(buffer, "a", "xyz", sizeof buffer);
  EXPECT_STREQ(buffer, "xyz-xyz");
}

}  // namespace
