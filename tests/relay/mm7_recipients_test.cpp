// MM7 recipient lists, SOAP line-break removal, identifier escapes and the message-ID forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/content/mm7_recipients.h"
#include "relay/content/relay_xml.h"

namespace {

using Entries = std::vector<std::string>;

// Starts from an empty list because the parser appends to what it is given.
Entries Recipients(std::string_view soap) {
  Entries entries;
  ParseMM7Recipients(soap, &entries);
  return entries;
}

// Entries come out in the order To, Cc, Bcc. A "D-" prefix marks display-only recipients, and an
// address with neither "@" nor a type gets "/TYPE=PLMN".
TEST(Mm7Recipients, RecipientLists) {
  struct Case {
    const char* label;
    std::string soap;
    Entries entries;
  };
  // Some results are easy to miss. A display-only Bcc (+5) yields no entry, while the older
  // Recipient form ignores displayOnly, so +9 becomes a plain TO. Entities are decoded before the
  // check for control bytes: "&#10;" turns into a line feed and the whole address is refused, not
  // cut short. Spaces around +3 are trimmed.
  const Case cases[] = {
      {"display-only and plain To",
       "<mm7:Recipients><mm7:To><mm7:Number displayOnly=\"True\">+447700900001</mm7:Number>"
       "<Number>+447700900002</Number></mm7:To></mm7:Recipients>",
       {"D-TO: +447700900001/TYPE=PLMN", "TO: +447700900002/TYPE=PLMN"}},
      {"attribute forms and addresses with @ or a type",
       "<Recipients>\r\n  <To>\r\n    <RFC2822Address displayonly = 'true'>a@example.test</RFC2822Address>\r\n"
       "    <Number>+1/TYPE=PLMN</Number>\r\n    <Number displayOnly=\"false\">+2</Number>\r\n  </To>\r\n"
       "  <Cc><Number displayOnly=true>+3</Number><Number>+4</Number></Cc>\r\n"
       "  <Bcc><Number displayOnly=\"true\">+5</Number><RFC2822Address>b@example.test</RFC2822Address></Bcc>\r\n"
       "</Recipients>",
       {"D-TO: a@example.test", "TO: +1/TYPE=PLMN", "TO: +2/TYPE=PLMN", "D-CC: +3/TYPE=PLMN", "CC: +4/TYPE=PLMN",
        "BCC: b@example.test"}},
      {"every To element, entities decoded",
       "<Recipients><To><Number>+1</Number></To><To><ShortCode>&#52;2</ShortCode></To>"
       "<Cc><RFC2822Address>x&amp;y@h</RFC2822Address></Cc></Recipients>",
       {"TO: +1/TYPE=PLMN", "TO: 42/TYPE=PLMN", "CC: x&y@h"}},
      {"older Recipient form",
       "<Recipient><Number displayOnly=\"true\">+9</Number></Recipient><Recipient>+8</Recipient>",
       {"TO: +9/TYPE=PLMN", "TO: +8/TYPE=PLMN"}},
      {"older form ignored when Recipients/To exists",
       "<Recipients><To><Number>+1</Number></To></Recipients><Recipient>+8</Recipient>", {"TO: +1/TYPE=PLMN"}},
      {"a prefix that begins with the name hides the element",
       "<Recipients><Tox:To><Number>+1</Number></Tox:To></Recipients>", {}},
      {"empty addresses and control bytes refused",
       "<Recipients><To><Number></Number><Number>+1&#10;PhoneNumber=+2</Number><Number> +3 </Number></To>"
       "</Recipients>",
       {"TO: +3/TYPE=PLMN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Recipients(c.soap), c.entries);
  }
}

TEST(Mm7Recipients, EntriesAppendToTheListAndStopAtTheCap) {
  Entries entries{"TO: +0/TYPE=PLMN"};
  ParseMM7Recipients("<Recipients><Cc><Number>+1</Number></Cc></Recipients>", &entries);
  EXPECT_EQ(entries, (Entries{"TO: +0/TYPE=PLMN", "CC: +1/TYPE=PLMN"}));

  // The cap counts entries already in the list. With one place left, +1 is added and +2 is
  // dropped.
  Entries full(kMaxMM7Recipients - 1, "TO: x@y");
  ParseMM7Recipients("<Recipients><To><Number>+1</Number><Number>+2</Number></To></Recipients>", &full);
  EXPECT_EQ(full.size(), kMaxMM7Recipients);
  EXPECT_EQ(full.back(), "TO: +1/TYPE=PLMN");
}

// Path steps match element names without their prefix and regardless of case, and the index counts
// matches from 0. Toe is not a match for To, so index 2 finds nothing.
TEST(Mm7Recipients, RelayXmlFinder) {
  const std::string soap = "<env:Body><m:SubmitReq><m:To >a</m:To><To/><Toe>b</Toe></m:SubmitReq></env:Body>";
  std::string_view content;
  ASSERT_TRUE(RelayFindXMLElement("Body/SubmitReq/To", 0, soap, &content));
  EXPECT_EQ(content, "a");
  // An empty element is still found: the result is true with empty content, which sets it apart
  // from a missing one.
  ASSERT_TRUE(RelayFindXMLElement("body/submitreq/to", 1, soap, &content));
  EXPECT_EQ(content, "");
  EXPECT_FALSE(RelayFindXMLElement("Body/SubmitReq/To", 2, soap, &content));
}

// The indentation after a line break goes with it, whether spaces or a tab, while the space inside
// "x y" stays.
TEST(Mm7Recipients, RemoveLineBreaks) {
  std::string xml = "<?xml version=\"1.0\"?>\r\n<a>\r\n    <b>x y</b>\n\t<c/>\r\n</a>\r\n";
  RemoveCRLF(&xml);
  EXPECT_EQ(xml, "<?xml version=\"1.0\"?><a><b>x y</b><c/></a>");
}

TEST(Mm7Recipients, IdentifierEscapes) {
  // Each escaped byte becomes "-x", two upper-case hex digits and "x-", so "/" (0x2F) turns into
  // "-x2Fx-".
  EXPECT_EQ(EscapeIdentifier("20261216/03/0A1B2C3D@relay.test"), "20261216-x2Fx-03-x2Fx-0A1B2C3D-x40x-relay.test");
  // Escaping works on bytes, not characters: the two-byte UTF-8 letter gives two escapes. Colon,
  // underscore, dash and dot pass unchanged.
  EXPECT_EQ(EscapeIdentifier("a b\xC3\xA9:_-."), "a-x20x-b-xC3x--xA9x-:_-.");
  for (const std::string text : {"20261216/03/0A1B2C3D@relay.test", "a b\xC3\xA9%", "plain.id"}) {
    EXPECT_EQ(UnescapeIdentifier(EscapeIdentifier(text)), text);
  }
  // Decoding accepts lower-case hex digits. "-xZZx-" is not hex and "-x41x" lacks its closing
  // dash, so both stay as they are.
  EXPECT_EQ(UnescapeIdentifier("a-x2fx-b-xZZx--x41x"), "a/b-xZZx--x41x");
}

TEST(Mm7Recipients, MessageIdForms) {
  struct Case {
    std::string in;
    std::string dash;
    std::string path;  // of the dash form
  };
  // An ID is converted only if it has 8 digits, 2 digits and 8 hex digits, with an optional host
  // after it. The third case has the right total length, 20, but splits it 7-2-9. The fourth ends
  // in G, and the last has 7 hex digits.
  const Case cases[] = {
      {"20261216/03/0a1b2c3d", "20261216-03-0a1b2c3d", "20261216\\03\\0a1b2c3d"},
      {"20261216/03/0A1B2C3D@host", "20261216-03-0A1B2C3D@host", "20261216\\03\\0A1B2C3D@host"},
      {"2026121/03/0A1B2C3D0", "2026121/03/0A1B2C3D0", "2026121/03/0A1B2C3D0"},
      {"20261216/03/0A1B2C3G", "20261216/03/0A1B2C3G", "20261216/03/0A1B2C3G"},
      {"20261216-03-0A1B2C3", "20261216-03-0A1B2C3", "20261216-03-0A1B2C3"},
  };
  for (const Case& c : cases) {
    std::string id = c.in;
    MessageIDToDashForm(&id);
    EXPECT_EQ(id, c.dash) << c.in;
    // Works on the result of the dash conversion, so an ID refused there keeps its slashes here
    // too.
    MessageIDToPathForm(&id);
    EXPECT_EQ(id, c.path) << c.in;
  }

  // The host must equal the relay's own, ignoring case, and keeps its spelling in the result. An
  // ID with another host or with none is returned unchanged.
  EXPECT_EQ(MessageIDToDotForm("20261216/03/0A1B2C3D@MMS.Relay", "mms.relay"), "20261216.03.0A1B2C3D@MMS.Relay");
  EXPECT_EQ(MessageIDToDotForm("20261216/03/0A1B2C3D@other.host", "mms.relay"), "20261216/03/0A1B2C3D@other.host");
  EXPECT_EQ(MessageIDToDotForm("20261216/03/0A1B2C3D", "mms.relay"), "20261216/03/0A1B2C3D");
  EXPECT_EQ(MessageIDFromDotForm("20261216.03.0A1B2C3D@mms.relay", "MMS.RELAY"), "20261216/03/0A1B2C3D@mms.relay");
  // For the relay's own host, a local part that is not in the dotted date form has its escapes
  // decoded. With another host they are left alone.
  EXPECT_EQ(MessageIDFromDotForm("a-x40x-b@mms.relay", "mms.relay"), "a@b@mms.relay");
  EXPECT_EQ(MessageIDFromDotForm("a-x40x-b@other", "mms.relay"), "a-x40x-b@other");
}

}  // namespace
