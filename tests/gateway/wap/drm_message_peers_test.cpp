// test-labels: peers
// The WBXML rights of a combined-delivery ".dm" read back by libwbxml's wbxml2xml (Debian
// package libwbxml2-utils), an independent decoder of the DRM REL 1.0 tokens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "gateway/wap/drm_message.h"
#include "tests/support/child_process.h"
#include "tests/support/push_capture_tools.h"
#include "tests/support/test_support.h"

namespace {

TEST(DrmMessagePeers, Wbxml2XmlReadsTheRightsBack) {
  ASSERT_EQ(access(kWbxml2XmlTool, X_OK), 0) << "run scripts/setup (package libwbxml2-utils)";
  const TempDir dir;
  ASSERT_TRUE(WriteTextFile(dir.File("song.mp3"), "ID3 bytes"));
  DrmOptions options;
  options.Restrict = 1;
  options.Play = 1;
  options.Print = 1;
  options.Count = 5;
  options.Start = "2015-02-12T09:05:00";
  options.Interval = "P30D";
  ASSERT_EQ(CreateDRMMessage(dir.File("song.mp3").c_str(), options), 1);
  const std::string dm = ReadTextFile(dir.File("song.mp3.dm"));
  const std::string boundary = dm.substr(0, dm.find("\r\n"));
  const size_t start = dm.find("\r\n\r\n") + 4;
  const size_t end = dm.find("\r\n" + boundary, start);
  ASSERT_NE(end, std::string::npos);
  ASSERT_TRUE(WriteTextFile(dir.File("rights.wbxml"), dm.substr(start, end - start)));

  int status = -1;
  const std::string output =
      RunAndCapture({kWbxml2XmlTool, "-m", "0", "-o", dir.File("rights.xml"), dir.File("rights.wbxml")}, &status);
  ASSERT_EQ(status, 0) << output;
  std::string xml = ReadTextFile(dir.File("rights.xml"));
  xml = xml.substr(xml.find("<o-ex:rights"));
  while (!xml.empty() && (xml.back() == '\n' || xml.back() == '\r')) xml.pop_back();
  const std::string id = boundary.substr(std::string("--drm-boundary-").size());
  EXPECT_EQ(xml, BuildDrmRightsText("song.mp3", std::stoul(id, nullptr, 16), options));
}

}  // namespace
