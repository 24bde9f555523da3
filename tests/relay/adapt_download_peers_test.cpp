// test-labels: peers
// Downloadable files fitted to the phone's Accept headers and profile, on images made by
// ImageMagick and read back by identify.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/content/adapt_download.h"
#include "relay/foundation/relay_settings.h"
#include "tests/relay/media_tool_run.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

// Rewinds first, because the offset may stand anywhere after the file was written or read. It is
// left at the end, and a read error ends the loop just as end of file does.
std::string ReadFd(int fd) {
  std::string bytes;
  char buffer[65536];
  ssize_t got;
  lseek(fd, 0, SEEK_SET);
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
  return bytes;
}

// Each test gets its own folder with an ini file, two pictures and a ringtone, while the relay
// options are published outside the fixture and withdrawn in TearDown.
class AdaptDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nDataDir=" + dir_.File("DATA") + "\r\n"));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    // The options are read through the settings source, so the ini file has to be written and
    // selected before this line.
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
    Make({"/usr/bin/convert", "-size", "1600x1200", "gradient:red-blue", dir_.File("big.jpg")});
    Make({"/usr/bin/convert", "-size", "100x80", "gradient:red-blue", dir_.File("small.jpg")});
    // Six bytes, the AMR signature with no audio frames after it: the ringtone case checks only
    // the type.
    ASSERT_TRUE(WriteTextFile(dir_.File("ring.amr"), std::string("#!AMR\n", 6)));
  }
  void TearDown() override { PublishRelayOptions(nullptr); }

  // identify's format and size of what the descriptor now holds (WBMP has no signature of
  // its own: identify is told the format).
  std::string Identify(int fd, const std::string& type) {
    const std::string path = dir_.File("sent-" + std::to_string(++sent_));
    EXPECT_TRUE(WriteTextFile(path, ReadFd(fd)));
    const std::string prefix = type == "image/vnd.wap.wbmp" ? "wbmp:" : "";
    int status = -1;
    // [0] limits identify to the first frame, so the answer is one entry such as "JPEG 176x132".
    return RunAndCapture({"/usr/bin/identify", "-format", "%m %wx%h", prefix + path + "[0]"}, &status);
  }

  TempDir dir_;
  unsigned sent_ = 0;
};

TEST_F(AdaptDownload, AcceptHeadersAndProfileDecide) {
  struct Case {
    std::string name;
    std::string file;
    std::string type;
    std::string accept;   // Accept header value; empty: none
    std::string profile;  // profile document; empty: none
    bool replaced;
    std::string typeAfter;
    std::string identified;  // identify's view when replaced
  };
  const std::string mono = "<prf:ColorCapable>No</prf:ColorCapable>";
  const std::string small = "<prf:ScreenSize>176x208</prf:ScreenSize><prf:MmsMaxImageResolution>176x208"
                            "</prf:MmsMaxImageResolution>";
  // For big.jpg on the 176x208 screen the width is the tighter limit: 176/1600 is 0.11 and
  // 208/1200 about 0.17, so 1200 * 0.11 gives 176x132. The ringtone case changes the type while
  // the descriptor stays.
  const Case cases[] = {
      {"no accepted types", "big.jpg", "image/jpeg", "", "", false, "image/jpeg", ""},
      {"everything accepted, small", "small.jpg", "image/jpeg", "*/*", "", false, "image/jpeg", ""},
      {"monochrome takes WBMP", "small.jpg", "image/jpeg", "image/jpeg, image/vnd.wap.wbmp", mono, true,
       "image/vnd.wap.wbmp", "WBMP 100x80"},
      {"too large for the screen", "big.jpg", "image/jpeg", "image/jpeg", small, true, "image/jpeg", "JPEG 176x132"},
      {"no image type accepted", "big.jpg", "image/jpeg", "audio/amr", small, false, "image/jpeg", ""},
      {"ringtone relabelled", "ring.amr", "audio/amr", "audio/x-amr", "", false, "audio/x-amr", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File(c.file);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A replacement shows as a changed descriptor number, so the new file must be open before the
    // old one is closed, or the same number could come back.
    const int before = fd;
    int profileFd = -1;
    if (!c.profile.empty()) {
      ASSERT_TRUE(WriteTextFile(dir_.File("profile.xml"), c.profile));
      profileFd = open(dir_.File("profile.xml").c_str(), O_RDONLY | O_CLOEXEC);
    }
    std::string type = c.type;
    // With an empty accept value the header is left out altogether, not sent blank.
    const std::string request =
        "GET /" + c.file + " HTTP/1.1\r\n" + (c.accept.empty() ? "" : "Accept: " + c.accept + "\r\n") + "\r\n";
    // Type and fd are both passed by address and may come back changed; profileFd goes by value,
    // is -1 without a profile, and is closed here.
    ConvertWAPContentFileForUAProf(request, &type, path, &fd, profileFd);
    if (profileFd >= 0) close(profileFd);
    EXPECT_EQ(fd != before, c.replaced);
    EXPECT_EQ(type, c.typeAfter);
    if (c.replaced) {
      EXPECT_EQ(Identify(fd, type), c.identified);
    }
    // Closes whichever descriptor the call left in fd, the original or its replacement.
    close(fd);
  }
}

}  // namespace
