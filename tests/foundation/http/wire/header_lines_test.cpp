// Header blocks built line by line within a capacity, and queue-file message ids.
#include "foundation/http/wire/header_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/files/file_names.h"

namespace {

// Each row copies its block into a 64-byte array, appends one line and checks the text and the
// returned length. A separator goes in only where the block needs one: "To: a" gains CR LF before
// "Cc: b", while a block that is empty or already ends in CR or LF takes the line directly.
TEST(HeaderLines, AppendHeaderLine) {
  struct Case {
    const char* block;
    const char* line;
    // Counts the terminating zero. Capacity 12 leaves 11 characters: "To: a" (5), CR LF (2) and
    // "Cc: " (4). At 7 the separator itself is split and just its CR fits.
    size_t capacity;
    const char* result;
  } cases[] = {
      {"", "To: a", 64, "To: a"},
      {"To: a", "Cc: b", 64, "To: a\r\nCc: b"},
      {"To: a\r\n", "Cc: b", 64, "To: a\r\nCc: b"},
      {"To: a\n", "Cc: b", 64, "To: a\nCc: b"},
      {"To: a\r", "Cc: b", 64, "To: a\rCc: b"},
      {"To: a", "Cc: bbbbbb", 12, "To: a\r\nCc: "},  // cut at the capacity
      {"To: a", "Cc: b", 7, "To: a\r"},
      {"To: a", "Cc: b", 6, "To: a"},  // already full
  };
  for (const Case& c : cases) {
    char block[64];
    snprintf(block, sizeof(block), "%s", c.block);
    // The result is the length after the cut, not the length the whole text would have had as with
    // snprintf.
    const size_t length = AppendHeaderLine(block, c.line, c.capacity);
    EXPECT_STREQ(block, c.result) << c.block << " + " << c.line;
    EXPECT_EQ(length, strlen(c.result));
  }
}

// The header name is compared without regard to case. The result is the new length when the line
// was added and 0 when the header was there already, in which case the block stays as it was.
TEST(HeaderLines, AppendHeaderIfMissing) {
  struct Case {
    const char* block;
    const char* line;
    bool added;
    const char* result;
  } cases[] = {
      {"subject: a", "Subject: b", false, "subject: a"},
      {"", "Subject: b", true, "Subject: b"},
      {"To: x\r\nSUBJECT:a", "Subject: b", false, "To: x\r\nSUBJECT:a"},
      {"To: x\nsubject: a\n", "Subject: b", false, "To: x\nsubject: a\n"},
      // Only at the start of a line, and only the whole name with its colon.
      {"X-Old-Subject: a", "Subject: b", true, "X-Old-Subject: a\r\nSubject: b"},
      {"Subject-Extra: a", "Subject: b", true, "Subject-Extra: a\r\nSubject: b"},
      {"To: Subject: a", "Subject: b", true, "To: Subject: a\r\nSubject: b"},
      // A value holding a colon: the name still ends at the first one.
      {"Date: 12:00", "Date: 13:00", false, "Date: 12:00"},
  };
  for (const Case& c : cases) {
    char block[128];
    snprintf(block, sizeof(block), "%s", c.block);
    const size_t result = AppendHeaderIfMissing(block, c.line, sizeof(block));
    EXPECT_STREQ(block, c.result) << c.block << " + " << c.line;
    if (c.added) {
      EXPECT_EQ(result, strlen(c.result));
    } else {
      EXPECT_EQ(result, 0u);
    }
  }

  // A long name is compared by its first 499 characters.
  const std::string name(600, 'N');
  std::string block = name.substr(0, kMaxHeaderNameLength) + "different: 1";
  // The added bytes are zero, so data() is a terminated block with free room behind it. An append
  // would therefore succeed and return a length other than 0.
  block.resize(4096);
  EXPECT_EQ(AppendHeaderIfMissing(block.data(), (name + ": 2").c_str(), block.size()), 0u);
}

// The name is what follows the last slash or backslash, less everything from its last dot on. The
// dot is sought in that part alone, so "/data.d/Q/file" gives "file".
TEST(HeaderLines, BaseFileNameIsTheMessageId) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Q\\0001A2B3.req", "0001A2B3"},
      {"/data/Q/0001A2B3.req", "0001A2B3"},
      {"/data/Q\\sub/x.req", "x"},
      {"/data/Q/sub\\x.req", "x"},
      {"name.tar.gz", "name.tar"},
      {"/data/Q/a.b.req", "a.b"},
      {"noext", "noext"},
      {"/data.d/Q/file", "file"},
      {"C:\\data.d\\file", "file"},
      {"/data/Q/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    char name[256];
    GetBaseFileName(c.path, name);
    EXPECT_STREQ(name, c.name) << c.path;
  }
  // Starts as "x" so that the empty result shows that a null path still writes the output.
  char name[8] = "x";
  GetBaseFileName(nullptr, name);
  EXPECT_STREQ(name, "");
}

}  // namespace
