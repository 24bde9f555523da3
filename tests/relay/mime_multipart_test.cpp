// MIME entities into WSP bodies: content types with their parameters, part headers, transfer
// encodings, boundaries and nesting, read back with the MMS body-part reader.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "foundation/mime/content_types.h"
#include "foundation/mime/mime.h"
#include "foundation/mms/mms_body_parts.h"
#include "relay/content/mime_multipart.h"
#include "tests/support/mms_octets.h"

namespace {

// A content-type value behind its value-length prefix (all values here stay under 128).
std::string Prefixed(const std::string& value) {
  return (value.size() <= 30 ? OctetText({static_cast<int>(value.size())})
                             : OctetText({0x1F, static_cast<int>(value.size())})) + value;
}

// Fixed made-up names, so whole encodings can be compared.
const MimeLookups kFixedNames{WSPCodeFromContentType,
                              [](std::string_view mediaType) { return "00000000" + ExtensionFromContentType(mediaType); }};

MimeEntity Parse(std::string_view entity, std::string_view replyTo = {}, std::string_view applicationId = {}) {
  return ParseMIMEMultipart(entity, replyTo, applicationId, kFixedNames);
}

// The parts a phone would see: the entity wrapped as a retrieved message's body.
std::vector<MmsBodyPart> PartsOf(const MimeEntity& entity, std::string* pdu) {
  *pdu = OctetText({0x8C, 0x84, 0x84});
  AppendMimeEntityAsMmsBody(entity, pdu);
  return ReadMMSBodyParts(reinterpret_cast<const unsigned char*>(pdu->data()), pdu->size());
}

std::string DataOf(const MmsBodyPart& part) {
  return std::string(reinterpret_cast<const char*>(part.data), part.dataLength);
}

TEST(MimeParser, RelatedMultipartWithSmilStartAndParts) {
  const std::string entity =
      "Content-Type: multipart/related; type=\"application/smil\";\r\n\tstart=\"<smil>\"; boundary=\"b1\"\r\n"
      "\r\n"
      "preamble\r\n"
      "--b1\r\nContent-Type: application/smil\r\nContent-ID: <smil>\r\nContent-Location: s.smil\r\n\r\n"
      "<smil/>\r\n"
      "--b1\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\nX-Note: seen\r\n\r\n"
      "/9j/\r\n4A==\r\n"
      "--b1\r\ncontent-type: text/plain; charset=utf-8\r\nContent-Disposition: attachment; filename=\"n.txt\"\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
      "caf=C3=A9 =\r\n\r\nend=\r\n"
      "--b1--\r\nepilogue\r\n";
  const MimeEntity result = Parse(entity);
  EXPECT_EQ(result.partCount, 3u);
  // Type as text (no well-known code), Start with its angle brackets, no boundary parameter.
  const std::string parameters = OctetText({0xB3, 0x89}) + ZeroText("application/smil") + OctetText({0x8A}) + ZeroText("<smil>");
  EXPECT_EQ(result.contentType, Prefixed(parameters));
  EXPECT_TRUE(result.headers.empty());

  std::string pdu;
  const std::vector<MmsBodyPart> parts = PartsOf(result, &pdu);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].contentType, "application/smil");
  EXPECT_EQ(parts[0].contentId, "<smil>");
  EXPECT_EQ(parts[0].name, "s.smil");
  EXPECT_EQ(DataOf(parts[0]), "<smil/>");
  EXPECT_EQ(parts[1].contentType, "image/jpeg");
  EXPECT_EQ(parts[1].name, "00000000.jpg");
  EXPECT_EQ(parts[1].xHeaders, std::vector<std::string>{"X-Note: seen"});
  EXPECT_EQ(DataOf(parts[1]), OctetText({0xFF, 0xD8, 0xFF, 0xE0}));
  // A filename prevents the made-up name but is not a Content-Location of its own.
  EXPECT_EQ(parts[2].contentType, "text/plain");
  EXPECT_EQ(parts[2].charset, "utf-8");
  EXPECT_EQ(parts[2].name, "");
  EXPECT_EQ(DataOf(parts[2]), "caf\xC3\xA9 end");
}

TEST(MimeParser, SingleEntities) {
  struct Case {
    const char* label;
    std::string entity;
    std::string contentType;
    std::string headers;
    std::string body;
  };
  const Case cases[] = {
      {"no content type is text/plain with a made-up name", "Subject: x\r\n\r\nhello", OctetText({0x83}),
       OctetText({0x8E}) + ZeroText("00000000.txt"), "hello"},
      {"unknown type as text, unknown charset dropped", "Content-Type: application/x-odd; charset=klingon\r\n\r\nb",
       ZeroText("application/x-odd"), OctetText({0x8E}) + ZeroText("00000000"), "b"},
      {"content length shortens the body", "Content-Length: 3\r\nContent-Location: a.bin\r\n\r\nabcdef",
       OctetText({0x83}), OctetText({0x8E}) + ZeroText("a.bin"), "abc"},
      {"folded Content-ID and X-WAP headers",
       "Content-ID:\r\n <id1>\r\nX-WAP-Content-URI: http://h/c\r\nX-Wap-Initiator-URI: http://h/i\r\n"
       "Content-Location: n\r\n\r\n",
       OctetText({0x83}),
       OctetText({0xC0, 0x22}) + ZeroText("<id1>") + OctetText({0xB0}) + ZeroText("http://h/c") + OctetText({0xB1}) + ZeroText("http://h/i") +
           OctetText({0x8E}) + ZeroText("n"),
       ""},
      {"an open quote ends with its line", "Content-Type: text/plain; name=\"abc\r\nContent-ID: <x>\r\n\r\n",
       OctetText({0x06, 0x83, 0x85}) + ZeroText("abc"), OctetText({0xC0, 0x22}) + ZeroText("<x>"), ""},
      {"stray equals signs in quoted-printable",
       "Content-Transfer-Encoding: Quoted-Printable\r\nContent-Location: q\r\n\r\na=4Gb=3d=",
       OctetText({0x83}), OctetText({0x8E}) + ZeroText("q"), "a4Gb="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const MimeEntity result = Parse(c.entity);
    EXPECT_EQ(result.partCount, 0u);
    EXPECT_EQ(result.contentType, c.contentType);
    EXPECT_EQ(result.headers, c.headers);
    EXPECT_EQ(result.body, c.body);
  }
}

TEST(MimeParser, EmptyMediaTypeIsOctetStream) {
  const MimeEntity result = Parse("Content-Type: ;name=a\r\n\r\nx");
  EXPECT_EQ(result.contentType, Prefixed(ZeroText("application/octet-stream") + OctetText({0x85}) + ZeroText("a")));
  EXPECT_EQ(result.headers, "");
  EXPECT_EQ(result.body, "x");
}

TEST(MimeParser, ValueLengthPrefixAtThirtyAndThirtyOne) {
  // Type text of n characters: code-less media type "a/" + filler, so the whole value is
  // text + zero; one Start parameter makes it prefixed.
  for (size_t total : {size_t{30}, size_t{31}}) {
    const std::string start(total - 6, 's');  // "a/b", zero, 0x8A, the value's zero
    const std::string entity = "Content-Type: a/b; start=" + start + "\r\n\r\n";
    const MimeEntity result = Parse(entity);
    const std::string value = ZeroText("a/b") + OctetText({0x8A}) + ZeroText(start);
    ASSERT_EQ(value.size(), total);
    const std::string prefix = total == 30 ? OctetText({30}) : OctetText({0x1F, 31});
    EXPECT_EQ(result.contentType, prefix + value);
  }
}

TEST(MimeParser, ApplicationIdsFromTheCallerUnlessTheTypeHasThem) {
  const MimeEntity added = Parse("Content-Type: text/plain\r\nContent-Location: t\r\n\r\nx", "reply.app", "app.id");
  EXPECT_EQ(added.contentType, Prefixed(OctetText({0x83}) + ZeroText("Application-ID") + ZeroText("app.id") +
                                        ZeroText("Reply-To-Application-ID") + ZeroText("reply.app")));
  const MimeEntity own =
      Parse("Content-Type: text/plain; Application-ID=\"own\"\r\nContent-Location: t\r\n\r\nx", "reply.app", "app.id");
  EXPECT_EQ(own.contentType, Prefixed(OctetText({0x83}) + ZeroText("Application-ID") + ZeroText("own") +
                                      ZeroText("Reply-To-Application-ID") + ZeroText("reply.app")));
  // Entries of a multipart never get the caller's values.
  const MimeEntity nested = Parse("Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n\r\n\r\nbody\r\n--x--",
                                  "", "app.id");
  EXPECT_EQ(nested.contentType, Prefixed(OctetText({0xA3}) + ZeroText("Application-ID") + ZeroText("app.id")));
  EXPECT_EQ(nested.body.find("app.id"), std::string::npos);
}

TEST(MimeParser, BoundariesAndEntryLimits) {
  // A boundary longer than 150 characters is cut, and the body splits at the cut text.
  const std::string longBoundary(170, 'B');
  const std::string cut = "--" + longBoundary.substr(0, 150);
  const MimeEntity longOne = Parse("Content-Type: multipart/mixed; boundary=" + longBoundary + "\r\n\r\n" + cut +
                                   "\r\nContent-Location: a\r\n\r\none\r\n" + cut + "XX\r\nContent-Location: b\r\n\r\ntwo\r\n" +
                                   cut + "--");
  EXPECT_EQ(longOne.partCount, 2u);

  // No boundary: no entries, and the caller wraps the empty multipart as one part.
  const MimeEntity none = Parse("Content-Type: multipart/mixed\r\n\r\n--x\r\n\r\nbody\r\n--x--");
  EXPECT_EQ(none.partCount, 0u);
  EXPECT_EQ(none.body, OctetText({0x00}));
  std::string pdu;
  const std::vector<MmsBodyPart> wrapped = PartsOf(none, &pdu);
  ASSERT_EQ(wrapped.size(), 1u);
  EXPECT_EQ(wrapped[0].contentType, "application/vnd.wap.multipart.mixed");

  // A header-less entry still has its first lines read as headers.
  const MimeEntity headerless =
      Parse("Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n\r\nContent-Location: h\r\n\r\nbody\r\n--x--");
  ASSERT_EQ(PartsOf(headerless, &pdu).size(), 1u);
  EXPECT_EQ(PartsOf(headerless, &pdu)[0].name, "h");
  EXPECT_EQ(DataOf(PartsOf(headerless, &pdu)[0]), "body");

  // At most kMaxMimeEntries entries are read.
  std::string many = "Content-Type: multipart/mixed; boundary=q\r\n\r\n";
  for (unsigned i = 0; i < kMaxMimeEntries + 5; ++i) many += "--q\r\nContent-Location: p\r\n\r\nx\r\n";
  many += "--q--\r\n";
  const MimeEntity limited = Parse(many);
  EXPECT_EQ(limited.partCount, kMaxMimeEntries);
  EXPECT_EQ(PartsOf(limited, &pdu).size(), kMaxMimeEntries);
}

TEST(MimeParser, NestedMultipartsAndTheNestingLimit) {
  const std::string inner = "Content-Type: multipart/alternative; boundary=in\r\n\r\n"
                            "--in\r\nContent-Location: a.txt\r\n\r\nplain\r\n--in\r\nContent-Type: text/html\r\n"
                            "Content-Location: a.html\r\n\r\n<b>x</b>\r\n--in--";
  const MimeEntity outer = Parse("Content-Type: multipart/mixed; boundary=out\r\n\r\n--out\r\n" + inner +
                                 "\r\n--out\r\nContent-Location: z\r\n\r\nlast\r\n--out--");
  std::string pdu;
  const std::vector<MmsBodyPart> parts = PartsOf(outer, &pdu);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].contentType, "application/vnd.wap.multipart.alternative");
  // The entry's data is itself a WSP multipart: read it as the body of a PDU of its own.
  const std::string innerPdu = OctetText({0x8C, 0x84, 0x84, 0xA6}) + DataOf(parts[0]);
  const std::vector<MmsBodyPart> innerParts =
      ReadMMSBodyParts(reinterpret_cast<const unsigned char*>(innerPdu.data()), innerPdu.size());
  ASSERT_EQ(innerParts.size(), 2u);
  EXPECT_EQ(innerParts[1].name, "a.html");
  EXPECT_EQ(DataOf(innerParts[1]), "<b>x</b>");
  EXPECT_EQ(DataOf(parts[1]), "last");

  // Far deeper nesting than any message needs: parsed without running out of stack.
  std::string deep = "Content-Location: leaf\r\n\r\nleaf";
  for (unsigned level = 0; level < 200; ++level) {
    const std::string boundary = "d" + std::to_string(level) + "e";
    deep = "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n" + deep +
           "\r\n--" + boundary + "--";
  }
  const MimeEntity deepest = Parse(deep);
  EXPECT_EQ(deepest.partCount, 1u);
}

TEST(MimeParser, MadeUpNamesFromTheRelayLookups) {
  const MimeEntity result = ParseMIMEMultipart("Content-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\n\r\n/9j/");
  ASSERT_GE(result.headers.size(), 2u);
  EXPECT_EQ(result.headers[0], '\x8E');
  EXPECT_EQ(result.headers.back(), '\0');
  EXPECT_TRUE(std::regex_match(result.headers.substr(1, result.headers.size() - 2), std::regex("[0-9A-F]{8}\\.jpg")))
      << result.headers;
  EXPECT_EQ(result.body, OctetText({0xFF, 0xD8, 0xFF}));
}

std::vector<std::string> g_traceLines;

TEST(MimeParser, TraceLinesFollowTheParse) {
  g_traceLines.clear();
  const MimeLookups tracing{WSPCodeFromContentType, [](std::string_view) { return std::string("n.bin"); },
                            [](const char* line) { g_traceLines.push_back(line); }};
  ParseMIMEMultipart("Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\nContent-Type: text/plain; "
                     "charset=us-ascii\r\nContent-Transfer-Encoding: base64\r\n\r\naGk=\r\n--x--",
                     "", "", tracing);
  const std::vector<std::string> expected = {
      "Content type=application/vnd.wap.multipart.mixed\r\n", "boundary = x\r\n",
      "header size = 45\r\n", "file len = 142\r\n", "Before content copy, 97 bytes\r\n", "After content copy\r\n",
      "Content Len = 85\r\n", "Content type=text/plain\r\n", "charset=us-ascii\r\n", "header size = 81\r\n",
      "file len = 85\r\n", "Before base64 decode, len = 4\r\n", "After base64 decode\r\n",
      "Found end boundary\r\n", "headerLen = 7, contentTypeLen = 4, bodyLen = 2\r\n"};
  EXPECT_EQ(g_traceLines, expected);
}

TEST(MimeParser, QuotedPrintableDecoder) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a=3D=3db", "a==b"},
      {"soft=\r\n\r\n\nbreak", "softbreak"},
      {"line\r\nkept", "line\r\nkept"},
      {"stray=zz", "strayzz"},
      {"end=", "end"},
      {"half=4", "half4"},
      {std::string("zero\0after", 10), "zero"},
  };
  for (const Case& c : cases) {
    std::string out(c.in.size() + 1, 'X');
    const size_t length = QuotedPrintableDecodeToBuffer(c.in.data(), c.in.size(), out.data());
    EXPECT_EQ(out.substr(0, length), c.out) << c.in;
    EXPECT_EQ(out[length], '\0');
  }
}

}  // namespace

namespace {

// Nesting cannot multiply what a message makes: the entries of all its multiparts count
// together against kMaxMimeEntries, and of transfer-encoded multiparts (which MIME does not
// allow) only as many are opened at once as the message's own size can hold decoded.
TEST(MimeParser, NestingMultipliesNeitherEntriesNorDecodedBodies) {
  std::string inner = "Content-Type: multipart/mixed; boundary=in\r\n\r\n";
  for (unsigned i = 0; i < 200; ++i) inner += "--in\r\nContent-Location: p\r\n\r\nx\r\n";
  inner += "--in--";
  std::string outer = "Content-Type: multipart/mixed; boundary=out\r\n\r\n";
  for (unsigned i = 0; i < 10; ++i) outer += "--out\r\n" + inner + "\r\n";
  outer += "--out--";
  const MimeEntity many = Parse(outer);
  size_t leaves = 0;
  for (size_t at = many.body.find(ZeroText("\x8Ep")); at != std::string::npos;
       at = many.body.find(ZeroText("\x8Ep"), at + 1)) {
    ++leaves;
  }
  EXPECT_EQ(many.partCount + leaves, kMaxMimeEntries);

  // A quoted-printable multipart is opened; another one inside it would hold a second copy of
  // the message at once, and is not.
  // The inner multipart as it stands in the outer one's encoding ("=" written "=3D"); its part
  // is most of the message.
  const std::string middle = "Content-Type: multipart/mixed; boundary=q2\r\nContent-Transfer-Encoding: "
                             "quoted-printable\r\n\r\n--q2\r\nContent-Location: leaf\r\n\r\n" +
                             std::string(1000, 'x') + "\r\n--q2--";
  std::string middleEncoded = middle;
  middleEncoded.replace(middleEncoded.find("=q2"), 1, "=3D");
  const MimeEntity encoded = Parse("Content-Type: multipart/mixed; boundary=q1\r\nContent-Transfer-Encoding: "
                                   "quoted-printable\r\n\r\n--q1\r\n" + middleEncoded + "\r\n--q1--");
  std::string pdu;
  const std::vector<MmsBodyPart> parts = PartsOf(encoded, &pdu);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].contentType, "application/vnd.wap.multipart.mixed");
  EXPECT_EQ(DataOf(parts[0]), OctetText({0x00}));  // the inner multipart: no entries
  // Alone, the inner one is opened.
  const std::vector<MmsBodyPart> alone = PartsOf(Parse(middle), &pdu);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].name, "leaf");
}

}  // namespace
