// The DRM rights, ROAP trigger and e-mail notification compilers, octet for octet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/wap/wbxml_compilers.h"
#include "tests/support/wbxml_bytes.h"

namespace {

struct OmaCase {
  const char* name;
  std::string xml;
  const char* expected;
};

void ExpectCases(WbxmlCompiler compiler, const std::vector<OmaCase>& cases) {
  for (const OmaCase& c : cases) EXPECT_EQ(CompileToHex(compiler, c.xml), ExpectedWbxml(c.expected)) << c.name;
}

const std::string kKey16 = "AAECAwQFBgcICQoLDA0ODw==";  // the bytes 00 to 0F

TEST(DrmCompile, RightsObjects) {
  ExpectCases(
      OMADRMCompile,
      {{"a full rights object",
        "<?xml version=\"1.0\"?>\n<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\" "
        "xmlns:o-dd=\"http://odrl.net/1.1/ODRL-DD\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#/\">\n"
        "<o-ex:context><o-dd:version>1.0</o-dd:version></o-ex:context>\n"
        "<o-ex:agreement><o-ex:asset><o-ex:context><o-dd:uid>cid:x@y</o-dd:uid></o-ex:context>\n"
        "<ds:KeyInfo><ds:KeyValue>" + kKey16 + "</ds:KeyValue></ds:KeyInfo></o-ex:asset>\n"
        "<o-ex:permission><o-dd:play><o-ex:constraint><o-dd:count>3</o-dd:count></o-ex:constraint></o-dd:play>"
        "<o-dd:display/></o-ex:permission></o-ex:agreement></o-ex:rights>",
        "03 0E 6A 00 C5 05 85 06 86 07 87 01 46 47 03 '1.0' 00 01 01 49 4A 46 48 03 'cid:x@y' 00 01 01 "
        "4B 4C C3 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 01 01 01 "
        "4D 4E 52 53 03 '3' 00 01 01 01 0F 01 01 01"},
       {"another namespace URI is text", "<o-ex:rights xmlns:o-ex=\"http://other\" xmlns:ds/>",
        "03 0E 6A 00 85 05 03 'http://other' 00 07 01"},
       {"key text with line breaks", "<o-ex:rights><ds:KeyValue>\r\n  AAEC\r\n  AwQ=\r\n</ds:KeyValue></o-ex:rights>",
        "03 0E 6A 00 45 4C C3 05 00 01 02 03 04 01 01"},
       {"CDATA in the key is text", "<o-ex:rights><ds:KeyValue><![CDATA[AAEC]]></ds:KeyValue></o-ex:rights>",
        "03 0E 6A 00 45 4C 03 'AAEC' 00 01 01"},
       {"an empty key writes nothing", "<o-ex:rights><ds:KeyValue></ds:KeyValue></o-ex:rights>",
        "03 0E 6A 00 45 4C 01 01"},
       {"datetime constraints", "<o-ex:rights><o-dd:datetime><o-dd:start>s</o-dd:start><o-dd:end>e</o-dd:end>"
        "<o-dd:interval>P1D</o-dd:interval></o-dd:datetime><o-dd:execute/><o-dd:print/></o-ex:rights>",
        "03 0E 6A 00 45 54 55 03 's' 00 01 56 03 'e' 00 01 57 03 'P1D' 00 01 01 10 11 01"},
       {"no root", "<rights/>", ""}});
}

TEST(RoapCompile, Triggers) {
  ExpectCases(
      OMAROAPCompile,
      {{"empty pair folded, namespace and version tokens",
        "<roap:roapTrigger xmlns:roap=\"urn:oma:bac:dldrm:roap-1.0\" version=\"1.1\">\n"
        "<leaveDomain></leaveDomain>\n</roap:roapTrigger>",
        "03 13 6A 00 C5 06 85 0D 90 01 09 01"},
       {"id and algorithm in exact and other cases",
        "<roap:roapTrigger><roAcquisition id=\"a\" ID=\"b\" Algorithm=\"c\" algorithm=\"d\">"
        "<riID>r</riID></roAcquisition></roap:roapTrigger>",
        "03 13 6A 00 45 C7 0F 03 'a' 00 10 03 'b' 00 12 03 'c' 00 11 03 'd' 00 01 4C 03 'r' 00 01 01 01"},
       {"value tokens and names without values",
        "<roap:roapTrigger xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" "
        "xmlns:xenc=\"http://www.w3.org/2001/04/xmlenc#\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:type=\"roap:X509SPKIHash\" proxy type=\"meteringReport\" URI=\"leavedomain\">"
        "<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"></ds:DigestMethod>"
        "<ds:CanonicalisationMethod algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
        "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#hmac-sha1\"/>"
        "<roap:domainID>d</roap:domainID><domainID>e</domainID>"
        "<extendedTrigger version=\"2.1\" type=\"roUploadRequest\"/></roap:roapTrigger>",
        "03 13 6A 00 C5 09 89 08 8A 07 8B 05 8C 0E 14 95 13 96 01 A1 12 8D 01 9C 11 8E 01 9D 12 8F 01 "
        "52 03 'd' 00 01 50 03 'e' 00 01 A7 0D 92 14 94 01 01"},
       {"a pair with content is not folded",
        "<roap:roapTrigger><joinDomain> <nonce>n</nonce></joinDomain><nonce> </nonce></roap:roapTrigger>",
        "03 13 6A 00 45 48 4E 03 'n' 00 01 01 0E 01"},
       {"only roap:roapTrigger ends the document",
        "<roap:roapTrigger><roapTrigger/><riAlias>a</riAlias></roap:roapTrigger><riID/>",
        "03 13 6A 00 45 05 4D 03 'a' 00 01 01"},
       {"root without the prefix is not found", "<roapTrigger><leaveDomain/></roapTrigger>", ""}});
}

TEST(EmnCompile, Notifications) {
  ExpectCases(
      OMAEMNCompile,
      {{"mailat and timestamp",
        "<?xml version=\"1.0\"?>\n<emn mailbox=\"mailat:user@example.com\" timestamp=\"2004-01-01T12:00:00Z\"/>",
        "03 0D 6A 00 85 07 03 'user@example.com' 00 05 C3 05 20 04 01 01 12 01"},
       {"mailbox prefixes", "<emn mailbox=\"imap://a\"><emn mailbox=\"POP://b\"/><emn mailbox=\"http://www.c\"/>"
        "<emn mailbox=\"https://d\"/><emn mailbox=\"x\"/><emn timestamp=\"none\" mailbox/></emn>",
        "03 0D 6A 00 C5 09 03 'a' 00 01 85 08 03 'b' 00 01 85 0B 03 'c' 00 01 85 0C 03 'd' 00 01 "
        "85 06 03 'x' 00 01 05 01"},
       {"no root", "<EMN/>", ""}});
}

}  // namespace
