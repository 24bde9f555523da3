// OMA DRM message files: which files are wrapped, the layout of forward lock and combined
// delivery, the ODRL rights text and what happens when the rights cannot be built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/mime/content_types.h"
#include "gateway/wap/drm_message.h"
#include "gateway/wap/wbxml_compilers.h"
#include "tests/support/test_support.h"

namespace {

constexpr char kOdrlStart[] =
    "<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\" xmlns:o-dd=\"http://odrl.net/1.1/ODRL-DD\" "
    "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#/\"><o-ex:context><o-dd:version>1.0</o-dd:version>"
    "</o-ex:context><o-ex:agreement><o-ex:asset><o-ex:context><o-dd:uid>cid:a.jpg@0000002A</o-dd:uid>"
    "</o-ex:context></o-ex:asset><o-ex:permission>";
constexpr char kOdrlEnd[] = "</o-ex:permission></o-ex:agreement></o-ex:rights>";

// The parts of a ".dm" file between its boundary lines.
struct DmFile {
  std::string boundary;
  std::vector<std::string> parts;  // each with its header lines, empty line and body
  bool closed = false;
};

DmFile SplitDm(const std::string& text) {
  DmFile dm;
  const size_t firstEnd = text.find("\r\n");
  if (firstEnd == std::string::npos) return dm;
  dm.boundary = text.substr(0, firstEnd);
  size_t at = firstEnd + 2;
  while (true) {
    const size_t next = text.find("\r\n" + dm.boundary, at);
    if (next == std::string::npos) break;
    dm.parts.push_back(text.substr(at, next - at));
    at = next + 2 + dm.boundary.size();
    if (text.compare(at, 4, "--\r\n") == 0) {
      dm.closed = at + 4 == text.size();
      break;
    }
    at += 2;
  }
  return dm;
}

class DrmMessage : public ::testing::Test {
 protected:
  std::string Source(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(WriteTextFile(path, bytes));
    return path;
  }
  TempDir dir_;
};

TEST_F(DrmMessage, TextAndSmilAreDeclined) {
  DrmOptions options;
  options.ForwardLock = 1;
  options.Restrict = 1;
  for (const char* name : {"note.txt", "slides.smil", "page.TXT"}) {
    const std::string path = Source(name, "hello");
    EXPECT_EQ(CreateDRMMessage(path.c_str(), options), 0) << name;
    EXPECT_EQ(ReadTextFile(path + ".dm"), "") << name;
  }
  EXPECT_EQ(CreateDRMMessage(dir_.File("missing.jpg").c_str(), options), 0);
}

TEST_F(DrmMessage, ForwardLockHasOnlyTheContentPart) {
  const std::string content("MThd\0\r\n--binary", 15);
  const std::string path = Source("tune.mid", content);
  DrmOptions options;
  options.ForwardLock = 1;
  ASSERT_EQ(CreateDRMMessage(path.c_str(), options), 1);
  const DmFile dm = SplitDm(ReadTextFile(path + ".dm"));
  EXPECT_TRUE(dm.closed);
  ASSERT_EQ(dm.boundary.size(), std::string("--drm-boundary-").size() + 8);
  EXPECT_EQ(dm.boundary.rfind("--drm-boundary-", 0), 0u);
  EXPECT_EQ(dm.boundary.find_first_not_of("0123456789ABCDEF", 15), std::string::npos);
  ASSERT_EQ(dm.parts.size(), 1u);
  EXPECT_EQ(dm.parts[0], "Content-Type: " + ContentTypeForFile("tune.mid") + "\r\nContent-Transfer-Encoding: binary\r\n\r\n" + content);
}

TEST_F(DrmMessage, CombinedDeliveryCarriesRightsAndContentId) {
  const std::string path = Source("photo.jpg", "JPEGDATA");
  DrmOptions options;
  options.Restrict = 1;
  options.RightsAsXml = 1;
  options.Display = 1;
  ASSERT_EQ(CreateDRMMessage(path.c_str(), options), 1);
  const DmFile dm = SplitDm(ReadTextFile(path + ".dm"));
  ASSERT_EQ(dm.parts.size(), 2u);
  const std::string id = dm.boundary.substr(15);
  EXPECT_EQ(dm.parts[0], "Content-Type: application/vnd.oma.drm.rights+xml\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
                             BuildDrmRightsText("photo.jpg", std::stoul(id, nullptr, 16), options));
  EXPECT_NE(dm.parts[0].find("<o-dd:uid>cid:photo.jpg@" + id + "</o-dd:uid>"), std::string::npos);
  EXPECT_EQ(dm.parts[1], "Content-Type: image/jpeg\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <photo.jpg@" + id +
                             ">\r\n\r\nJPEGDATA");

  // The WBXML form is the compiler's output of that same text.
  options.RightsAsXml = 0;
  ASSERT_EQ(CreateDRMMessage(path.c_str(), options), 1);
  const DmFile wbxml = SplitDm(ReadTextFile(path + ".dm"));
  ASSERT_EQ(wbxml.parts.size(), 2u);
  const std::string head = "Content-Type: application/vnd.oma.drm.rights+wbxml\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  ASSERT_EQ(wbxml.parts[0].rfind(head, 0), 0u);
  const std::string text = BuildDrmRightsText("photo.jpg", std::stoul(wbxml.boundary.substr(15), nullptr, 16), options);
  std::vector<unsigned char> out(kDrmRightsBlockSize);
  uint32_t length = 0;
  OMADRMCompile(text.c_str(), out.data(), static_cast<uint32_t>(out.size()), length, false, true);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(wbxml.parts[0].substr(head.size()), std::string(reinterpret_cast<char*>(out.data()), length));
}

TEST_F(DrmMessage, RightsTextInItsOrder) {
  struct Case {
    const char* name;
    DrmOptions options;
    std::string permissions;
  };
  DrmOptions playCount;
  playCount.Play = 1;
  playCount.Count = 3;
  DrmOptions displayOnly;
  displayOnly.Display = 1;
  DrmOptions all;
  all.Print = all.Execute = all.Display = all.Play = 1;
  all.Count = 2;
  all.Start = "2015-02-12T09:05:00";
  all.End = "2016-01-01T00:00:00";
  all.Interval = "P30D";
  DrmOptions endOnly;
  endOnly.Execute = 1;
  endOnly.End = "2016-01-01T00:00:00";
  const std::string allConstraint =
      "<o-ex:constraint><o-dd:count>2</o-dd:count><o-dd:datetime><o-dd:start>2015-02-12T09:05:00</o-dd:start>"
      "<o-dd:end>2016-01-01T00:00:00</o-dd:end></o-dd:datetime><o-dd:interval>P30D</o-dd:interval></o-ex:constraint>";
  const std::vector<Case> cases = {
      {"play with a count", playCount,
       "<o-dd:play><o-ex:constraint><o-dd:count>3</o-dd:count></o-ex:constraint></o-dd:play>"},
      {"display keeps an empty constraint", displayOnly, "<o-dd:display><o-ex:constraint></o-ex:constraint></o-dd:display>"},
      {"all four in order with every constraint", all,
       "<o-dd:play>" + allConstraint + "</o-dd:play><o-dd:display>" + allConstraint + "</o-dd:display><o-dd:execute>" +
           allConstraint + "</o-dd:execute><o-dd:print>" + allConstraint + "</o-dd:print>"},
      {"an end alone", endOnly,
       "<o-dd:execute><o-ex:constraint><o-dd:datetime><o-dd:end>2016-01-01T00:00:00</o-dd:end></o-dd:datetime>"
       "</o-ex:constraint></o-dd:execute>"},
      {"no permission", DrmOptions{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildDrmRightsText("a.jpg", 42, c.options), kOdrlStart + c.permissions + kOdrlEnd) << c.name;
  }
}

TEST_F(DrmMessage, NoRightsBlockDropsOnlyTheRightsPart) {
  const std::string path = Source("clip.jpg", "BYTES");
  DrmOptions options;
  options.Restrict = 1;
  options.Play = 1;
  SetDrmRightsBlockFailureForTest(true);
  const int made = CreateDRMMessage(path.c_str(), options);
  SetDrmRightsBlockFailureForTest(false);
  ASSERT_EQ(made, 1);
  const DmFile dm = SplitDm(ReadTextFile(path + ".dm"));
  EXPECT_TRUE(dm.closed);
  ASSERT_EQ(dm.parts.size(), 1u);
  EXPECT_EQ(dm.parts[0].rfind("Content-Type: image/jpeg\r\n", 0), 0u);
  EXPECT_NE(dm.parts[0].find("\r\n\r\nBYTES"), std::string::npos);
}

}  // namespace
