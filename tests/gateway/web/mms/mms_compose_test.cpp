// The MMS options of a send-message request, the road its message takes, the SMIL slides,
// the header values and the retrieval URL of the direct road.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/memory.h"
#include "foundation/files/spool_directories.h"
#include "foundation/state/gateway_state_types.h"
#include "gateway/web/mms/mms_submission.h"
#include "gateway/web/send/send_parameters.h"
#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"

namespace {

std::unique_ptr<UrlSubmission> Submission(const std::string& query) {
  const std::string request = "GET /?PhoneNumber=%2B4712345678&" + query + " HTTP/1.0\r\n\r\n";
  auto submission = std::make_unique<UrlSubmission>();
  submission->request = static_cast<char*>(GWmalloc(request.size() + 1));
  std::memcpy(submission->request, request.c_str(), request.size() + 1);
  submission->requestLength = static_cast<unsigned>(request.size());
  ReadSendParameters(*submission);
  return submission;
}

class MmsCompose : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolder(dir_)); }
  void TearDown() override { ORLIXIniSetFilename(""); }
  // A data folder of its own for each set: the settings files are re-read by their time
  // stamps, which two writes within a second would share.
  void Settings(const std::string& tollan, const std::string& orlix) {
    folders_.push_back(std::make_unique<TempDir>());
    const TempDir& dir = *folders_.back();
    ASSERT_TRUE(UseDataFolder(dir, "[TOLLAN]\r\n" + tollan));
    ASSERT_TRUE(WriteTextFile(dir.File("ORLIX.INI"), "[ORLIX]\r\n" + orlix));
    ORLIXIniSetFilename(dir.File("ORLIX.INI").c_str());
  }
  TempDir dir_;
  std::vector<std::unique_ptr<TempDir>> folders_;
};

TEST_F(MmsCompose, DrmValuesAreNormalised) {
  const struct {
    const char* in;
    const char* out;
  } dates[] = {{"2015/2/12 9:5", "2015-02-12T09:05:00"},
               {"2015", ""},
               {"2015-3", ""},
               {"2016-01-02T03:04:05", "2016-01-02T03:04:05"},
               {"x2020y7z1 23.59.58.99", "2020-07-01T23:59:58"},
               {"", ""}};
  for (const auto& c : dates) EXPECT_EQ(NormaliseDrmDateTime(c.in), c.out) << c.in;
  EXPECT_EQ(NormaliseDrmInterval("30"), "P30D");
  EXPECT_EQ(NormaliseDrmInterval("2y"), "P2Y");
  EXPECT_EQ(NormaliseDrmInterval("pt5h"), "PT5H");
  EXPECT_EQ(NormaliseDrmInterval(""), "");
}

TEST_F(MmsCompose, OptionsFromTheRequest) {
  auto submission = Submission(
      "MMSText=Hi&MMSBCC=yes&MMSForwardLock=1&DRMConstraintCount=3&MMWAPTemplate=t1&MMWAPURLOnly=Yes");
  MmsSubmission mms;
  ReadMmsOptions(*submission, &mms);
  EXPECT_TRUE(mms.Bcc);
  EXPECT_EQ(mms.Drm.ForwardLock, 1u);
  EXPECT_EQ(mms.Drm.Count, 0u) << "constraints are read only with DRMRestrict";
  EXPECT_FALSE(mms.WapPush || mms.SmsPush);
  EXPECT_EQ(mms.LinkTemplate, "") << "the template is read only with a push parameter";
  EXPECT_FALSE(mms.UrlOnly);
  EXPECT_EQ(mms.ChargeUnits, 1u);

  auto restricted = Submission(
      "MMSText=Hi&DRMRestrict=y&DRMPermissionPlay=1&DRMConstraintCount=3&DRMConstraintStart=2015/2/12+9:5&"
      "DRMConstraintInterval=30");
  ReadMmsOptions(*restricted, &mms);
  EXPECT_EQ(mms.Drm.Restrict, 1u);
  EXPECT_EQ(mms.Drm.Play, 1u);
  EXPECT_EQ(mms.Drm.Display, 0u);
  EXPECT_EQ(mms.Drm.Count, 3u);
  EXPECT_EQ(mms.Drm.Start, "2015-02-12T09:05:00");
  EXPECT_EQ(mms.Drm.Interval, "P30D");
  EXPECT_FALSE(mms.Bcc) << "every request starts cleared";

  const struct {
    const char* query;
    bool wap;
    bool sms;
  } pushes[] = {{"MMSWAPPush=No", true, false},  {"MMSWAPPush=sms", false, true}, {"MMWAPPush=", true, false},
                {"MMSSMSPush=No", false, true},  {"MMSMSPush=x", false, true},    {"MMSText=x", false, false}};
  for (const auto& c : pushes) {
    auto request = Submission(std::string(c.query) + "&MMWAPTemplate=tpl&MMWAPURLOnly=yes");
    ReadMmsOptions(*request, &mms);
    EXPECT_EQ(mms.WapPush, c.wap) << c.query;
    EXPECT_EQ(mms.SmsPush, c.sms) << c.query;
    EXPECT_EQ(mms.LinkTemplate, c.wap || c.sms ? "tpl" : "") << c.query;
    EXPECT_EQ(mms.UrlOnly, c.wap || c.sms) << c.query;
  }

  auto blankHeaders = Submission("MMSHeaders=%20%0D%0A%09");
  ReadMmsOptions(*blankHeaders, &mms);
  EXPECT_EQ(mms.ExtraHeaders, "");
}

TEST_F(MmsCompose, RoadFollowsTheSettings) {
  const struct {
    const char* name;
    std::string tollan;
    std::string orlix;
    std::string query;
    bool viaRelay;
    unsigned units;
  } cases[] = {
      {"defaults", "", "", "", true, 1},
      {"direct", "RouteMMSViaORLIX=No\r\n", "", "", false, 1},
      {"credit charge", "RouteMMSViaORLIX=No\r\nMMSCreditCharge=3\r\n", "", "", true, 3},
      {"credit charge 0 counts 1", "RouteMMSViaORLIX=No\r\nMMSCreditCharge=0\r\n", "", "", true, 1},
      {"default route", "RouteMMSViaORLIX=No\r\n", "DefaultOutboundRoute=x\r\n", "", true, 1},
      {"external users", "RouteMMSViaORLIX=No\r\n", "WAPPushToExternalUsers=Yes\r\n", "", true, 1},
      {"dynamic links", "RouteMMSViaORLIX=No\r\n", "ExpireDynamicLinks=7\r\n", "", true, 1},
      {"dynamic links 0", "RouteMMSViaORLIX=No\r\n", "ExpireDynamicLinks=0\r\n", "", false, 1},
      {"routing URL", "RouteMMSViaORLIX=No\r\n", "MMSRoutingURL=http://r/\r\n", "", true, 1},
      {"outbound routing", "RouteMMSViaORLIX=No\r\n", "[Outbound MMS Routing]\r\n+47*=VASP1\r\n", "", true, 1},
      {"IP notify", "RouteMMSViaORLIX=No\r\n", "[IPNotify]\r\n+4712345678=10.0.0.1\r\n", "", true, 1},
      {"push", "RouteMMSViaORLIX=No\r\n", "", "MMSWAPPush=Yes", true, 1},
      {"route", "RouteMMSViaORLIX=No\r\n", "", "ORLIXRoute=WAPPush", true, 1},
  };
  for (const auto& c : cases) {
    Settings(c.tollan, c.orlix);
    auto submission = Submission(c.query.empty() ? "MMSText=x" : c.query);
    MmsSubmission mms;
    ReadMmsOptions(*submission, &mms);
    DecideMmsRoad(*submission, &mms);
    EXPECT_EQ(mms.ViaRelay, c.viaRelay) << c.name;
    EXPECT_EQ(mms.ChargeUnits, c.units) << c.name;
  }
}

TEST_F(MmsCompose, SmilSlides) {
  GatewayOptions options;
  const std::string head =
      "<smil>\r\n<head>\r\n<layout>\r\n<region id=\"Image\" height=\"75%\" width=\"100%\" fit=\"meet\"/>\r\n"
      "<region id=\"Text\" top=\"75%\" height=\"25%\" width=\"100%\" fit=\"scroll\"/>\r\n</layout>\r\n</head>\r\n"
      "<body>\r\n";
  const std::string tail = "</body>\r\n</smil>\r\n";
  const std::string text = options.emailAutoSmilParDurText + "\r\n";
  const std::string image = options.emailAutoSmilParDurImage + "\r\n";
  ASSERT_EQ(options.emailAutoSmilParDurText, "<par dur=\"3s\">");
  const struct {
    const char* name;
    std::vector<SmilPart> parts;
    std::string body;
  } cases[] = {
      {"text and image", {{"a.txt", "text/plain"}, {"b.jpg", "image/jpeg"}},
       text + "<text src=\"a.txt\" region=\"Text\"/>\r\n<img src=\"b.jpg\" region=\"Image\"/>\r\n</par>\r\n"},
      {"two images", {{"a.jpg", "image/jpeg"}, {"b.gif", "image/gif"}},
       image + "<img src=\"a.jpg\" region=\"Image\"/>\r\n</par>\r\n" + image +
           "<img src=\"b.gif\" region=\"Image\"/>\r\n</par>\r\n"},
      {"image, text and audio", {{"a.jpg", "image/jpeg"}, {"t.txt", "text/plain"}, {"s.amr", "audio/amr"}},
       image + "<img src=\"a.jpg\" region=\"Image\"/>\r\n<text src=\"t.txt\" region=\"Text\"/>\r\n"
               "<audio src=\"s.amr\"/>\r\n</par>\r\n"},
      {"two texts", {{"a.txt", "text/plain"}, {"b.txt", "text/plain"}},
       text + "<text src=\"a.txt\" region=\"Text\"/>\r\n</par>\r\n" + text +
           "<text src=\"b.txt\" region=\"Text\"/>\r\n</par>\r\n"},
      {"video and other, names escaped", {{"v.3gp", "video/3gpp"}, {"a&b.bin", "application/x"}},
       options.emailAutoSmilParDurVideo + "\r\n<video src=\"v.3gp\" region=\"Image\"/>\r\n</par>\r\n" + image +
           "<ref src=\"a&amp;b.bin\" region=\"Image\"/>\r\n</par>\r\n"},
      {"a SMIL part is skipped", {{"p.smil", "application/smil"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildMmsSmil(c.parts, options), head + c.body + tail) << c.name;

  options.emailAutoSmilOldFormat = true;
  EXPECT_EQ(BuildMmsSmil({{"a.jpg", "image/jpeg"}}, options),
            "<smil>\r\n<body>\r\n" + image + "<img src=\"a.jpg\"/>\r\n</par>\r\n" + tail);
  options.emailAutoSmilOldFormat = false;
  options.emailAutoSmilHeader = "<head/>\r\n";
  EXPECT_EQ(BuildMmsSmil({}, options), "<smil>\r\n<head/>\r\n<body>\r\n" + tail);
}

TEST_F(MmsCompose, HeaderValuesAndFileNames) {
  EXPECT_EQ(EncodeMmsHeaderValue("Hello"), "Hello");
  EXPECT_EQ(EncodeMmsHeaderValue("Gr\xC3\xBC\xC3\x9F" "e = 1"), "=?utf-8?Q?Gr=C3=BC=C3=9Fe_=3D_1?=");
  // A line break from the request never starts a header line of its own.
  EXPECT_EQ(EncodeMmsHeaderValue("a\r\nBcc: x"), "=?utf-8?Q?a=0D=0ABcc:_x?=");

  for (const char* good : {"photo.jpg", "a b.gif", "x.mms"}) EXPECT_TRUE(IsPlainRequestFileName(good)) << good;
  for (const char* bad : {"", ".", "..", "../x.jpg", "a/b.jpg", "a\\b.jpg", "C:x.jpg", "x..y", "a\nb"}) {
    EXPECT_FALSE(IsPlainRequestFileName(bad)) << bad;
  }
}

TEST_F(MmsCompose, DirectRetrievalUrl) {
  char data[kQuillonPathSize];
  Settings("", "WebPort=80\r\n");
  ASSERT_TRUE(GetORLIXDataDirectory(data));
  const std::string stored = std::string(data) + "20261215/23/0000ABCDa.MMS";
  EXPECT_EQ(DirectRetrievalUrl(stored, ""), "X/20261215/23/0000ABCDa.MMS");
  Settings("", "HostName=mms.example\r\n");
  ASSERT_TRUE(GetORLIXDataDirectory(data));
  EXPECT_EQ(DirectRetrievalUrl(std::string(data) + "d/h/f.MMS", ""), "mms.example:8080/d/h/f.MMS");
  Settings("", "HostName=mms.example\r\nWebPort=9000\r\n[HostNameSenderOverride]\r\nshop=shop.example\r\n");
  ASSERT_TRUE(GetORLIXDataDirectory(data));
  EXPECT_EQ(DirectRetrievalUrl(std::string(data) + "d/h/f.MMS", "shop"), "shop.example:9000/d/h/f.MMS");
  EXPECT_EQ(DirectRetrievalUrl(std::string(data) + "d/h/f.MMS", "other"), "mms.example:9000/d/h/f.MMS");
}

}  // namespace
