// test-labels: peers
// WSP content as MIME for the VASP senders, read back by Python's standard email package
// (tests/peers/mail-summary.py, started once for all the documents of the test).
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/content/wsp_to_mime.h"
#include "relay/foundation/relay_settings.h"
#include "tests/relay/wsp_uintvar.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/mail_summary.h"
#include "tests/support/test_support.h"

namespace {

std::string Entry(const std::string& headers, const std::string& data) {
  std::string entry;
  Uintvar(&entry, headers.size());
  Uintvar(&entry, data.size());
  return entry + headers + data;
}

std::string Z(const std::string& text) { return text + std::string(1, '\0'); }

const std::string kSmil =
    "<smil><head><layout><root-layout width=\"176\" height=\"208\"/><region id=\"Image\" top=\"0\" left=\"0\" "
    "height=\"50%\" width=\"100%\"/></layout></head><body><par dur=\"5000ms\"><img src=\"photo.jpg\" "
    "region=\"Image\"/></par></body></smil>";
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01", 16) + std::string(40, '\x80');
const std::string kUtf8Text = "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen";

// A multipart/related message body: SMIL, JPEG and UTF-8 text parts, after count parts.
std::string RelatedEntry(unsigned extraParts = 0) {
  std::string body;
  Uintvar(&body, 3 + extraParts);
  body += Entry(Z("application/smil") + "\xC0" + Z("\"<smil>"), kSmil);
  body += Entry("\x9E\x8E" + Z("photo.jpg") + "X-Note" + std::string(1, '\0') + Z("kept"), kJpeg);
  body += Entry(std::string("\x03\x83\x81\xEA\x8E", 5) + Z("text.txt"), kUtf8Text);
  for (unsigned i = 0; i < extraParts; ++i) body += Entry("\x83", "x");
  // Content type: related, type application/smil, start <smil>.
  const std::string type = std::string("\xB3\x89", 2) + Z("application/smil") + "\x8A" + Z("<smil>");
  return Entry(static_cast<char>(type.size()) + type, body);
}

class WspToMime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n"));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }
  void TearDown() override { PublishRelayOptions(nullptr); }

  std::string Document(const std::string& name, const WspMimeEntry& entry) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(WriteTextFile(path, "MIME-Version: 1.0\r\nContent-Type: " + entry.contentType + "\r\n" + entry.headers +
                                        "\r\n" + entry.body));
    return path;
  }
  TempDir dir_;
};

TEST_F(WspToMime, ContentTypeHeaderForms) {
  struct Case {
    std::string field;
    std::string text;
  };
  const Case cases[] = {
      {"\x84\xB3", "application/vnd.wap.multipart.related"},
      {"\x84" + Z("text/plain"), "text/plain"},
      {std::string("\x84\x1B\xB3\x89", 4) + Z("application/smil") + "\x8A" + Z("<smil>"),
       "application/vnd.wap.multipart.related; type=application/smil; start=<smil>"},
      {std::string("\x84\x05\x83\x81\xEA\x80\x0B", 7), "text/plain; charset=utf-8; Q=0.10"},
      {std::string("\x84\x0C\x9E", 3) + "\x85" + Z("a b.jpg") + std::string("\x90\x00", 2),
       "image/jpeg; name=a b.jpg; secure"},
      {std::string("\x84\x0B\x83", 3) + Z("charset") + Z("x"), "text/plain; charset=x"},
      {std::string("\x84\x1E\x83", 3), "text/plain"},  // a length past the end is cut there
  };
  for (const Case& c : cases) {
    const auto* field = reinterpret_cast<const unsigned char*>(c.field.data());
    EXPECT_EQ(WSPDecodeContentType(field, field + c.field.size()), c.text);
  }
}

TEST_F(WspToMime, MimeAndFormDataReadByPythonEmail) {
  const std::string related = RelatedEntry();
  const auto* bytes = reinterpret_cast<const unsigned char*>(related.data());
  const WspMimeEntry mime = WSPDecodeFile(bytes, related.size(), "", false);
  ASSERT_TRUE(mime.ok);
  EXPECT_EQ(mime.contentType.rfind("multipart/related; type=\"application/smil\"; start=\"<smil>\"; boundary=\"", 0), 0u)
      << mime.contentType;

  // Form data: the text in iso-8859-1, a part without any name.
  std::string formBody;
  Uintvar(&formBody, 2);
  formBody += Entry(std::string("\x03\x83\x81\x84", 4), "Gr\xFC\xDF" "e");
  formBody += Entry("\x9E", kJpeg);
  const std::string form = Entry(std::string("\xA3", 1), formBody);
  const WspMimeEntry formData = WSPDecodeFileToFormData(reinterpret_cast<const unsigned char*>(form.data()),
                                                        form.size(), "form-boundary-1");
  ASSERT_TRUE(formData.ok);

  const std::map<std::string, MailSummary> read =
      ReadMailSummaries(dir_, {Document("related.eml", mime), Document("form.eml", formData)});
  const MailSummary& r = read.at("related.eml");
  EXPECT_EQ(r.defects, "0");
  ASSERT_EQ(r.parts.size(), 3u);
  EXPECT_EQ(r.parts[0].substr(0, r.parts[0].find('|')), "application/smil");
  EXPECT_NE(r.parts[0].find("src=\"photo.jpg\""), std::string::npos) << r.parts[0];
  EXPECT_EQ(r.parts[1], "image/jpeg|||" + std::to_string(kJpeg.size()) + "|");
  EXPECT_EQ(r.parts[2], "text/plain|||" + std::to_string(kUtf8Text.size()) + "|" + kUtf8Text);

  const MailSummary& f = read.at("form.eml");
  EXPECT_EQ(f.defects, "0");
  ASSERT_EQ(f.parts.size(), 2u);
  // Unnamed parts: eight hex digits and the type's extension; the text converted to UTF-8.
  EXPECT_EQ(f.parts[0].substr(0, 11), "text/plain|");
  EXPECT_EQ(f.parts[0].substr(19), ".txt|form-data|7|Gr\xC3\xBC\xC3\x9F" "e") << f.parts[0];
  EXPECT_EQ(f.parts[1].substr(0, 11), "image/jpeg|");
  EXPECT_EQ(f.parts[1].substr(19), ".jpg|form-data|" + std::to_string(kJpeg.size()) + "|") << f.parts[1];
  EXPECT_NE(formData.body.find("Content-Disposition: form-data; name=\"MMSFile[]\"; filename=\""), std::string::npos);
  EXPECT_NE(formData.body.find("Content-Length: 7\r\n"), std::string::npos);
}

TEST_F(WspToMime, EncodingsLimitsAndCorruptEntries) {
  const std::string related = RelatedEntry();
  const auto* bytes = reinterpret_cast<const unsigned char*>(related.data());
  const WspMimeEntry mime = WSPDecodeFile(bytes, related.size(), "b1", false);
  // The SMIL gets line breaks after its tags and no transfer encoding; the JPEG base64; the
  // accented text quoted-printable; the kept X- header.
  EXPECT_NE(mime.body.find("<smil>\r\n<head>\r\n"), std::string::npos) << mime.body;
  EXPECT_NE(mime.body.find("Content-Transfer-Encoding: base64"), std::string::npos);
  EXPECT_NE(mime.body.find("Content-Transfer-Encoding: quoted-printable"), std::string::npos);
  EXPECT_NE(mime.body.find("X-Note: kept\r\n"), std::string::npos);
  const WspMimeEntry eightBit = WSPDecodeFile(bytes, related.size(), "b1", true);
  EXPECT_EQ(eightBit.body.find("quoted-printable"), std::string::npos);
  EXPECT_NE(eightBit.body.find(kUtf8Text), std::string::npos);

  const std::string many = RelatedEntry(998);  // 1,001 parts, the count in two octets
  const WspMimeEntry limited =
      WSPDecodeFile(reinterpret_cast<const unsigned char*>(many.data()), many.size(), "b2", false);
  size_t boundaries = 0;
  for (size_t at = limited.body.find("--b2\r\n"); at != std::string::npos; at = limited.body.find("--b2\r\n", at + 1)) {
    ++boundaries;
  }
  EXPECT_EQ(boundaries, 1000u);

  std::string corrupt = related.substr(0, related.size() - 5);
  EXPECT_FALSE(WSPDecodeFile(reinterpret_cast<const unsigned char*>(corrupt.data()), corrupt.size(), "", false).ok);
  EXPECT_FALSE(WSPDecodeFileToFormData(reinterpret_cast<const unsigned char*>(corrupt.data()), corrupt.size(), "").ok);

  // A sender's line breaks in a content type or a part header never start a header of their own.
  const std::string hostile = Entry(Z("text/plain\r\nBcc: x@evil.example") + "\x8E" + Z("a.txt\r\nX-Evil: 1"), "Hi");
  const WspMimeEntry cleaned = WSPDecodeFile(reinterpret_cast<const unsigned char*>(hostile.data()), hostile.size(), "", false);
  EXPECT_EQ(cleaned.contentType.find_first_of("\r\n"), std::string::npos) << cleaned.contentType;
  EXPECT_EQ((cleaned.headers + cleaned.body).find("\nBcc:"), std::string::npos) << cleaned.headers << cleaned.body;
  EXPECT_EQ((cleaned.headers + cleaned.body).find("\nX-Evil:"), std::string::npos) << cleaned.headers << cleaned.body;
}

}  // namespace
