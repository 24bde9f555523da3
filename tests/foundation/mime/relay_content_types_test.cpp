// The relay's content-type lookups: WSP codes both ways, and extensions with the relay's
// order of sources (built-ins, ORLIXTYPE.INI, mime.types, fallback).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "foundation/mime/content_types.h"
#include "platform/ini/ini.h"
#include "tests/support/test_support.h"

namespace {

class RelayContentTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteTextFile(programDir_.File("ORLIXTYPE.INI"),
                              "[MMS Content Types]\r\n"
                              "audio/amr=.amr\r\n"
                              "image/jpeg=.never\r\n"
                              "text/evil=.e\rvil\r\n"
                              "[Extensions]\r\n"
                              ".xyz2=application/x-from-ini\r\n"));
    ASSERT_TRUE(WriteTextFile(programDir_.File("mime.types"), "image/png png\nvideo/3gpp 3gp\n"));
    setenv("SARVO_PROGRAM_DIR", programDir_.path().c_str(), 1);
    IniDropCache(programDir_.File("ORLIXTYPE.INI"));
    SetMimeTypesFileForTest(programDir_.File("mime.types").c_str());
  }
  void TearDown() override {
    unsetenv("SARVO_PROGRAM_DIR");
    SetMimeTypesFileForTest(nullptr);
  }

  TempDir programDir_;
};

TEST_F(RelayContentTypes, WSPCodesBothWays) {
  EXPECT_EQ(ContentTypeFromWSPCode(0xBE), "application/vnd.wap.mms-message");
  EXPECT_EQ(ContentTypeFromWSPCode(0x3E), "application/vnd.wap.mms-message");
  EXPECT_EQ(ContentTypeFromWSPCode(0x0E), "multipart/byteranges");
  EXPECT_EQ(ContentTypeFromWSPCode(0x49), "application/vnd.oma.drm.content");
  EXPECT_EQ(ContentTypeFromWSPCode(0x4B), "application/vnd.oma.drm.rights+wbxml");
  EXPECT_EQ(ContentTypeFromWSPCode(0x4C), "application/unknown");
  EXPECT_EQ(ContentTypeFromWSPCode(0xFF), "application/unknown");

  EXPECT_EQ(WSPCodeFromContentType("IMAGE/JPEG"), 0x1Eu);
  EXPECT_EQ(WSPCodeFromContentType("application/vnd.wv.csp.cir"), 0x46u);
  EXPECT_EQ(WSPCodeFromContentType("application/vnd.oma.drm.content"), 0xFFu);
  EXPECT_EQ(WSPCodeFromContentType("image/jpeg; q=1"), 0xFFu);
  EXPECT_EQ(WSPCodeFromContentType(""), 0xFFu);
}

TEST_F(RelayContentTypes, ExtensionsOfTypes) {
  EXPECT_EQ(ExtensionFromContentType("IMAGE/JPEG"), ".jpg");  // built-in ahead of the INI file
  EXPECT_EQ(ExtensionFromContentType("application/smil"), ".smil");
  EXPECT_EQ(ExtensionFromContentType("audio/amr"), ".amr");   // [MMS Content Types]
  EXPECT_EQ(ExtensionFromContentType("image/png"), ".png");   // mime.types
  EXPECT_EQ(ExtensionFromContentType("text/evil"), ".e");     // cut at the control byte
  EXPECT_EQ(ExtensionFromContentType("application/x-none"), "");
  EXPECT_EQ(ExtensionFromContentType(""), "");
}

TEST_F(RelayContentTypes, TypesOfExtensions) {
  const struct {
    const char* value;
    const char* type;
  } cases[] = {
      {"jpeg", "image/jpeg"},
      {".JPEG", "image/jpeg"},
      {"image/png", "image/png"},  // a type already
      {"dm", "application/vnd.oma.drm.message"},
      {".wml", "text/vnd.wap.wml"},
      {"xyz2", "application/x-from-ini"},
      {"3gp", "video/3gpp"},
      {"xyz", "application/xyz"},
  };
  for (const auto& test : cases) EXPECT_EQ(ContentTypeFromExtension(test.value), test.type) << test.value;
}

}  // namespace
