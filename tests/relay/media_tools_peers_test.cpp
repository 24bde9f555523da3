// test-labels: peers
// The media tools on small media made by the real programs (ImageMagick's convert, SoX,
// ffmpeg): image and video sizes, video rotation, video conversion, WAV to AMR-NB and back
// through our amrconv (ffprobe names the codec it finds).
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/content/media_tools.h"
#include "relay/foundation/relay_settings.h"
#include "tests/relay/media_tool_run.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

// The exit status is not passed on: callers search the text, and a failed probe shows up as a
// codec name that isn't found.
std::string Probe(const std::string& path) {
  int status = -1;
  return RunAndCapture({"/usr/bin/ffprobe", "-hide_banner", "-show_streams", path}, &status);
}

class MediaTools : public ::testing::Test {
 protected:
  // Runs once for all tests of this class, which share the files. A failed ASSERT in Make returns
  // from Make only, so the commands after it still run.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string& d = dir_->path();
    Make({"/usr/bin/convert", "-size", "1600x1200", "gradient:red-blue", d + "/big.jpg"});
    Make({"/usr/bin/convert", "-size", "20x30", "xc:red", "-size", "20x30", "xc:blue", d + "/two.gif"});
    Make({"/usr/bin/sox", "-n", "-r", "44100", "-c", "2", "-b", "16", d + "/tone.wav", "synth", "0.5", "sine", "440"});
    Make({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
          "testsrc=size=64x48:rate=10:duration=2", "-y", d + "/plain.mp4"});
    // The rotation tag is kept only on a stream copy.
    Make({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-i", d + "/plain.mp4", "-c", "copy",
          "-metadata:s:v:0", "rotate=90", "-y", d + "/turned.mp4"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(*dir_));
    const std::string path = dir_->File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nImagePreviewWidth=0\r\nImagePreviewHeight=200\r\n"));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    // The options are read from the INI settings, so this has to follow the writing of the file
    // and ORLIXIniSetFilename.
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
    // Our AMR converter is found on the path, as an installed relay finds it.
    const char* path0 = std::getenv("PATH");
    savedPath_ = path0 != nullptr ? path0 : "";
    // Put in front, so that the built converter wins over an installed one of the same name.
    setenv("PATH", (BuildBinDir() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    PublishRelayOptions(nullptr);
  }
  std::string File(const std::string& name) { return dir_->File(name); }

  static TempDir* dir_;
  std::string savedPath_;
};
TempDir* MediaTools::dir_ = nullptr;

TEST_F(MediaTools, ImageAndVideoFacts) {
  unsigned width = 0;
  unsigned height = 0;
  RelayGetImageAttributes(File("big.jpg"), &width, &height);
  EXPECT_EQ(width, 1600u);
  EXPECT_EQ(height, 1200u);
  RelayGetImageAttributes(File("two.gif"), &width, &height);  // the first frame only
  EXPECT_EQ(width, 20u);
  EXPECT_EQ(height, 30u);
  // width still holds 20 from the GIF here, so the 0 shows that a missing file sets it and doesn't
  // leave the old value.
  RelayGetImageAttributes(File("missing.gif"), &width, &height);
  EXPECT_EQ(width, 0u);

  unsigned rotation = 0;
  // The size is the stored one, 64x48, with the turn reported apart from it. After the conversion
  // the picture itself is turned: the sides are swapped to 48x64 and the rotation is 0.
  GetVideoAttributes(File("turned.mp4"), &width, &height, &rotation);
  EXPECT_EQ(width, 64u);
  EXPECT_EQ(height, 48u);
  EXPECT_EQ(rotation, 90u);
  ConvertVideo(File("turned.mp4"), File("upright.mp4"), rotation);
  GetVideoAttributes(File("upright.mp4"), &width, &height, &rotation);
  EXPECT_EQ(width, 48u);
  EXPECT_EQ(height, 64u);
  EXPECT_EQ(rotation, 0u);

  // The INI file sets the width to 0, which gives 320, and the height to 200, which is kept.
  EXPECT_EQ(GetImagePreviewWidth(), 320u);
  EXPECT_EQ(GetImagePreviewHeight(), 200u);
  EXPECT_EQ(GetFileSizeByName(File("missing")), 0u);
}

TEST_F(MediaTools, WavToAmrAndBack) {
  ASSERT_EQ(access((BuildBinDir() + "/AudioBin/amrconv").c_str(), X_OK), 0) << "amrconv needs libopencore-amrnb-dev";
  ConvertWAVtoAMR(File("tone.wav"), File("tone.amr"));
  ASSERT_GT(GetFileSizeByName(File("tone.amr")), 6u);
  EXPECT_NE(Probe(File("tone.amr")).find("codec_name=amr_nb"), std::string::npos) << Probe(File("tone.amr"));
  ConvertAMRtoWAV(File("tone.amr"), File("back.wav"));
  const std::string back = Probe(File("back.wav"));
  EXPECT_NE(back.find("codec_name=pcm_s16le"), std::string::npos) << back;
  // The tone was made at 44100 samples a second; AMR-NB works at 8 kHz, and decoding doesn't bring
  // the old rate back.
  EXPECT_NE(back.find("sample_rate=8000"), std::string::npos) << back;

  // Not audio: no output.
  ASSERT_TRUE(WriteTextFile(File("text.wav"), "not a wave"));
  ConvertWAVtoAMR(File("text.wav"), File("text.amr"));
  // The size is 0 for a missing file as well, so this accepts either no file or an empty one.
  EXPECT_EQ(GetFileSizeByName(File("text.amr")), 0u);
}

TEST(MediaToolsReport, VideoReportForms) {
  struct Case {
    std::string report;
    unsigned width, height, rotation;
  };
  // Rotation may come from a rotate tag or a display matrix, and a negative angle is brought into
  // the full circle: -90 becomes 270. Hexadecimal numbers such as 0x31637661 resemble a size but
  // must be passed over.
  const Case cases[] = {
      {"  Metadata:\n    rotate          : 90\n  Stream #0:0: Video: h264, yuv420p, 1920x1080, 25 fps", 1920, 1080, 90},
      {"Stream #0:0(und): Video: h264 (avc1 / 0x31637661), yuv420p(tv), 64x48 [SAR 1:1 DAR 4:3]\n"
       "    Side data:\n      displaymatrix: rotation of 90.00 degrees", 64, 48, 90},
      {"displaymatrix: rotation of -90.00 degrees\nVideo: 0x1, 320x240", 320, 240, 270},
      {"no size here 0x20 and 1x2", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting at 1 shows that the function writes the zeros itself when the report has no size or
    // rotation.
    unsigned w = 1, h = 1, r = 1;
    ParseVideoReport(c.report, &w, &h, &r);
    EXPECT_EQ(w, c.width) << c.report;
    EXPECT_EQ(h, c.height) << c.report;
    EXPECT_EQ(r, c.rotation) << c.report;
  }
}

}  // namespace
