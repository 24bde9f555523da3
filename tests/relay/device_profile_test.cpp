// Device profiles: the UAProf cache over a loopback HTTP server, the User-Agent map, profile
// facts and Accept headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/content/device_profile.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kProfile =
    "<rdf:RDF><prf:component>\n"
    "<prf:ScreenSize>176x208</prf:ScreenSize>\n"
    "<prf:MmsMaxImageResolution>640x480</prf:MmsMaxImageResolution>\n"
    "<prf:MmsMaxMessageSize>307200</prf:MmsMaxMessageSize>\n"
    "<prf:ColorCapable>No</prf:ColorCapable>\n"
    "<prf:MmsCcppAccept><rdf:Bag><rdf:li>image/jpeg</rdf:li>\n<rdf:li>audio/amr </rdf:li></rdf:Bag></prf:MmsCcppAccept>\n"
    "<prf:CcppAccept><rdf:Bag><rdf:li>image/gif</rdf:li></rdf:Bag></prf:CcppAccept>\n"
    "<prf:DownloadableSoftwareSupport><rdf:Bag><rdf:li>application/java</rdf:li></rdf:Bag>"
    "</prf:DownloadableSoftwareSupport>\n"
    "</prf:component></rdf:RDF>\n";

class DeviceProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { Settings(""); }
  void TearDown() override { PublishRelayOptions(nullptr); }
  void Settings(const std::string& orlix) {
    ASSERT_TRUE(UseDataFolder(dir_));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n" + orlix));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    auto options = std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource()));
    PublishRelayOptions(options);
  }
  TempDir dir_;
};

class DeviceProfile : public DeviceProfileTest {};

TEST_F(DeviceProfile, ProfilesFetchedOnceAndIndexed) {
  ScriptedHttpPeer peer([](const ScriptedRequest&) { return HttpAnswer(200, kProfile); });
  ASSERT_TRUE(peer.ok());
  struct Case {
    std::string path;
    std::string name;  // "" for a unique "xml" name
  };
  const Case cases[] = {
      {"/profiles/N6600.xml?v=1", "N6600.xml-v-1"},
      {"/other/N6600.xml?v=1", ""},  // the same last segment: a unique name
      {"/profiles/", ""},
      {"/profiles/..", ""},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = GetLocalUaProfFile(peer.Url(c.path));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.rfind(GetUaProfDirectory(), 0), 0u);
    const std::string name = path.substr(GetUaProfDirectory().size());
    EXPECT_EQ(name.find('/'), std::string::npos);
    if (c.name.empty()) {
      EXPECT_EQ(name.size(), 12u) << name;
      EXPECT_EQ(name.substr(8), ".xml");
    } else {
      EXPECT_EQ(name, c.name);
    }
    EXPECT_EQ(ReadTextFile(path), kProfile);
    paths.push_back(path);
  }
  const std::string index = GetUaProfDirectory() + "UAPROF.INI";
  const std::string indexText = ReadTextFile(index);
  EXPECT_NE(indexText.find("N6600.xml?v\\x3D1=N6600.xml-v-1"), std::string::npos) << indexText;

  // Cached: no second fetch; a missing copy is fetched again.
  const size_t fetched = peer.Requests().size();
  EXPECT_EQ(GetLocalUaProfFile(peer.Url(cases[0].path)), paths[0]);
  EXPECT_EQ(peer.Requests().size(), fetched);
  fs::remove(paths[0]);
  EXPECT_FALSE(GetLocalUaProfFile(peer.Url(cases[0].path)).empty());
  EXPECT_EQ(peer.Requests().size(), fetched + 1);

  EXPECT_EQ(EscapeProfileKey("a=b=c"), "a\\x3Db\\x3Dc");
  EXPECT_EQ(UnescapeProfileKey("a\\x3Db\\x3Dc"), "a=b=c");
}

TEST_F(DeviceProfile, FailedOrEmptyFetchGivesNoProfile) {
  ScriptedHttpPeer peer({HttpAnswer(404, "gone"), HttpAnswer(200, "")});
  EXPECT_EQ(GetLocalUaProfFile(peer.Url("/a.xml")), "");
  EXPECT_EQ(GetLocalUaProfFile(peer.Url("/b.xml")), "");
}

TEST_F(DeviceProfile, UserAgentMapAndRequestHeaders) {
  const std::string folder = GetUaProfDirectory();
  ASSERT_TRUE(WriteTextFile(folder + "UAMAP.INI",
                            "[UAMap]\r\nNokia6600=nokia.xml\r\nSonyEricsson=missing.xml\r\n*first=absent.xml\r\n"
                            "*second=default.xml\r\n"));
  ASSERT_TRUE(WriteTextFile(folder + "nokia.xml", kProfile));
  ASSERT_TRUE(WriteTextFile(folder + "default.xml", kProfile));
  EXPECT_EQ(GetUaMapProfileFile("Mozilla Nokia6600/1.0"), folder + "nokia.xml");
  EXPECT_EQ(GetUaMapProfileFile("SonyEricssonK750"), folder + "default.xml");
  EXPECT_EQ(GetUaMapProfileFile("Other"), folder + "default.xml");
  fs::remove(folder + "default.xml");
  EXPECT_EQ(GetUaMapProfileFile("Other"), "");

  EXPECT_EQ(ChooseProfileFile("GET / HTTP/1.1\r\nx-wap-profile: \"ftp://x/y.xml\"\r\nUser-Agent: Nokia6600 x\r\n\r\n"),
            folder + "nokia.xml");
}

TEST_F(DeviceProfile, ProfileFactsFollowScaleToScreen) {
  struct Case {
    ProfileForm form;
    unsigned width;
    unsigned height;
    std::vector<std::string> accept;
  };
  // Without the conversion programs the screen-first choice is off: the image limit first.
  const bool screenFirst = RelaySettings()->convertScaleToScreen;
  const Case cases[] = {
      {ProfileForm::kMessage, screenFirst ? 176u : 640u, screenFirst ? 208u : 480u,
       {"image/jpeg", "audio/amr", "application/java"}},
      // "CcppAccept>" first meets the end of "MmsCcppAccept>", whose closing tag does not end
      // the scan: the download form reads both bags.
      {ProfileForm::kDownload, screenFirst ? 176u : 640u, screenFirst ? 208u : 480u,
       {"image/jpeg", "audio/amr", "image/gif", "application/java"}},
  };
  for (const Case& c : cases) {
    ::DeviceProfile profile;
    ReadDeviceProfile(kProfile, c.form, &profile);
    EXPECT_EQ(profile.maxWidth, c.width);
    EXPECT_EQ(profile.maxHeight, c.height);
    EXPECT_FALSE(profile.colour);
    EXPECT_EQ(profile.accept, c.accept);
    EXPECT_EQ(profile.maxMessageSize, c.form == ProfileForm::kMessage ? 307200u : 0u);
  }
  ::DeviceProfile bare;
  ReadDeviceProfile("<rdf:RDF><prf:ColorCapable>Yes</prf:ColorCapable></rdf:RDF>", ProfileForm::kMessage, &bare);
  EXPECT_EQ(bare.maxWidth, 0u);
  EXPECT_TRUE(bare.colour);
  EXPECT_TRUE(bare.accept.empty());
  EXPECT_TRUE(IsUAProfClosingTag("</prf:CcppAccept>", "CcppAccept"));
  EXPECT_FALSE(IsUAProfClosingTag("<prf:CcppAccept>", "CcppAccept"));
}

TEST_F(DeviceProfile, AcceptHeadersAndTheAcceptTest) {
  std::vector<std::string> list;
  ParseAcceptHeaderToArray("GET /x HTTP/1.1\r\nAccept: image/*;q=0.8, text/html\r\n audio/amr\r\n"
                           "X-Wap-Accept: video/3gpp\r\nHost: a\r\n\r\nAccept: body/ignored\r\n",
                           &list, kMaxAcceptTypes);
  EXPECT_EQ(list, (std::vector<std::string>{"image/*", "text/html", "audio/amr", "video/3gpp"}));

  struct Case {
    std::vector<std::string> list;
    std::string type;
    bool accepted;
  };
  const Case cases[] = {
      {{}, "audio/amr", true},
      {{"image/*"}, "image/jpeg", true},
      {{"image/*"}, "text/plain", true},
      {{"image/*"}, "audio/amr", false},
      {{"*/*"}, "audio/amr", true},
      {{"IMAGE/GIF"}, "image/gif", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsContentTypeAccepted(c.type, c.list), c.accepted) << c.type;
}

}  // namespace
