// test-labels: peers
// MM7 requests read the way a provider reads them: Python's standard email parser takes the
// multipart/related body apart and xml.etree parses the SOAP document
// (tests/peers/mm7-request-summary.py, started once for every request of the program). The
// elements, their order, namespaces, attributes and escaped values are checked as parsed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mm7/mm7_client_request.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Builds one MM7 request per row of a case table, writes each head and body to a file without
// sending it, and checks what an outside reader makes of them. The suite setup does all the
// building and runs the reader once, then splits its output by case name into a shared map. Each
// test looks up its own case in that map and compares parsed lines, so the tests change nothing
// the others rely on and can run in any order. Settings have to be published and each route's INI
// written before its request is built.
constexpr char kSchema[] = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2";

// A message To +111 and Cc +222 with subject, class, priority and both report requests; its
// body a multipart/mixed of one text/plain part "Hello"; or a delivery report.
MmsOctets Message(bool report) {
  // Fields are appended in wire order, so the order of these calls is the layout of the message. A
  // report shares the opening fields and then leaves early with a status, carrying no subject or
  // body.
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, report ? 0x86 : 0x80, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x97});
  AppendZeroText(&pdu, "+111/TYPE=PLMN");
  AppendOctets(&pdu, {0x82});
  AppendZeroText(&pdu, "+222/TYPE=PLMN");
  if (report) {
    // The report test reads this status back as MMStatus "Retrieved".
    AppendOctets(&pdu, {0x95, 0x81});
    return pdu;
  }
  AppendOctets(&pdu, {0x96});
  // The subject holds an ampersand, a less-than sign and the CDATA end mark "]]>", each of which
  // would break the XML or change the value if written unescaped.
  AppendZeroText(&pdu, "Tom & Jerry <3 ]]>");
  AppendOctets(&pdu, {0x8A, 0x80, 0x8F, 0x82, 0x86, 0x80, 0x90, 0x80});
  // The 0x05 is the length of the part's data, the five octets of "Hello". A longer text needs
  // this octet changed too, along with the "P text/plain||5" lines the tests expect.
  AppendOctets(&pdu, {0x84, 0xA3, 0x01, 0x01, 0x05, 0x83, 'H', 'e', 'l', 'l', 'o'});
  return pdu;
}

// The name serves as route folder, request file name and key of the summaries, so it must be
// unique and usable as a folder name. The route lines go straight after the [VASP] keys, and may
// open a further section as "submit" does.
struct Case {
  const char* name;
  const char* routeLines;
  bool report;
};

// A row added here is built and read without further code, but is checked only once a test names
// it. In "submit", the additional settings mix two usable keys, one of them with an empty value,
// with two lines that must not reach the XML.
const Case kCases[] = {
    {"submit",
     "UserName=vasp1\r\nPassword=pw\r\nVASPID=v1\r\nVASID=s1\r\nServiceCode=sc&1\r\nReverseCharging=Yes\r\n"
     "[AdditionalSettings]\r\nKeyword=a<b&c\r\nEmpty=\r\nbad key=x\r\nNoEquals\r\n",
     false},
    {"deliver-prefixed",
     "mm7DeliverReq=Yes\r\nNSMM7=mm7\r\nNSSoapEnvelope=soap\r\nNSXMLSchema=xsd\r\nNSXMLSchemaInstance=xsi\r\n"
     "ForceBCC=Yes\r\n",
     false},
    {"single-level", "SingleLevelMultipart=Yes\r\n", false},
    {"first-hop", "FirstHop=Yes\r\nNSSoapEnvelope=env\r\n", false},
    {"strip", "StripWhiteSpace=Yes\r\n", false},
    {"report", "", true},
};

class Mm7ClientRequestPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_TRUE(UseDataFolder(*dir_));
    const std::string orlix = dir_->File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\n"));
    // The file was just written, so any cached copy of this path is dropped before the settings
    // are loaded from it.
    IniDropCache(orlix);
    ORLIXIniSetFilename(orlix.c_str());
    LoadGatewaySettings();
    PublishRelayOptions(std::make_shared<const RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));

    std::vector<std::string> files;
    for (const Case& c : kCases) {
      const std::string route = c.name;
      fs::create_directories(dir_->File("VASPOUT/" + route));
      const std::string ini = dir_->File("VASPOUT/" + route + "/VASP.INI");
      ASSERT_TRUE(WriteTextFile(ini, "[VASP]\r\nProtocol=MM7\r\nServer=http://127.0.0.1:9/mm7/in\r\n" +
                                         std::string(c.routeLines)));
      IniDropCache(ini);
      const MmsOctets pdu = Message(c.report);
      MM7ClientBatch batch;
      batch.pdu = pdu;
      batch.messageId = "20261216/06/0000ABCD@relay.example";
      batch.routingSender = "+4477/TYPE=PLMN";
      // The two lists overlap on purpose: +111 is only in the headers, +222 is in both, and +333
      // is only a recipient. That gives one address for each way a recipient can be shown.
      batch.recipients = {"+222", "+333"};
      batch.headerRecipients = {"TO:+111", "CC: +222"};
      const MM7ClientRequest request = BuildMM7ClientRequest(route, ReadVaspRouteSettings(route), batch);
      ASSERT_EQ(request.result, MM7BuildResult::kBuilt) << c.name;
      const std::string file = dir_->File(route + ".http");
      ASSERT_TRUE(WriteTextFile(file, request.head + request.body));
      files.push_back(file);
      boundaries_[route] = request.boundary;
    }

    const std::string out = dir_->File("summaries.txt");
    ChildProcess reader;
    std::vector<std::string> arguments = {SourceDir() + "/tests/peers/mm7-request-summary.py"};
    // All files go to a single python3 process, so the output must be split by its "FILE " lines
    // afterwards.
    arguments.insert(arguments.end(), files.begin(), files.end());
    ASSERT_TRUE(reader.Start("/usr/bin/python3", arguments, {}, out)) << "python3 is installed by scripts/setup";
    int status = -1;
    ASSERT_TRUE(reader.Wait(60000, &status));
    ASSERT_EQ(status, 0) << ReadTextFile(out);
    std::istringstream in(ReadTextFile(out));
    std::string line;
    std::vector<std::string>* current = nullptr;
    while (std::getline(in, line)) {
      if (line.rfind("FILE ", 0) == 0) {
        std::string name = line.substr(5);
        // Drops the five characters of ".http", so "submit.http" becomes the key "submit". The
        // pointer stays valid as later keys are added, because a std::map does not move its
        // elements.
        current = &summaries_[name.substr(0, name.size() - 5)];
      } else if (current != nullptr) {
        current->push_back(line);
      }
    }
  }
  static void TearDownTestSuite() {
    PublishRelayOptions(nullptr);
    delete dir_;
    dir_ = nullptr;
  }

  // Each expected line appears, after the one before it; a line ending in '*' is a prefix.
  static void ExpectInOrder(const std::string& name, const std::vector<std::string>& expected) {
    // An unknown name yields an empty list here, so every expected line is then reported missing.
    const std::vector<std::string>& lines = summaries_[name];
    size_t at = 0;
    for (const std::string& want : expected) {
      const bool prefix = !want.empty() && want.back() == '*';
      auto matches = [&](const std::string& line) {
        return prefix ? line.rfind(want.substr(0, want.size() - 1), 0) == 0 : line == want;
      };
      // The search starts after the last match and may skip lines between. A line that is not
      // found leaves the position alone: with A, B, C recorded and A, X, C expected, only X fails
      // and C is still found.
      size_t found = at;
      while (found < lines.size() && !matches(lines[found])) ++found;
      EXPECT_LT(found, lines.size()) << name << ": missing or out of order: " << want;
      if (found < lines.size()) at = found + 1;
    }
  }
  // Also false for a case with no lines at all, so a check that something is absent means little
  // unless the same test also finds expected lines.
  static bool HasLineStarting(const std::string& name, const std::string& prefix) {
    for (const std::string& line : summaries_[name]) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  static std::string Dump(const std::string& name) {
    std::string text;
    for (const std::string& line : summaries_[name]) text += line + "\n";
    return text;
  }

  static TempDir* dir_;
  // Lines the reader printed for each case, in their printed order, without the "FILE " line
  // itself.
  static std::map<std::string, std::vector<std::string>> summaries_;
  static std::map<std::string, std::string> boundaries_;
};

TempDir* Mm7ClientRequestPeers::dir_ = nullptr;
std::map<std::string, std::vector<std::string>> Mm7ClientRequestPeers::summaries_;
std::map<std::string, std::string> Mm7ClientRequestPeers::boundaries_;

TEST_F(Mm7ClientRequestPeers, SubmitReqElementsInOrderWithEscapedValues) {
  const std::string b = "X Envelope/Body/SubmitReq/";
  ExpectInOrder("submit", {"L POST /mm7/in HTTP/1.1", "H Authorization: Basic dmFzcDE6cHc=", "H Host: 127.0.0.1:9",
                           "H SOAPAction: \"\"", "LENGTH ok", "S text/xml|<mm7_msg>",
                           "P text/xml|<mm7_msg>|*", "M multipart/mixed|<mms_cid>", "P text/plain||5",
                           "T Hello"});
  // A second call starts again from the top, so no order is checked between the two groups. +111
  // is display-only because it is not among the batch's recipients, +222 stays Cc, and +333, named
  // in no header, becomes Bcc. ReverseCharging=Yes shows up as the charged party "Recipient".
  ExpectInOrder("submit", {b + "MM7Version{}=5.5.0", b + "SenderIdentification/VASPID{}=v1",
                           b + "SenderIdentification/VASID{}=s1",
                           b + "SenderIdentification/SenderAddress/Number{}=+4477",
                           b + "Recipients/To/Number{displayOnly=true}=+111", b + "Recipients/Cc/Number{}=+222",
                           b + "Recipients/Bcc/Number{}=+333", b + "ServiceCode{}=sc&1",
                           b + "MessageClass{}=Personal", b + "DeliveryReport{}=true", b + "ReadReply{}=true",
                           b + "Priority{}=High", b + "Subject{}=Tom & Jerry <3 ]]>",
                           b + "ChargedParty{}=Recipient", b + "Content{href=cid:mms_cid}=",
                           b + "Keyword{}=a<b&c", b + "Empty{}=", std::string("NS ") + kSchema, "DEFECTS 0"});
  EXPECT_TRUE(HasLineStarting("submit", "X Envelope/Header/TransactionID{mustUnderstand=1}="));
  // "bad key" contains a space and cannot be an XML element name; "NoEquals" has no value to
  // carry. Both are left out while the keys around them are kept.
  EXPECT_FALSE(HasLineStarting("submit", b + "bad")) << Dump("submit");
  EXPECT_FALSE(HasLineStarting("submit", b + "NoEquals"));
  EXPECT_FALSE(HasLineStarting("submit", "XMLERROR")) << Dump("submit");
  // The message is one part beside the envelope, its text part inside it.
  const std::vector<std::string>& lines = summaries_["submit"];
  size_t parts = 0;
  // The multipart/mixed container is printed with "M", so only the envelope and the text part
  // count.
  for (const std::string& line : lines) parts += line.rfind("P ", 0) == 0;
  EXPECT_EQ(parts, 2u) << Dump("submit");
}

TEST_F(Mm7ClientRequestPeers, DeliverReqWithPrefixesAndForcedBcc) {
  const std::string b = "X Envelope/Body/DeliverReq/";
  EXPECT_FALSE(HasLineStarting("deliver-prefixed", "XMLERROR")) << Dump("deliver-prefixed");
  // Paths are printed without namespace prefixes, so they look the same as for an unprefixed
  // request; the NS line checks the namespace itself. With ForceBCC=Yes the Cc address +222 moves
  // to Bcc beside +333.
  ExpectInOrder("deliver-prefixed",
                {"X Envelope/Header/TransactionID{mustUnderstand=1}=*",
                 b + "MM7Version{}=5.5.0", b + "Sender/Number{}=+4477", b + "Recipients/Bcc/Number{}=+222",
                 b + "Recipients/Bcc/Number{}=+333", b + "Priority{}=High", b + "Subject{}=Tom & Jerry <3 ]]>",
                 b + "Content{href=cid:mms_cid}=", std::string("NS ") + kSchema});
  // +111 was never a recipient of the batch, so with forced Bcc it disappears instead of being
  // shown as display-only.
  EXPECT_FALSE(HasLineStarting("deliver-prefixed", b + "Recipients/To"));
  EXPECT_FALSE(HasLineStarting("deliver-prefixed", b + "ServiceCode"));
}

TEST_F(Mm7ClientRequestPeers, SingleLevelMultipartPutsTheMessagePartsBesideTheEnvelope) {
  // The text part directly follows the envelope, with no multipart/mixed level needed to hold it.
  ExpectInOrder("single-level", {"LENGTH ok", "P text/xml|<mm7_msg>|*", "P text/plain||5", "T Hello", "DEFECTS 0"});
  for (const std::string& line : summaries_["single-level"]) EXPECT_EQ(line.find("<mms_cid>|"), std::string::npos);
  EXPECT_FALSE(HasLineStarting("single-level", "XMLERROR"));
}

TEST_F(Mm7ClientRequestPeers, FirstHopEnvelopeAndStart) {
  // This mode names the envelope part "mm7-submit" where the others use "mm7_msg". The start
  // parameter has no angle brackets although the part's own id has them.
  ExpectInOrder("first-hop",
                {"S text/xml|mm7-submit", "P text/xml|<mm7-submit>|*",
                 "X Envelope{schemaLocation=http://schemas.xmlsoap.org/soap/envelope/ soap-envelope.xsd}=",
                 "X Envelope/Body/SubmitReq{}=", "DEFECTS 0"});
  EXPECT_FALSE(HasLineStarting("first-hop", "XMLERROR")) << Dump("first-hop");
}

TEST_F(Mm7ClientRequestPeers, StrippedXmlStillParses) {
  // Stripping may remove white space between elements but not inside values: the subject must keep
  // its spaces.
  ExpectInOrder("strip", {"LENGTH ok", "X Envelope/Body/SubmitReq/Subject{}=Tom & Jerry <3 ]]>", "DEFECTS 0"});
  EXPECT_FALSE(HasLineStarting("strip", "XMLERROR")) << Dump("strip");
}

TEST_F(Mm7ClientRequestPeers, DeliveryReportReqIsPlainXml) {
  const std::string b = "X Envelope/Body/DeliveryReportReq/";
  // The roles turn round in a report: the routing sender +4477 becomes the Recipient and +222 the
  // Sender. The message ID is the batch's, unchanged.
  ExpectInOrder("report", {"H Content-Type: text/xml; charset=utf-8", "LENGTH ok", b + "MM7Version{}=5.5.0",
                           b + "MessageID{}=20261216/06/0000ABCD@relay.example", b + "Recipient/Number{}=+4477",
                           b + "Sender/Number{}=+222", b + "MMStatus{}=Retrieved", b + "StatusText{}=Retrieved",
                           std::string("NS ") + kSchema});
  // The date depends on when the test runs, so only the first two digits of the year are compared.
  EXPECT_TRUE(HasLineStarting("report", b + "Date{}=20")) << Dump("report");
  // No part lines, because the body is the XML document itself and not a multipart.
  EXPECT_FALSE(HasLineStarting("report", "P "));
}

}  // namespace
