// WSP value readers, the field finder, the name tables and the inbound MMS queue folders.
// Buffers are heap blocks of exactly the data's size, so a reader that looks one octet too
// far is caught by the sanitizer build.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/files/spool_directories.h"
#include "foundation/mime/wsp_readers.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

using Octets = std::vector<unsigned char>;

Octets Text(const char* text, bool withZero = true) {
  Octets octets(text, text + std::strlen(text));
  if (withZero) octets.push_back(0);
  return octets;
}

Octets Join(std::initializer_list<Octets> parts) {
  Octets joined;
  for (const Octets& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// The readers need nothing; the queue folder tests point the program at a fresh data
// folder first.
class WspReaders : public ::testing::Test {
 protected:
  bool UseFreshDataFolder() {
    if (!UseDataFolder(dir_)) return false;
    queue_ = PrivateDataDirectory() + "MMSINQ/";
    return true;
  }

  static bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  TempDir dir_;
  std::string queue_;
};

using Decoder = uint32_t (*)(const unsigned char*&, const unsigned char*);

struct IntegerDecodeCase {
  const char* name;
  Decoder decode;
  Octets data;  // the whole buffer: the decoder's end is its end
  uint32_t value;
  size_t consumed;
};

TEST_F(WspReaders, DecodersReadIntegerFormsAndStopAtTheEnd) {
  const IntegerDecodeCase cases[] = {
      {"short integer", WSPDecodeInteger, {0x83, 0x55}, 3, 1},
      {"short integer 127", WSPDecodeInteger, {0xFF}, 127, 1},
      {"long integer 127", WSPDecodeInteger, {0x01, 0x7F}, 127, 2},
      {"long integer 256", WSPDecodeInteger, {0x02, 0x01, 0x00, 0x99}, 256, 3},
      {"long integer all bits", WSPDecodeInteger, {0x04, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF, 5},
      {"fifth octet pushes the first out", WSPDecodeInteger,
       {0x05, 0x01, 0x02, 0x03, 0x04, 0x05}, 0x02030405, 6},
      {"long integer of length 0", WSPDecodeInteger, {0x00, 0x07}, 0, 1},
      {"long integer cut at the end", WSPDecodeInteger, {0x03, 0x01, 0x02}, 0x0102, 3},
      {"length octet alone", WSPDecodeLongInteger, {0x1E}, 0, 1},
      {"uintvar one octet", WSPDecodeUintvar, {0x7F, 0x01}, 127, 1},
      {"uintvar 128", WSPDecodeUintvar, {0x81, 0x00}, 128, 2},
      {"uintvar 16384", WSPDecodeUintvar, {0x81, 0x80, 0x00}, 16384, 3},
      {"uintvar without its last octet", WSPDecodeUintvar, {0x81, 0x80}, 128, 2},
      {"uintvar keeps the low 32 bits", WSPDecodeUintvar,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF, 6},
      {"value length that fits", WSPDecodeValueLength, {0x03, 1, 2, 3, 4}, 3, 1},
      {"value length 200 with 50 left", WSPDecodeValueLength,
       Join({{0x81, 0x48}, Octets(50, 0xAA)}), 50, 2},
      {"value length with nothing left", WSPDecodeValueLength, {0x81, 0x48}, 0, 2},
  };
  for (const IntegerDecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Octets data = c.data;
    const unsigned char* cursor = data.data();
    EXPECT_EQ(c.value, c.decode(cursor, data.data() + data.size()));
    EXPECT_EQ(c.consumed, static_cast<size_t>(cursor - data.data()));
  }
}

struct SkipCase {
  const char* name;
  Octets data;
  size_t after;  // where the skip must land, from the start
};

TEST_F(WspReaders, SkipStepsOverOneItemNeverPastTheEnd) {
  const SkipCase cases[] = {
      {"well-known code", {0x8C, 0x82}, 1},
      {"short length and octets", {0x03, 1, 2, 3, 0x8C}, 4},
      {"short length cut at the end", {0x05, 1, 2}, 3},
      {"0x1F and uintvar length", Join({{0x1F, 0x81, 0x00}, Octets(128, 7), {0x8C}}), 131},
      {"0x1F length cut at the end", Join({{0x1F, 0x81, 0x48}, Octets(10, 7)}), 13},
      {"0x1F alone", {0x1F}, 1},
      {"text with its zero", Join({Text("abc"), {0x8C}}), 4},
      {"text without a zero", Text("abc", false), 3},
      {"empty text", {0x00, 0x8C}, 1},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Octets data = c.data;
    const unsigned char* end = data.data() + data.size();
    EXPECT_EQ(data.data() + c.after, SkipWSPFieldValue(data.data(), end));
    EXPECT_EQ(end, SkipWSPFieldValue(end, end));
  }
}

// A value-length form: the value's first octet and its end, both inside the bytes.
TEST_F(WspReaders, ValueLengthEndNeverPastTheEnd) {
  const struct {
    const char* name;
    Octets data;
    size_t value;  // where the cursor lands
    size_t end;    // where the value ends
  } cases[] = {
      {"short length", {0x02, 0x83, 0x41, 0x8C}, 1, 3},
      {"short length cut at the end", {0x05, 1, 2}, 1, 3},
      {"0x1F and uintvar length", Join({{0x1F, 0x81, 0x00}, Octets(128, 7), {0x8C}}), 3, 131},
      {"0x1F length cut at the end", Join({{0x1F, 0x81, 0x48}, Octets(10, 7)}), 3, 13},
      {"0x1F alone", {0x1F}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const unsigned char* cursor = c.data.data();
    const unsigned char* end = c.data.data() + c.data.size();
    EXPECT_EQ(c.data.data() + c.end, WSPValueLengthEnd(cursor, end));
    EXPECT_EQ(c.data.data() + c.value, cursor);
  }
  const Octets none;
  const unsigned char* cursor = none.data();
  EXPECT_EQ(cursor, WSPValueLengthEnd(cursor, cursor));
}

// An m-notification-ind header block as a phone receives it, with a From after the
// Content-Type field (not a header any more: it belongs to the body).
Octets NotificationWithFromAfterContentType() {
  return Join({{0x8C, 0x82},                                   // X-Mms-Message-Type
               {0x98}, Text("T0001"),                          // X-Mms-Transaction-Id
               {0x8D, 0x92},                                   // X-Mms-MMS-Version 1.2
               {0x8A, 0x80},                                   // X-Mms-Message-Class
               {0x8E, 0x02, 0x10, 0x00},                       // X-Mms-Message-Size
               {0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80},     // X-Mms-Expiry
               {0x83}, Text("http://mmsc.test/m1"),            // X-Mms-Content-Location
               {0x84, 0xA3},                                   // Content-Type
               {0x89, 0x08, 0x80}, Text("+4471"), {0x55}});    // From, then body octets
}

struct FindCase {
  const char* name;
  Octets block;
  unsigned char code;
  size_t capacity;
  bool found;
  Octets field;  // the copied field when found
};

TEST_F(WspReaders, FindHeaderFieldCopiesTheFirstMatchBeforeTheBody) {
  const Octets notification = NotificationWithFromAfterContentType();
  const Octets sixtyOctetField = Join({{0x89, 0x1F, 0x39}, Octets(57, 'a')});
  const FindCase cases[] = {
      {"message type", notification, 0x8C, 64, true, {0x8C, 0x82}},
      {"content location", notification, 0x83, 64, true,
       Join({{0x83}, Text("http://mmsc.test/m1")})},
      {"message size as a long integer", notification, 0x8E, 64, true,
       {0x8E, 0x02, 0x10, 0x00}},
      {"content type ends the headers but is found", notification, 0x84, 64, true,
       {0x84, 0xA3}},
      {"from after the content type is not found", notification, 0x89, 64, false, {}},
      {"absent field", notification, 0x97, 64, false, {}},
      {"field of exactly the capacity", sixtyOctetField, 0x89, 60, true, sixtyOctetField},
      {"field one octet over the capacity stops the search",
       Join({sixtyOctetField, {0x89, 0x80}}), 0x89, 59, false, {}},
      {"first of two equal codes", Join({{0x8B}, Text("id1"), {0x8B}, Text("id2")}), 0x8B, 64,
       true, Join({{0x8B}, Text("id1")})},
      {"value cut at the end of the block", {0x8B, 'i', 'd'}, 0x8B, 64, true, {0x8B, 'i', 'd'}},
      {"code octet as the last octet", {0x8C, 0x82, 0x8B}, 0x8B, 64, true, {0x8B}},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Octets block = c.block;
    Octets output(c.capacity + 1, 0xEE);
    size_t length = 12345;
    EXPECT_EQ(c.found,
              FindWSPHeaderField(block.data(), block.size(), c.code, output.data(), length,
                                 c.capacity));
    if (c.found) {
      EXPECT_EQ(c.field, Octets(output.begin(), output.begin() + length));
    } else {
      EXPECT_EQ(12345u, length);
      EXPECT_EQ(Octets(output.size(), 0xEE), output) << "nothing copied";
    }
  }
  size_t length = 0;
  unsigned char output[8];
  EXPECT_FALSE(FindWSPHeaderField(nullptr, 0, 0x8C, output, length, sizeof(output)));
}

TEST_F(WspReaders, ContentTypeNamesUseTheLowSevenBitsUpTo0x46) {
  const struct {
    uint32_t code;
    const char* name;
  } cases[] = {
      {0x00, "*/*"},
      {0x03, "text/plain"},
      {0x83, "text/plain"},
      {0x06, "text/x-vCalendar"},
      {0x07, "text/x-vCard"},
      {0x2A, "application/x-x968-cross-cert"},
      {0x2E, "application/vnd.wap.sic"},
      {0x3E, "application/vnd.wap.mms-message"},
      {0xBE, "application/vnd.wap.mms-message"},
      {0x46, "application/vnd.wv.csp.cir"},
      {0x47, "application/unknown"},
      {0xC7, "application/unknown"},
      {0x7F, "application/unknown"},
      {0xFF, "application/unknown"},
      {0x183, "application/unknown"},  // a Long-integer type, no well-known code
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    char name[kWSPNameSize];
    GetWSPContentTypeName(c.code, name, sizeof(name));
    EXPECT_STREQ(c.name, name);
  }
}

TEST_F(WspReaders, CharsetNamesFromTheTableElseUnknown) {
  const struct {
    uint32_t mibenum;
    const char* name;
  } cases[] = {
      {3, "us-ascii"},   {4, "iso-8859-1"},        {12, "iso-8859-9"}, {17, "shift_JIS"},
      {106, "utf-8"},    {1000, "iso-10646-ucs-2"}, {2025, "gb2312"},   {2026, "big5"},
      {0, "unknown"},    {13, "unknown"},          {0x8000006A, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mibenum);
    char name[kWSPNameSize];
    GetCharsetName(c.mibenum, name, sizeof(name));
    EXPECT_STREQ(c.name, name);
  }
}

TEST_F(WspReaders, NamesAreCutToTheOutputSize) {
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  GetWSPContentTypeName(0x3E, small, sizeof(small));
  EXPECT_STREQ("appl", small);
  GetCharsetName(1000, small, sizeof(small));
  EXPECT_STREQ("iso-", small);
}

// Every prefix of a real header block and random blocks: no reader may step outside the
// data (the sanitizer build sees any octet read past the heap block), and every position a
// reader hands back lies within it.
TEST_F(WspReaders, TruncatedAndRandomInputStaysWithinTheData) {
  std::vector<Octets> inputs;
  const Octets notification = NotificationWithFromAfterContentType();
  for (size_t size = 1; size <= notification.size(); ++size) {
    inputs.emplace_back(notification.begin(), notification.begin() + size);
  }
  std::mt19937 random(2948);
  for (int i = 0; i < 2000; ++i) {
    Octets block(1 + random() % 40);
    for (unsigned char& octet : block) {
      // Mostly the octets that start lengths, so that lengths run off the end.
      const unsigned pick = random() % 4;
      octet = pick == 0 ? 0x1F : pick == 1 ? static_cast<unsigned char>(random() % 0x20)
                                           : static_cast<unsigned char>(random());
    }
    inputs.push_back(block);
  }

  for (const Octets& input : inputs) {
    // A fresh heap block of exactly the input's size.
    const std::vector<unsigned char> data(input);
    const unsigned char* const begin = data.data();
    const unsigned char* const end = begin + data.size();
    for (const unsigned char* start = begin; start < end; ++start) {
      for (Decoder decode : {WSPDecodeInteger, WSPDecodeLongInteger, WSPDecodeUintvar,
                             WSPDecodeValueLength}) {
        const unsigned char* cursor = start;
        const uint32_t value = decode(cursor, end);
        ASSERT_GT(cursor, start);
        ASSERT_LE(cursor, end);
        if (decode == WSPDecodeValueLength) {
          ASSERT_LE(value, static_cast<size_t>(end - cursor));
        }
      }
      const unsigned char* after = SkipWSPFieldValue(start, end);
      ASSERT_GT(after, start);
      ASSERT_LE(after, end);
    }
    for (unsigned code : {0x83u, 0x84u, 0x89u, 0x8Bu, 0x8Cu, 0x97u}) {
      Octets output(data.size());
      size_t length = 0;
      if (FindWSPHeaderField(begin, data.size(), static_cast<unsigned char>(code),
                             output.data(), length, output.size())) {
        ASSERT_GE(length, 1u);
        ASSERT_LE(length, data.size());
        ASSERT_EQ(code, static_cast<unsigned>(output[0]));
      }
    }
  }
}

TEST_F(WspReaders, ConnectionGetsItsOwnCreatedQueueSubFolder) {
  ASSERT_TRUE(UseFreshDataFolder());
  const struct {
    const char* connection;
    const char* folder;  // below MMSINQ/
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"GSM1", "GSM1/"},
      {"COM3:modem/a\\b*c?d", "COM3-modem-a-b-c-d/"},
      {"../../etc", "..-..-etc/"},
      {"...", ".../"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection != nullptr ? c.connection : "(null)");
    char folder[kQuillonPathSize];
    ASSERT_TRUE(GetMMSInQDir(folder, c.connection));
    EXPECT_EQ(queue_ + c.folder, folder);
    EXPECT_TRUE(IsFolder(folder));
  }
}

TEST_F(WspReaders, UnsafeConnectionNamesGiveNoQueueFolder) {
  ASSERT_TRUE(UseFreshDataFolder());
  for (const char* connection : {".", "..", "GSM\n1", "\x01"}) {
    SCOPED_TRACE(connection);
    char folder[kQuillonPathSize] = "unchanged";
    EXPECT_FALSE(GetMMSInQDir(folder, connection));
    EXPECT_STREQ("", folder);
  }
  EXPECT_FALSE(IsFolder(queue_ + "GSM\n1"));
}

TEST_F(WspReaders, QueueSubFolderThatCannotBeMadeFallsBackToTheQueueFolder) {
  ASSERT_TRUE(UseFreshDataFolder());
  char folder[kQuillonPathSize];
  ASSERT_TRUE(GetMMSInQDir(folder, nullptr));
  ASSERT_TRUE(WriteTextFile(queue_ + "GSM1", "a file where the folder would go"));
  ASSERT_TRUE(GetMMSInQDir(folder, "GSM1"));
  EXPECT_EQ(queue_, folder);
}

}  // namespace
