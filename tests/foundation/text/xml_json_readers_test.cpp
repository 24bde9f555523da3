// The XML and JSON readers over received bodies: element paths with namespace prefixes and
// indexes, empty elements, CDATA and comments, arrays of JSON objects, unquoted scalars,
// string escapes and surrogate pairs, entities, tags and attributes. Every row is read from a
// heap block of exactly the text's length, so a reader that looks one byte past the text is
// an AddressSanitizer error, and the block is compared afterwards, so a reader that writes
// into its input fails here too.
#include "foundation/text/xml_json_readers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

enum class Reader {
  kXmlSpan,         // FindXMLElement(path, index)
  kXmlText,         // GetXMLElementText(path, no stripping, size)
  kXmlTextStripped, // GetXMLElementText(path, markup stripped, size)
  kJsonSpan,        // FindJSONValue(path, index)
  kJsonString,      // GetJSONString(path, size)
  kJsonItemString,  // FindJSONValue(first component, index), then GetJSONString(rest) inside
  kJsonUnescape,    // JSONUnescape(text)
  kXmlEntities,     // DecodeXMLEntities(text)
  kXmlTags,         // every NextXMLTag name from the start
  kXmlAttributes,   // GetXMLAttributeN 1, 2, ... of the first tag named path
  kXmlAttribute,    // GetXMLAttribute(tag "@" attribute in path)
};

constexpr const char* kNone = "(none)";

struct Case {
  const char* what;
  Reader reader;
  const char* path;
  unsigned index;
  std::string_view text;
  // A span as its characters, an empty span as "@" and its offset, a failed read as kNone;
  // tags and attributes as a list separated by "|".
  const char* expected;
  size_t size = 8192;
};

// A copy of the text in a heap block of exactly its length.
class ExactText {
 public:
  explicit ExactText(std::string_view text)
      : length_(text.size()), block_(new char[text.empty() ? 1 : text.size()]) {
    if (!text.empty()) std::memcpy(block_.get(), text.data(), text.size());
  }
  std::string_view view() const { return std::string_view(block_.get(), length_); }

 private:
  size_t length_;
  std::unique_ptr<char[]> block_;
};

std::string ShowSpan(bool found, std::string_view span, std::string_view text) {
  if (!found) return kNone;
  EXPECT_TRUE(span.data() >= text.data() && span.data() + span.size() <= text.data() + text.size())
      << "span outside the text";
  if (span.empty()) return "@" + std::to_string(span.data() - text.data());
  return std::string(span);
}

std::string ShowCopy(bool found, const std::string& out) {
  if (found) return out;
  EXPECT_EQ(out, "") << "a failed read leaves an empty text";
  return kNone;
}

std::string Read(const Case& c, std::string_view text) {
  std::string_view span;
  std::string out;
  switch (c.reader) {
    case Reader::kXmlSpan:
      return ShowSpan(FindXMLElement(c.path, c.index, text, &span), span, text);
    case Reader::kXmlText:
      return ShowCopy(GetXMLElementText(c.path, false, text, &out, c.size), out);
    case Reader::kXmlTextStripped:
      return ShowCopy(GetXMLElementText(c.path, true, text, &out, c.size), out);
    case Reader::kJsonSpan:
      return ShowSpan(FindJSONValue(c.path, c.index, text, &span), span, text);
    case Reader::kJsonString:
      return ShowCopy(GetJSONString(c.path, text, &out, c.size), out);
    case Reader::kJsonItemString: {
      const std::string_view path = c.path;
      const size_t slash = path.find('/');
      if (!FindJSONValue(path.substr(0, slash), c.index, text, &span)) return kNone;
      return ShowCopy(GetJSONString(path.substr(slash + 1), span, &out, c.size), out);
    }
    case Reader::kJsonUnescape:
      out.assign(text);
      JSONUnescape(&out);
      return out;
    case Reader::kXmlEntities:
      out.assign(text);
      DecodeXMLEntities(&out);
      return out;
    case Reader::kXmlTags: {
      std::string name;
      for (size_t at = NextXMLTag(text, 0, &name); at != std::string_view::npos; at = NextXMLTag(text, at, &name)) {
        EXPECT_EQ(text.substr(at, name.size()), name) << "the position is the name's";
        out += (out.empty() ? "" : "|") + name;
      }
      return out;
    }
    case Reader::kXmlAttributes: {
      std::string name;
      size_t at = NextXMLTag(text, 0, &name);
      while (at != std::string_view::npos && name != c.path) at = NextXMLTag(text, at, &name);
      if (at == std::string_view::npos) return kNone;
      std::string attribute;
      std::string value;
      for (unsigned n = 1; GetXMLAttributeN(text, at, n, &attribute, &value); ++n) {
        out += (out.empty() ? "" : "|") + attribute + "=" + value;
      }
      return out;
    }
    case Reader::kXmlAttribute: {
      const std::string_view path = c.path;
      const size_t at = path.find('@');
      return ShowCopy(GetXMLAttribute(text, path.substr(0, at), path.substr(at + 1), &out), out);
    }
  }
  return "unknown reader";
}

constexpr std::string_view kResponses =
    "<Response><Item>first</Item><Item>second</Item></Response>"
    "<Response><Item>third</Item></Response>";
constexpr std::string_view kMessages =
    R"({"count":3,"messages":[ {"id":"m1","text":"a}b"}, {"id":"m2","text":"x"} ,)"
    R"({ "id":"m3", "text":"third \"one\"", "to":{"number":"+4477"} } ]})";

const Case kCases[] = {
    // XML element paths.
    {"a namespace prefix", Reader::kXmlSpan, "Status", 0,
     "<?xml version=\"1.0\"?><a:Reply xmlns:a=\"urn:x\"><a:Status>OK</a:Status></a:Reply>", "OK"},
    {"name case ignored, no longer name taken", Reader::kXmlSpan, "status", 0,
     "<StatusCode>9</StatusCode><STATUS> OK \r\n</STATUS>", "OK"},
    {"second item inside the first parent", Reader::kXmlSpan, "Response/Item", 1, kResponses, "second"},
    {"later parents are not searched", Reader::kXmlSpan, "Response/Item", 2, kResponses, kNone},
    {"index counts the last component", Reader::kXmlSpan, "Item", 2, kResponses, "third"},
    {"empty element at its >", Reader::kXmlSpan, "Empty", 0, "<r><Empty at=\"x/y\"/></r>", "@19"},
    {"quoted > inside an attribute", Reader::kXmlSpan, "a", 0, "<a t='1>2' u=\"/\">v</a>", "v"},
    {"nested elements counted", Reader::kXmlSpan, "Item", 0, "<Item><Item>in</Item><br/>x</Item>",
     "<Item>in</Item><br/>x"},
    {"CDATA kept with its markers", Reader::kXmlSpan, "Text", 0, "<Text><![CDATA[a </b> c]]></Text>",
     "<![CDATA[a </b> c]]>"},
    {"a comment holding an end tag", Reader::kXmlSpan, "Text", 0, "<Text>a<!-- </Text> -->b</Text>",
     "a<!-- </Text> -->b"},
    {"no end tag: to the end", Reader::kXmlSpan, "Text", 0, "<Text>cut short \n", "cut short"},
    {"empty component", Reader::kXmlSpan, "Response//Item", 0, kResponses, kNone},
    {"markup stripped with its blanks", Reader::kXmlTextStripped, "Text", 0,
     "<Text>Hello <b> big</b>  world</Text>", "Hello bigworld"},
    {"copy keeps entities", Reader::kXmlText, "Text", 0, "<Text>a &amp; b</Text>", "a &amp; b"},
    {"copy cut before a split character", Reader::kXmlText, "Text", 0, "<Text>caf\xC3\xA9</Text>", "caf", 5},
    // JSON values.
    {"third object of an array", Reader::kJsonSpan, "messages", 2, kMessages,
     R"("id":"m3", "text":"third \"one\"", "to":{"number":"+4477"} )"},
    {"a brace inside a string", Reader::kJsonSpan, "messages", 0, kMessages, R"("id":"m1","text":"a}b")"},
    {"past the last object", Reader::kJsonSpan, "messages", 3, kMessages, kNone},
    {"key inside the third object", Reader::kJsonItemString, "messages/text", 2, kMessages, "third \"one\""},
    {"nested path", Reader::kJsonString, "to/number", 0, kMessages, "+4477"},
    {"scalar with an index", Reader::kJsonSpan, "count", 1, kMessages, kNone},
    {"null", Reader::kJsonString, "a", 0, R"({"a":null})", kNone},
    {"NULL in capitals", Reader::kJsonString, "a", 0, R"({"a": NULL })", kNone},
    {"empty string is found", Reader::kJsonString, "a", 0, R"({"a":""})", ""},
    {"last number whole", Reader::kJsonString, "id", 0, R"({"id":123})", "123"},
    {"last boolean whole", Reader::kJsonString, "a", 0, R"({"a":true})", "true"},
    {"number before a blank", Reader::kJsonString, "n", 0, "{\"n\": 42 ,\"m\":1}", "42"},
    {"number before ]", Reader::kJsonString, "n", 0, "[{\"n\":-1.5e3]", "-1.5e3"},
    {"number before a control", Reader::kJsonString, "n", 0, "{\"n\":5\r\n}", "5"},
    {"a value equal to the key", Reader::kJsonString, "text", 0, R"({"kind":"text","text":"hello"})", "hello"},
    {"a key inside a string", Reader::kJsonString, "id", 0, R"({"note":"say \"id\": 5","id":"x"})", "x"},
    {"blanks before the key", Reader::kJsonString, "id", 0, R"({" id" : "y"})", "y"},
    {"\\u00e9 as two bytes", Reader::kJsonString, "t", 0, R"({"t":"caf\u00e9"})", "caf\xC3\xA9"},
    {"a pair as one character", Reader::kJsonString, "t", 0, R"({"t":"\ud83d\ude00!"})", "\xF0\x9F\x98\x80!"},
    {"string cut before a split character", Reader::kJsonString, "t", 0, R"({"t":"caf\u00e9"})", "caf", 5},
    // String escapes.
    {"upper-case U", Reader::kJsonUnescape, "", 0, R"(\U00E9)", "\xC3\xA9"},
    {"lone high surrogate", Reader::kJsonUnescape, "", 0, R"(\ud83dx)", "-x"},
    {"lone low surrogate", Reader::kJsonUnescape, "", 0, R"(\ude00)", "-"},
    {"pair in the wrong order", Reader::kJsonUnescape, "", 0, R"(\ude00\ud83d)", "--"},
    {"high surrogate before a plain escape", Reader::kJsonUnescape, "", 0, R"(\ud83d\u0041)", "-A"},
    {"\\u0000 gives nothing", Reader::kJsonUnescape, "", 0, R"(a\u0000b)", "ab"},
    {"short \\u", Reader::kJsonUnescape, "", 0, R"(\u12)", "u12"},
    {"control escapes", Reader::kJsonUnescape, "", 0, R"(\b\f\n\r\t)", "\b\f\n\r\t"},
    {"others stand for themselves", Reader::kJsonUnescape, "", 0, R"(\"\\\/\q)", "\"\\/q"},
    {"backslash at the end stays", Reader::kJsonUnescape, "", 0, "a\\", "a\\"},
    // Entities.
    {"one pass", Reader::kXmlEntities, "", 0, "&amp;lt;", "&lt;"},
    {"decimal", Reader::kXmlEntities, "", 0, "caf&#233;", "caf\xC3\xA9"},
    {"hex above U+FFFF", Reader::kXmlEntities, "", 0, "&#x1F600;", "\xF0\x9F\x98\x80"},
    {"decimal above U+FFFF", Reader::kXmlEntities, "", 0, "&#128512;", "\xF0\x9F\x98\x80"},
    {"names, any case", Reader::kXmlEntities, "", 0, "&QUOT;&apos;&Lt;&gt;&nbsp;&shy;", "\"'<>\xC2\xA0\xC2\xAD"},
    {"a surrogate is no character", Reader::kXmlEntities, "", 0, "&#xD800;", "-"},
    {"past U+10FFFF", Reader::kXmlEntities, "", 0, "&#x110000;&#99999999999999999999;", "--"},
    {"others stay", Reader::kXmlEntities, "", 0, "&#X41; &#; &amp &bogus; &#65", "&#X41; &#; &amp &bogus; &#65"},
    // Tags and attributes.
    {"comment, declaration and CDATA", Reader::kXmlTags, "", 0,
     "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"v\">]><!-- <hidden> --><r>"
     "<![CDATA[<not/>]]>< br/></r>",
     "?xml|r|![CDATA[|br|/r"},
    {"a < ends a tag name", Reader::kXmlTags, "", 0, "<a<b/>", "a|b"},
    {"double, single and unquoted values", Reader::kXmlAttributes, "t", 0,
     "<r><t a=\"x>y\" b='q\"r' c=plain d = \"spaced \" checked\ne=1/></r>",
     "a=x>y|b=q\"r|c=plain|d=spaced|checked=|e=1"},
    {"a tag left open ends at the next", Reader::kXmlAttributes, "t", 0, "<t a=1 <u b=2>", "a=1"},
    {"CDATA has no attributes", Reader::kXmlAttributes, "![CDATA[", 0, "<![CDATA[ a=1 ]]>", ""},
    {"first tag that has it, decoded", Reader::kXmlAttribute, "t@id", 0,
     "<t x=\"1\"/><T ID=\"a&amp;b\"/><t id=\"2\"/>", "a&b"},
    {"no such attribute", Reader::kXmlAttribute, "t@id", 0, "<t x=\"1\"/>", kNone},
    // The last byte of the text is a letter of a name.
    {"element name at the end", Reader::kXmlSpan, "Status", 1, "<r><Status>OK</Status></r><Status", kNone},
    {"prefixed name at the end", Reader::kXmlSpan, "Status", 0, "<a:Status", kNone},
    {"content at the end", Reader::kXmlSpan, "Status", 0, "<Status>OK", "OK"},
    {"end tag at the end", Reader::kXmlSpan, "r", 0, "<r>x</r", "x"},
    {"JSON key at the end", Reader::kJsonString, "name", 0, "{\"na", kNone},
    {"JSON number at the end", Reader::kJsonString, "id", 0, "{\"id\":123", "123"},
    {"JSON object at the end", Reader::kJsonSpan, "m", 0, "{\"m\":[{\"id\":1}", "\"id\":1"},
    {"JSON object cut short", Reader::kJsonSpan, "m", 1, "{\"m\":[{\"id\":1},{\"i", kNone},
    {"tag name at the end", Reader::kXmlTags, "", 0, "<a><bc", "a|bc"},
    {"attribute name at the end", Reader::kXmlAttributes, "t", 0, "<t a=1 bc", "a=1|bc="},
    {"entity name at the end", Reader::kXmlEntities, "", 0, "&am", "&am"},
};

TEST(XmlJsonReaders, CasesTable) {
  for (const Case& c : kCases) {
    const ExactText text(c.text);
    EXPECT_EQ(Read(c, text.view()), c.expected) << c.what;
    EXPECT_EQ(text.view(), c.text) << c.what << ": the input was written";
  }
}

// Walking a body's messages one after the other gives what the indexes give, element by
// element, and ends where they end.
TEST(XmlJsonReaders, NextReadersWalkAsTheIndexesDo) {
  struct Walk {
    const char* what;
    bool json;
    const char* path;
    std::string_view text;
  };
  const Walk walks[] = {
      {"items of the first response", false, "Response/Item", kResponses},
      {"responses", false, "Response", kResponses},
      {"nested and empty elements", false, "m", "<r><m>1<m>2</m></m><m/><x><m>3</m></x> <m a='x'>4</m></r>"},
      {"prefixed elements", false, "list/m", "<a:list><a:m>1</a:m><b:m>2</b:m></a:list>"},
      {"an array of objects", true, "messages", kMessages},
      {"empty objects", true, "m", R"({"m":[{},{ },{"a":1}]})"},
      {"a path of two names", true, "messages/to", kMessages},
      {"a single object", true, "m", R"({"m":{"a":1}})"},
  };
  for (const Walk& walk : walks) {
    const ExactText text(walk.text);
    std::string_view indexed;
    std::string_view walked;
    bool walkedFound = walk.json ? FindJSONValue(walk.path, 0, text.view(), &walked)
                                 : FindXMLElement(walk.path, 0, text.view(), &walked);
    for (unsigned index = 0; index < 8; ++index) {
      const bool indexedFound = walk.json ? FindJSONValue(walk.path, index, text.view(), &indexed)
                                          : FindXMLElement(walk.path, index, text.view(), &indexed);
      ASSERT_EQ(walkedFound, indexedFound) << walk.what << ", index " << index;
      if (!indexedFound) break;
      EXPECT_EQ(walked.data(), indexed.data()) << walk.what << ", index " << index;
      EXPECT_EQ(walked, indexed) << walk.what << ", index " << index;
      const std::string_view previous = walked;
      walkedFound = walk.json ? FindNextJSONValue(walk.path, index + 1, text.view(), previous, &walked)
                              : FindNextXMLElement(walk.path, text.view(), previous, &walked);
    }
  }
}

// A path is read up to its 1023rd character: what follows never counts.
TEST(XmlJsonReaders, PathsEndAtTheirLimit) {
  const std::string name(1023, 'n');
  std::string_view span;
  const std::string xml = "<" + name + ">v</" + name + ">";
  EXPECT_TRUE(FindXMLElement(name + "/missing", 0, xml, &span));
  EXPECT_EQ(span, "v");
  const std::string json = "{\"" + name + "\":\"v\"}";
  EXPECT_TRUE(FindJSONValue(name + "/missing", 0, json, &span));
  EXPECT_EQ(span, "v");
}

}  // namespace
