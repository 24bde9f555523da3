// Content types and extensions (built-in list, ORLIXTYPE.INI, mime.types, fallback) and the
// message-part file-name helpers.
#include "foundation/mime/content_types.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/files/file_names.h"
#include "platform/ini/ini.h"
#include "tests/support/test_support.h"

namespace {

// A program folder with its own ORLIXTYPE.INI and a small mime.types of our own.
class ContentTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each entry serves one rule: .PNG must match pic.png, .jpg must lose to the built-in list,
    // and .bad has a bare CR inside its value, from which nothing may be returned.
    ASSERT_TRUE(WriteTextFile(programDir_.File("ORLIXTYPE.INI"),
                              "[Extensions]\r\n"
                              ".amr=audio/x-from-ini\r\n"
                              ".PNG=image/x-png-from-ini\r\n"
                              ".jpg=image/never-read\r\n"
                              ".bad=text/evil\rSet-Cookie: x\r\n"));
    // mp3 stands on two lines to show that the first one wins, x-noext lists no extension at all,
    // and Text/Calendar with ICS shows that types and extensions come back in small letters.
    ASSERT_TRUE(WriteTextFile(programDir_.File("mime.types"),
                              "# comment line image/fake fake\n"
                              "image/png\t\tpng\n"
                              "video/3gpp 3gp 3gpp\n"
                              "audio/first mp3\n"
                              "audio/second mp3 mp4a\n"
                              "application/x-noext\n"
                              "Text/Calendar ICS ifb # trailing comment\n"));
    setenv("SARVO_PROGRAM_DIR", programDir_.path().c_str(), 1);
    // Dropped after the file is written, so the lookups read this text and not one kept from
    // before.
    IniDropCache(programDir_.File("ORLIXTYPE.INI"));
    SetMimeTypesFileForTest(programDir_.File("mime.types").c_str());
  }
  void TearDown() override {
    unsetenv("SARVO_PROGRAM_DIR");
    // Null goes back to the system's own list, which SystemDatabase relies on.
    SetMimeTypesFileForTest(nullptr);
  }

  TempDir programDir_;
};

// Both forms, the one returning a string and the one filling a buffer, must give the same answer.
// Sources are asked in a fixed order, so photo.jpg stays image/jpeg although the INI file has
// another type for it. When no source knows the extension it is put behind application/, as
// movie.3g2 shows; with no dot at all the answer is application/octet-stream.
TEST_F(ContentTypes, ContentTypeForFile) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      // Built-in list, case ignored, ahead of the INI file.
      {"a.mms", "application/vnd.wap.mms-message"},
      {"photo.JPEG", "image/jpeg"},
      {"/x/photo.jpg", "image/jpeg"},
      {"p.gif", "image/gif"},
      {"p.wbmp", "image/vnd.wap.wbmp"},
      {"t.TXT", "text/plain"},
      {"s.smil", "application/smil"},
      {"w.wml", "text/vnd.wap.wml"},
      // [Extensions] of ORLIXTYPE.INI (key case ignored), ahead of mime.types.
      {"voice.amr", "audio/x-from-ini"},
      {"pic.png", "image/x-png-from-ini"},
      {"x.bad", "text/evil"},  // a stray CR never reaches a header line
      // mime.types: whole extensions, any case; the first line listing one wins.
      {"clip.3GP", "video/3gpp"},
      {"clip.3gpp", "video/3gpp"},
      {"song.mp3", "audio/first"},
      {"song.mp4a", "audio/second"},
      {"cal.ics", "text/calendar"},
      // Fallbacks.
      {"movie.3g2", "application/3g2"},
      {"noext", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"/data.d/Q/file", "application/d/Q/file"},  // whole-path rule: the folder's dot
      {"name.", "application/"},
      {"odd.a\r\nX: y", "application/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentTypeForFile(c.path), c.type) << c.path;
    char type[kContentTypeSize];
    GetContentTypeForFile(c.path, type);
    EXPECT_STREQ(type, c.type) << c.path;
  }
  char type[kContentTypeSize];
  // A null path is accepted and answered like a name without a dot.
  GetContentTypeForFile(nullptr, type);
  EXPECT_STREQ(type, "application/octet-stream");
}

TEST_F(ContentTypes, LongTypesAreCut) {
  const std::string longType = "application/" + std::string(300, 'i');
  ASSERT_TRUE(WriteTextFile(programDir_.File("ORLIXTYPE.INI"),
                            "[Extensions]\r\n.long=" + longType + "\r\n"));
  // The file was rewritten under the same path, so the cache has to be dropped again before the
  // lookup.
  IniDropCache(programDir_.File("ORLIXTYPE.INI"));
  // The INI value has 12 + 300 = 312 characters; its first 149 come back, application/ and 137
  // letters.
  EXPECT_EQ(ContentTypeForFile("f.long"), longType.substr(0, 149));

  const std::string longName = "f." + std::string(2000, 'e');
  char type[kContentTypeSize];
  GetContentTypeForFile(longName.c_str(), type);
  // This type is built by the fallback, so the limit of 149 for INI values does not apply:
  // application/ and 487 letters make 499.
  EXPECT_EQ(std::string(type), ("application/" + std::string(2000, 'e')).substr(0, 499));
}

// The way back, from a type to an extension with its dot. The type is compared without regard to
// case but as a whole, so added parameters make it unknown, and an empty string means nothing was
// found.
TEST_F(ContentTypes, ExtensionForContentType) {
  struct Case {
    const char* type;
    const char* extension;
  } cases[] = {
      {"image/jpeg", ".jpg"},  {"IMAGE/GIF", ".gif"},  {"image/vnd.wap.wbmp", ".wbmp"},
      {"text/plain", ".txt"},  {"application/smil", ".smil"},
      {"image/png", ".png"},   {"video/3GPP", ".3gp"},  // first extension listed
      {"audio/first", ".mp3"}, {"text/calendar", ".ics"},
      {"application/x-noext", ""}, {"application/unknown", ""}, {"", ""},
      {"image/jpeg; name=a", ""},  // parameters are not stripped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtensionForContentType(c.type), c.extension) << c.type;
    char extension[kExtensionSize];
    GetExtensionForContentType(c.type, extension);
    EXPECT_STREQ(extension, c.extension) << c.type;
  }
}

TEST_F(ContentTypes, MissingFilesCountAsNothingFound) {
  unlink(programDir_.File("ORLIXTYPE.INI").c_str());
  IniDropCache(programDir_.File("ORLIXTYPE.INI"));
  SetMimeTypesFileForTest(programDir_.File("absent.types").c_str());
  // With both files gone voice.amr falls through to application/ and its extension, while p.jpg is
  // still answered by the built-in list.
  EXPECT_EQ(ContentTypeForFile("voice.amr"), "application/amr");
  EXPECT_EQ(ContentTypeForFile("p.jpg"), "image/jpeg");
  // The way back has no fallback: .png was known from mime.types only, and no extension is made
  // up.
  EXPECT_EQ(ExtensionForContentType("image/png"), "");
}

TEST_F(ContentTypes, SystemDatabase) {
  if (access("/etc/mime.types", R_OK) != 0) GTEST_SKIP() << "no /etc/mime.types";
  SetMimeTypesFileForTest(nullptr);
  // This is the telling case: the fallback would give application/svg, whereas a.pdf gives
  // application/pdf either way.
  EXPECT_EQ(ContentTypeForFile("/tmp/x/a.svg"), "image/svg+xml");
  EXPECT_EQ(ContentTypeForFile("a.pdf"), "application/pdf");
  EXPECT_EQ(ExtensionForContentType("application/pdf"), ".pdf");
}

// Only single characters are judged, so the name .. and the empty name pass unchanged and need a
// check of their own. Whatever SanitizePartFileName returns must be accepted by
// IsSafePartFileName.
TEST_F(ContentTypes, PartFileNames) {
  struct Case {
    const char* text;
    int safe;
    const char* sanitized;
  } cases[] = {
      {"a:b/c?.jpg", 0, "a-b-c-.jpg"},
      {"x*y|z\\w", 0, "x-y-z-w"},
      {"plain name.gif", 1, "plain name.gif"},
      {"..", 1, ".."},
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafePartFileName(c.text), c.safe) << c.text;
    std::string text = c.text;
    // Each forbidden character becomes one dash in place, so the length stays and the buffer needs
    // no extra room.
    SanitizePartFileName(text.data());
    EXPECT_EQ(text, c.sanitized);
    EXPECT_EQ(IsSafePartFileName(text.c_str()), 1) << text;
  }
}

// Matching pairs are taken off from the outside in: first the quotes, then the angle brackets of
// the first case. Ends that do not match stay. A text that is just one quote counts as its own
// pair and becomes empty, but a lone < has no matching > and stays.
TEST_F(ContentTypes, StripEnclosingQuotes) {
  struct Case {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"\"<a.jpg>\"", "a.jpg"},
      {"\"a.jpg", "\"a.jpg"},
      {"'a'", "a"},
      {"\"a'", "\"a'"},
      {"<a>", "a"},
      {">a<", ">a<"},
      {"\"", ""},
      {"'", ""},
      {"\"\"", ""},
      {"'\"'", ""},  // the inner lone quote goes too
      {"<", "<"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    StripEnclosingQuotes(text.data());
    // Compared as a C string: the function shortens the text by its terminator, while the
    // std::string keeps its old size.
    EXPECT_STREQ(text.c_str(), c.stripped) << c.text;
  }
}

// The first free number from 1 up goes in front of the name's last dot: image1.jpg is taken, so
// image2.jpg. A dot in the folder's name must not count, or noext would be numbered inside
// tmp.Xy12.
TEST_F(ContentTypes, MakeUniqueFileName) {
  TempDir dir;
  // A folder with a dot in its name, as mktemp -d makes them.
  const std::string folder = dir.File("tmp.Xy12");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const char* taken : {"image.jpg", "image1.jpg", "noext", "a.b.c", "a.b1.c"}) {
    ASSERT_TRUE(WriteTextFile(folder + "/" + taken, "x"));
  }
  // A test that follows links would report link1.txt as free, and a file created there would land
  // at the link's target.
  ASSERT_EQ(symlink("/nonexistent/target", (folder + "/link1.txt").c_str()), 0);

  struct Case {
    const char* name;
    const char* unique;
  } cases[] = {
      {"image.jpg", "image2.jpg"},
      {"noext", "noext1"},
      {"a.b.c", "a.b2.c"},
      {"link.txt", "link2.txt"},  // a dangling link still takes its name
      {"free.gif", "free1.gif"},  // the bare name is not tested
  };
  for (const Case& c : cases) {
    char path[512];
    snprintf(path, sizeof(path), "%s/%s", folder.c_str(), c.name);
    ASSERT_TRUE(MakeUniqueFileName(path, sizeof(path))) << c.name;
    EXPECT_EQ(std::string(path), folder + "/" + c.unique);
  }

  // The extension keeps at most 99 characters.
  char path[512];
  const std::string longExtension(120, 'e');
  snprintf(path, sizeof(path), "%s/f.%s", folder.c_str(), longExtension.c_str());
  ASSERT_TRUE(MakeUniqueFileName(path, sizeof(path)));
  // The dot counts towards the 99 characters, which leaves 98 of the 120 letters.
  EXPECT_EQ(std::string(path), folder + "/f1." + std::string(98, 'e'));

  // No room for the digit: unchanged.
  const std::string tight = folder + "/image.jpg";
  std::string buffer = tight;
  // The size covers the text and its terminator, one byte less than a name with a digit needs.
  EXPECT_FALSE(MakeUniqueFileName(buffer.data(), buffer.size() + 1));
  EXPECT_EQ(buffer, tight);
}

TEST_F(ContentTypes, MakeUniqueFileNameAllTaken) {
  TempDir dir;
  for (unsigned n = 1; n <= kMaxUniqueFileNumber; ++n) {
    ASSERT_TRUE(WriteTextFile(dir.File("m" + std::to_string(n) + ".txt"), "x"));
  }
  const std::string original = dir.File("m.txt");
  char path[512];
  snprintf(path, sizeof(path), "%s", original.c_str());
  EXPECT_FALSE(MakeUniqueFileName(path, sizeof(path)));
  EXPECT_EQ(std::string(path), original);
  // Leaves a single gap behind 99 taken numbers, which the search has to reach. The failed call
  // before it kept the path as it was, so the same buffer can be used again.
  unlink(dir.File("m100.txt").c_str());
  EXPECT_TRUE(MakeUniqueFileName(path, sizeof(path)));
  EXPECT_EQ(std::string(path), dir.File("m100.txt"));
}

}  // namespace
