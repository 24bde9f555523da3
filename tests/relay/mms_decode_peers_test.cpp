// test-labels: peers
// The relay's MMS decoder against an independent reader: the received-MMS fixtures and a
// send request with a SMIL part, decoded into the text form and shown by Debian's tshark
// (package tshark) from one capture in one run; message type, the text fields and the part
// types must agree.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/content/mms_decode.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tests/support/tshark_mms.h"

namespace {


// The "Name: value" lines of a text form, by name (the first of each).
std::map<std::string, std::string> Lines(const std::string& text) {
  std::map<std::string, std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline takes off only the line feed, so the carriage return of each CRLF is removed here;
    // left on, it would make every value differ from tshark's.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(": ");
    // The first ": " splits the line, so a value with colons of its own, such as a time of day,
    // stays whole. emplace leaves an existing name alone, which is what keeps the first of several
    // equal names.
    if (colon != std::string::npos) lines.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  return lines;
}

// The media type of each part, without its parameters:
// "A1B2C3D4/unk2.txt;text/plain;charset=utf-8" gives "text/plain". Every location line is expected
// to hold a semicolon after the file name.
std::vector<std::string> PartTypes(const std::string& text) {
  std::vector<std::string> types;
  std::istringstream in(text);
  std::string line;
  const std::string start = "X-SarvoMMS-Content-Location: ";
  while (std::getline(in, line)) {
    if (line.rfind(start, 0) != 0) continue;
    const size_t semicolon = line.find(';');
    // The type ends at the next semicolon if parameters follow, else at the carriage return, which
    // getline leaves on the line.
    const size_t end = line.find_first_of(";\r", semicolon + 1);
    types.push_back(line.substr(semicolon + 1, end - semicolon - 1));
  }
  return types;
}

// A PDU built by hand with two parts: a SMIL part without a name and an image that has only a
// Content-ID, which the SMIL refers to.
std::string SendRequestWithSmil() {
  // The length 37 is given because the text holds zeros, at which a plain C string would end; it
  // must follow every change of the literal. The literal is split before "a=b" since the hex
  // escape would otherwise take in the 'a'. The value length 8 covers the charset octet, six
  // octets of text and the closing zero.
  std::string pdu("\x8C\x80\x98T-77\0\x8D\x92\x97+4911/TYPE=PLMN\0\x96\x08\x84" "a=b c\xE9\0", 37);
  pdu += std::string("\x84\xB3\x02", 3);
  const std::string smil = "<smil><body><par><img src=\"cid:0001\"/></par></body></smil>";
  const std::string smilHeaders = std::string("application/smil\0", 17);
  const std::string image = std::string("\x9E\xC0<0001>\0", 9);
  // One octet is enough for each length here because all of them are below 128; a longer SMIL text
  // would need a uintvar of several octets.
  pdu += static_cast<char>(smilHeaders.size());
  pdu += static_cast<char>(smil.size());
  pdu += smilHeaders + smil;
  pdu += static_cast<char>(image.size());
  pdu += static_cast<char>(4);
  pdu += image + "JPEG";
  return pdu;
}

TEST(MmsDecodePeers, TsharkReadsWhatTheDecoderWrites) {
  // A missing tool fails the test instead of skipping it, so the comparison cannot drop out of a
  // run unnoticed.
  ASSERT_EQ(access(kTsharkTool, X_OK), 0) << "run scripts/setup (package tshark)";
  ASSERT_EQ(access(kText2PcapTool, X_OK), 0) << "run scripts/setup (package tshark)";
  const TempDir dir;
  std::vector<std::string> names = {"retrieve-conf-2parts", "delivery-ind", "read-orig-ind"};
  std::vector<std::string> pdus;
  for (const std::string& name : names) pdus.push_back(ReadTextFile(SourceDir() + "/tests/support/mms/" + name + ".mms"));
  names.push_back("send-req-smil");
  pdus.push_back(SendRequestWithSmil());

  std::vector<std::string> texts;
  for (size_t i = 0; i < pdus.size(); ++i) {
    ASSERT_FALSE(pdus[i].empty()) << names[i];
    MmsDecodeRequest request;
    // The request only points into the string, so pdus must not change while the PDU is being
    // decoded.
    request.pdu = reinterpret_cast<const unsigned char*>(pdus[i].c_str());
    request.length = pdus[i].size();
    request.textFilePath = dir.File(names[i] + ".HDR");
    ASSERT_TRUE(ParseMMSMessageToFile(request)) << names[i];
    texts.push_back(ReadTextFile(request.textFilePath));
  }

  const std::string shown = TsharkMmsView(dir, "pushes", pdus);
  // Ends the test on any failure recorded so far, also one noted inside the helper, where a fatal
  // assertion would leave only the helper itself.
  ASSERT_FALSE(::testing::Test::HasFailure()) << shown;
  const std::vector<TsharkFrame> frames = TsharkFrames(shown);
  // From here on frames, names and texts are matched by index, which holds only with exactly one
  // frame for each PDU.
  ASSERT_EQ(frames.size(), pdus.size()) << shown;

  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::map<std::string, std::string>& theirs = frames[i].fields;
    const std::map<std::string, std::string> ours = Lines(texts[i]);
    EXPECT_FALSE(frames[i].malformed) << shown;
    // Checked first because at() throws on a missing name.
    ASSERT_EQ(theirs.count("X-Mms-Message-Type"), 1u) << shown;
    // tshark puts the number in brackets after the name, so its value has to start with our name
    // and " ("; the bracket keeps a type that merely begins with ours from passing.
    EXPECT_EQ(theirs.at("X-Mms-Message-Type").rfind(ours.at("Message-type") + " (", 0), 0u)
        << theirs.at("X-Mms-Message-Type");
    const std::pair<const char*, const char*> sameText[] = {
        {"Transaction-id", "X-Mms-Transaction-ID"}, {"Message-id", "Message-Id"}, {"To", "To"},
        {"From", "From"}, {"MMS-version", "X-Mms-MMS-Version"}};
    for (const auto& [our, their] : sameText) {
      // Not every message carries every field: delivery-ind, for one, has neither From nor
      // Transaction-id. A field in our text must be in tshark's view too.
      if (ours.count(our) == 0) continue;
      ASSERT_EQ(theirs.count(their), 1u) << our << "\n" << shown;
      EXPECT_EQ(ours.at(our), theirs.at(their)) << our;
    }
    std::vector<std::string> ourTypes = PartTypes(texts[i]);
    std::vector<std::string> theirTypes = frames[i].partTypes;
    std::sort(ourTypes.begin(), ourTypes.end());  // the SMIL order is ours alone
    std::sort(theirTypes.begin(), theirTypes.end());
    EXPECT_EQ(ourTypes, theirTypes) << texts[i] << "\n" << shown;
  }
  // Index 3 is the send request, added after the three fixtures. In its subject '=' becomes =3D,
  // the blank an underscore and the octet E9 becomes =E9.
  EXPECT_NE(texts[3].find("Subject: =?iso-8859-1?Q?a=3Db_c=E9?="), std::string::npos) << texts[3];
  EXPECT_EQ(ReadTextFile(dir.File("send-req-smil/unk1.smil")).find("cid:"), std::string::npos);
}

}  // namespace
