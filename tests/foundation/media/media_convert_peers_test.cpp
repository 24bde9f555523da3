// test-labels: peers
// Images measured and converted by Debian's ImageMagick (package imagemagick) and ringtones
// converted by the built tollanr (checked with Debian's midicsv), plus stand-in programs of a
// test program folder: one identify of its own in ImageBin, a converter that fails, and one
// that outlives its wait limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/media/image_tools.h"
#include "gateway/wap/ringtone_conversion.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

// Runs real external programs on images and ringtones and judges them by the files they leave
// behind. Two pictures are drawn once with convert and shared by the tests, while each test gets a
// data folder and a program folder of its own, the latter named through SARVO_PROGRAM_DIR.
// InstallStandIn puts a program into that folder under the name the code under test looks for, so
// one test can pass from no converter to a failing one and then to a slow one.
constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kMidicsv = "/usr/bin/midicsv";

// A missing folder gives an empty list, where directory_iterator alone would throw, so a test can
// ask for leftovers even if the folder was never made. The order of the names is unspecified; sort
// them before comparing a whole list.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Creates the parent folder first, because copy_file does not make ImageBin by itself. Overwriting
// lets a second program take the place of the first under one name, as tollanr-sleeps does after
// tollanr-fails.
void InstallStandIn(const std::string& standIn, const std::string& target) {
  std::filesystem::create_directories(std::filesystem::path(target).parent_path());
  std::filesystem::copy_file(SourceDir() + "/tests/peers/" + standIn, target,
                             std::filesystem::copy_options::overwrite_existing);
  // The copy has to be executable whatever mode the source file has.
  chmod(target.c_str(), 0755);
}

class MediaConvert : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(access(kConvert, X_OK), 0) << kConvert << " is missing: run scripts/setup (imagemagick)";
    images_ = new TempDir;
    // Starts at -1 so that a run which never sets it fails the check for 0.
    int status = -1;
    RunAndCapture({kConvert, "-size", "72x28", "xc:white", "-fill", "black", "-draw", "rectangle 4,4 30,20",
                   images_->File("picture.png")},
                  &status);
    ASSERT_EQ(status, 0);
    // Three frames, because convert writes one numbered file per frame to formats that hold a
    // single image; the multi-frame test looks for such files.
    RunAndCapture({kConvert, "-delay", "10", "-size", "16x16", "xc:white", "xc:black", "xc:white",
                   images_->File("animated.gif")},
                  &status);
    ASSERT_EQ(status, 0);
  }
  static void TearDownTestSuite() {
    delete images_;
    images_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(data_));
    setenv("SARVO_PROGRAM_DIR", programs_.path().c_str(), 1);
    // The reset comes after the variable is set here and after it is removed in TearDown. Keep
    // that order, so that each change of folder is followed by a reset.
    ResetDataDirectoriesForTest();
  }
  void TearDown() override {
    unsetenv("SARVO_PROGRAM_DIR");
    ResetDataDirectoriesForTest();
  }

  std::string TempFolder() const { return data_.path() + "/PRIVATE/TEMP"; }

  static TempDir* images_;
  TempDir data_;
  TempDir programs_;
};

TempDir* MediaConvert::images_ = nullptr;

TEST_F(MediaConvert, ImagesAreMeasuredByTheirFirstFrame) {
  // 1 is neither a real size here nor the 0 of a failure, so a call that writes nothing is
  // noticed.
  unsigned width = 1;
  unsigned height = 1;
  GetImageAttributes(images_->File("picture.png"), &width, &height);
  EXPECT_EQ(width, 72u);
  EXPECT_EQ(height, 28u);
  // One size per frame: the first is read, not "16x1616x16...".
  GetImageAttributes(images_->File("animated.gif"), &width, &height);
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(height, 16u);
  // Text under an image name: both sizes must be set to 0, not left at the 16 of the call before.
  ASSERT_TRUE(WriteTextFile(images_->File("words.png"), "not an image"));
  GetImageAttributes(images_->File("words.png"), &width, &height);
  EXPECT_EQ(width, 0u);
  EXPECT_EQ(height, 0u);
  // The measurement's own output file does not stay behind.
  for (const std::string& name : FilesIn(data_.path() + "/PRIVATE")) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;

  // A program folder's own identify comes first.
  InstallStandIn("identify-fixed-size", programs_.File("ImageBin/identify"));
  GetImageAttributes(images_->File("picture.png"), &width, &height);
  // The picture is still 72 by 28, so 120 by 160 can only be the fixed answer of the installed
  // identify.
  EXPECT_EQ(width, 120u);
  EXPECT_EQ(height, 160u);
}

TEST_F(MediaConvert, BitmapsAreMonochromeAndMultiFrameInputLeavesOneFile) {
  TempDir out;
  ConvertImage(images_->File("picture.png"), out.File("picture.otb"), false, 0, 0);
  const std::string bitmap = ReadTextFile(out.File("picture.otb"));
  // One bit per pixel: 72 / 8 = 9 bytes a row, times 28 rows = 252, plus 4 header bytes = 256.
  ASSERT_EQ(bitmap.size(), 256u);
  // 0x48 is the width 72 and 0x1C the height 28. The explicit length 4 is needed because the
  // literal begins with a zero byte.
  EXPECT_EQ(bitmap.substr(0, 4), std::string("\x00\x48\x1C\x01", 4));

  // A reserved (empty) output name is filled with frame 0; the other frames go.
  ASSERT_TRUE(WriteTextFile(out.File("frames.otb"), ""));
  ConvertImage(images_->File("animated.gif"), out.File("frames.otb"), false, 0, 0);
  // 16 pixels are 2 bytes a row, so 16 rows and the 4 header bytes make 36: exactly one frame.
  EXPECT_EQ(ReadTextFile(out.File("frames.otb")).size(), 4u + 2 * 16);
  // Unlike frames.otb, this output name does not exist beforehand, and the frames are scaled to 8
  // by 8.
  ConvertImage(images_->File("animated.gif"), out.File("again.png"), true, 8, 8);
  unsigned width = 0;
  unsigned height = 0;
  GetImageAttributes(out.File("again.png"), &width, &height);
  EXPECT_EQ(width, 8u);
  EXPECT_EQ(height, 8u);
  std::vector<std::string> names = FilesIn(out.path());
  std::sort(names.begin(), names.end());
  // The whole folder is compared, so a file left from the second or third frame would show up as
  // an extra name.
  EXPECT_EQ(names, (std::vector<std::string>{"again.png", "frames.otb", "picture.otb"}));
}

TEST_F(MediaConvert, RingtonesThroughTheBuiltConverter) {
  ASSERT_EQ(access(kMidicsv, X_OK), 0) << kMidicsv << " is missing: run scripts/setup (midicsv)";
  std::filesystem::copy_file(BuildBinDir() + "/tollanr", programs_.File("tollanr"));
  const std::string rtttl = ReadTextFile(SourceDir() + "/tests/support/ringtones/tune.rtl");
  ASSERT_FALSE(rtttl.empty());

  // ConvertRingtone replaces the text in place, so each conversion starts from a fresh copy of the
  // tune.
  std::string data = rtttl;
  ASSERT_TRUE(ConvertRingtone(&data, kRingtoneRtttl, kRingtoneMidi));
  ASSERT_EQ(data.substr(0, 4), "MThd");
  TempDir out;
  ASSERT_TRUE(WriteTextFile(out.File("tune.mid"), data));
  int status = -1;
  // midicsv reads the tune independently of the converter, so a file with the right first four
  // bytes but a broken body is still caught.
  const std::string csv = RunAndCapture({kMidicsv, out.File("tune.mid")}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(csv.find("Header"), std::string::npos) << csv;
  EXPECT_NE(csv.find("Note_on_c"), std::string::npos) << csv;

  data = rtttl;
  ASSERT_TRUE(ConvertRingtone(&data, kRingtoneRtttl, kRingtoneNokia));
  // The result may hold only digits and capital A to F; a line break or a small letter would be
  // found here.
  EXPECT_EQ(data.find_first_not_of("0123456789ABCDEF"), std::string::npos) << data;
  EXPECT_TRUE(FilesIn(TempFolder()).empty());  // both work files are gone
}

TEST_F(MediaConvert, FailedOrLateConversionsKeepTheData) {
  std::string data = "Two:d=4,o=5,b=100:8c";
  EXPECT_FALSE(ConvertRingtone(&data, kRingtoneRtttl, kRingtoneMidi));  // no converter at all
  EXPECT_EQ(data, "Two:d=4,o=5,b=100:8c");

  InstallStandIn("tollanr-fails", programs_.File("tollanr"));
  EXPECT_FALSE(ConvertRingtone(&data, kRingtoneRtttl, kRingtoneMidi));
  EXPECT_EQ(data, "Two:d=4,o=5,b=100:8c");
  // A failed run has to clear its work files just as a successful one does.
  EXPECT_TRUE(FilesIn(TempFolder()).empty());

  // Left running at its limit (reaped when it ends); what it writes later is not used.
  InstallStandIn("tollanr-sleeps", programs_.File("tollanr"));
  // The last argument shortens the wait for this one call. The converter may still be running
  // afterwards, so the temporary folder is not certain to be empty at this point.
  EXPECT_FALSE(ConvertRingtone(&data, kRingtoneRtttl, kRingtoneMidi, 100));
  EXPECT_EQ(data, "Two:d=4,o=5,b=100:8c");
}

}  // namespace
