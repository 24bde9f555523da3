// test-labels: peers
// Stored messages fitted to a device profile or a route: media made by ImageMagick and SoX,
// the adapted message re-encoded by kestro and read back by the relay's decoder, its images
// measured by identify and its audio named by ffprobe.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/settings_source.h"
#include "foundation/media/image_tools.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/content/adapt_message.h"
#include "relay/content/mms_decode.h"
#include "relay/foundation/relay_settings.h"
#include "tests/relay/media_tool_run.h"
#include "tests/relay/wsp_uintvar.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

struct TestPart {
  std::string type;
  std::string name;
  std::string data;
};

std::string Message(const std::vector<TestPart>& parts) {
  std::string pdu("\x8C\x84\x98T1\0\x8D\x92\x84\xB3", 10);
  Uintvar(&pdu, parts.size());
  for (const TestPart& part : parts) {
    std::string headers = part.type + std::string(1, '\0') + "\x8E" + part.name + std::string(1, '\0');
    Uintvar(&pdu, headers.size());
    Uintvar(&pdu, part.data.size());
    pdu += headers + part.data;
  }
  return pdu;
}

std::string Smil(const std::vector<std::string>& names) {
  std::string smil = "<smil><body>";
  for (const std::string& name : names) smil += "<par dur=\"5s\"><img src=\"" + name + "\" region=\"Image\"/></par>";
  return smil + "</body></smil>";
}

// The adapted message decoded: part file name -> type, and the folder of the parts.
struct Decoded {
  std::map<std::string, std::string> types;
  std::string folder;
  std::string smil;
};

class AdaptMessage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string& d = dir_->path();
    Make({"/usr/bin/convert", "-size", "1600x1200", "gradient:red-blue", d + "/big.jpg"});
    Make({"/usr/bin/convert", "-size", "1000x800", "xc:red", "-size", "1000x800", "xc:blue", d + "/big.gif"});
    Make({"/usr/bin/convert", "-size", "40x30", "xc:green", d + "/small.png"});
    Make({"/usr/bin/sox", "-n", "-r", "8000", "-c", "1", "-b", "16", d + "/tone.wav", "synth", "0.5", "sine", "440"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(access((BuildBinDir() + "/kestro").c_str(), X_OK), 0) << "build kestro";
    ASSERT_TRUE(UseDataFolder(*dir_));
    const std::string path = dir_->File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nDataDir=" + dir_->File("DATA") + "\r\n"));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }
  void TearDown() override {
    PublishRelayOptions(nullptr);
  }

  std::string Media(const std::string& name) { return ReadTextFile(dir_->File(name)); }

  int OpenMessage(const std::string& pdu) {
    const std::string path = dir_->File("stored-" + std::to_string(++stored_) + ".mms");
    EXPECT_TRUE(WriteTextFile(path, pdu));
    return open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  int OpenProfile(const std::string& text) {
    const std::string path = dir_->File("profile-" + std::to_string(++stored_) + ".xml");
    EXPECT_TRUE(WriteTextFile(path, text));
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }

  Decoded Decode(int fd) {
    std::string bytes;
    char buffer[65536];
    ssize_t got;
    lseek(fd, 0, SEEK_SET);
    while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
    Decoded decoded;
    const std::string header = dir_->File("out-" + std::to_string(++stored_) + ".HDR");
    MmsDecodeRequest request;
    request.pdu = reinterpret_cast<const unsigned char*>(bytes.data());
    request.length = bytes.size();
    request.textFilePath = header;
    EXPECT_TRUE(ParseMMSMessageToFile(request));
    decoded.folder = header.substr(0, header.size() - 4) + "/";
    std::istringstream lines(ReadTextFile(header));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("X-SarvoMMS-Content-Location: ", 0) != 0) continue;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string value = line.substr(29);
      const std::string location = value.substr(0, value.find(';'));
      const std::string type = value.find(';') == std::string::npos ? "" : value.substr(value.find(';') + 1);
      const std::string name = location.substr(location.find('/') + 1);
      decoded.types[name] = type.substr(0, type.find(';'));
      if (type.rfind("application/smil", 0) == 0) decoded.smil = ReadTextFile(decoded.folder + name);
    }
    return decoded;
  }

  static TempDir* dir_;
  unsigned stored_ = 0;
};
TempDir* AdaptMessage::dir_ = nullptr;

TEST_F(AdaptMessage, RouteLimitResizesImagesAndShortensNames) {
  const std::vector<TestPart> parts = {
      {"application/smil", "s.smil", Smil({"big.jpg", "big.gif", "photograph-12345.png", "sixteen-char.png"})},
      {"image/jpeg", "big.jpg", Media("big.jpg")},
      {"image/gif", "big.gif", Media("big.gif")},
      {"image/png", "photograph-12345.png", Media("small.png")},
      {"image/png", "sixteen-char.png", Media("small.png")},
  };
  int fd = OpenMessage(Message(parts));
  const int before = fd;
  ConvertMMSFileForUAProf(&fd, -1, 0, 640, 640);
  ASSERT_NE(fd, before);
  const Decoded out = Decode(fd);
  close(fd);
  EXPECT_EQ(out.types.at("big.jpg"), "image/jpeg");
  EXPECT_EQ(out.types.at("big.gif"), "image/gif");  // a GIF stays a GIF
  EXPECT_EQ(out.types.at("att4.png"), "image/png");
  EXPECT_EQ(out.types.count("sixteen-char.png"), 1u);
  for (const char* name : {"big.jpg", "big.gif"}) {
    unsigned width = 0;
    unsigned height = 0;
    GetImageAttributes(out.folder + name, &width, &height);
    EXPECT_LE(width, 640u) << name;
    EXPECT_LE(height, 640u) << name;
    EXPECT_GT(width, 0u) << name;
  }
  EXPECT_NE(out.smil.find("src=\"att4.png\""), std::string::npos) << out.smil;
  EXPECT_EQ(out.smil.find("photograph-12345"), std::string::npos) << out.smil;
}

TEST_F(AdaptMessage, ProfileConvertsAudioAndDropsWhatItCannotTake) {
  ASSERT_EQ(access((BuildBinDir() + "/AudioBin/amrconv").c_str(), X_OK), 0) << "amrconv needs libopencore-amrnb-dev";
  const std::vector<TestPart> parts = {
      {"application/smil", "s.smil", Smil({"tone.wav", "data.bin", "small.png"})},
      {"audio/wav", "tone.wav", Media("tone.wav")},
      {"application/x-foo", "data.bin", "0123456789"},
      {"image/png", "small.png", Media("small.png")},
      {"text/plain", "t.txt", "hello"},
  };
  const std::string profile =
      "<prf:ColorCapable>Yes</prf:ColorCapable><prf:MmsCcppAccept><rdf:Bag><rdf:li>image/jpeg</rdf:li>"
      "<rdf:li>audio/amr</rdf:li><rdf:li>application/smil</rdf:li></rdf:Bag></prf:MmsCcppAccept>";
  int fd = OpenMessage(Message(parts));
  const int profileFd = OpenProfile(profile);
  ConvertMMSFileForUAProf(&fd, profileFd, 0, 0, 0);
  close(profileFd);
  const Decoded out = Decode(fd);
  close(fd);
  EXPECT_EQ(out.types.count("data.bin"), 0u);
  EXPECT_EQ(out.types.at("tone.amr"), "audio/amr");
  EXPECT_EQ(out.types.at("small.jpg"), "image/jpeg");
  EXPECT_EQ(out.types.at("t.txt"), "text/plain");
  int status = -1;
  const std::string probe = RunAndCapture({"/usr/bin/ffprobe", "-hide_banner", "-show_streams", out.folder + "tone.amr"},
                                          &status);
  EXPECT_NE(probe.find("codec_name=amr_nb"), std::string::npos) << probe;
  EXPECT_EQ(out.smil.find("data.bin"), std::string::npos) << out.smil;  // its element removed
  EXPECT_NE(out.smil.find("src=\"tone.amr\""), std::string::npos) << out.smil;
  EXPECT_NE(out.smil.find("src=\"small.jpg\""), std::string::npos) << out.smil;
}

TEST_F(AdaptMessage, TooLargeNoticeAndNothingToDo) {
  struct Case {
    bool profile;
    const char* word;
  };
  const std::vector<TestPart> parts = {{"image/jpeg", "big.jpg", Media("big.jpg")}};
  for (const Case c : {Case{true, "device"}, Case{false, "route"}}) {
    int fd = OpenMessage(Message(parts));
    const int profileFd = c.profile ? OpenProfile("<prf:MmsMaxMessageSize>2000</prf:MmsMaxMessageSize>") : -1;
    ConvertMMSFileForUAProf(&fd, profileFd, c.profile ? 0 : 2000, 0, 0);
    if (profileFd >= 0) close(profileFd);
    const Decoded out = Decode(fd);
    close(fd);
    ASSERT_EQ(out.types.size(), 1u) << c.word;
    ASSERT_EQ(out.types.count("TooBig.txt"), 1u) << c.word;
    const std::string notice = ReadTextFile(out.folder + "TooBig.txt");
    EXPECT_EQ(notice.rfind(std::string("The message is too large for this ") + c.word + ".", 0), 0u) << notice;
  }

  const std::string small = Message({{"image/png", "small.png", Media("small.png")}, {"text/plain", "t.txt", "x"}});
  int fd = OpenMessage(small);
  const int before = fd;
  ConvertMMSFileForUAProf(&fd, -1, 0, 640, 640);
  EXPECT_EQ(fd, before);
  close(fd);
}

}  // namespace
