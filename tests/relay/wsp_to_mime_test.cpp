// WSP content as MIME for the VASP senders, within limits whatever a message holds:
// multiparts nested far deeper than any message needs, and many small parts in many
// multiparts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/content/wsp_to_mime.h"
#include "tests/relay/wsp_uintvar.h"

namespace {

std::string NestingEntry(const std::string& headers, const std::string& data) {
  std::string entry;
  Uintvar(&entry, headers.size());
  Uintvar(&entry, data.size());
  return entry + headers + data;
}

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

WspMimeEntry AsMime(const std::string& entry, bool formData) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(entry.data());
  return formData ? WSPDecodeFileToFormData(bytes, entry.size(), "top") : WSPDecodeFile(bytes, entry.size(), "top", false);
}

TEST(WspToMimeLimits, DeepNestingAndManyPartsStayBounded) {
  // 100,000 mixed multiparts one inside the other, a text part at the bottom: a few octets a
  // level (sizes reckoned from the inside out, written from the outside in).
  constexpr size_t kLevels = 100000;
  const std::string leaf = NestingEntry("\x83", "x");
  std::vector<size_t> sizes(kLevels + 1);
  sizes[0] = leaf.size();
  auto uintvarSize = [](size_t value) {
    std::string bytes;
    Uintvar(&bytes, value);
    return bytes.size();
  };
  for (size_t level = 1; level <= kLevels; ++level) {
    const size_t data = 1 + sizes[level - 1];  // the entry count (1), then the inner entry
    sizes[level] = uintvarSize(1) + uintvarSize(data) + 1 + data;
  }
  std::string deep;
  deep.reserve(sizes[kLevels]);
  for (size_t level = kLevels; level >= 1; --level) {
    Uintvar(&deep, 1);                    // headers: the content type alone
    Uintvar(&deep, 1 + sizes[level - 1]);  // data
    deep += "\xA3";                       // application/vnd.wap.multipart.mixed
    Uintvar(&deep, 1);                    // one entry
  }
  deep += leaf;
  ASSERT_EQ(deep.size(), sizes[kLevels]);
  for (const bool formData : {false, true}) {
    const WspMimeEntry nested = AsMime(deep, formData);
    EXPECT_TRUE(nested.ok);
    EXPECT_LT(nested.body.size(), 64u * 1024) << formData;
  }

  // Ten multiparts of 200 parts each: the parts of a message count together.
  std::string inner;
  Uintvar(&inner, 200);
  for (int i = 0; i < 200; ++i) inner += NestingEntry("\x83", "x");
  std::string outer;
  Uintvar(&outer, 10);
  for (int i = 0; i < 10; ++i) outer += NestingEntry("\xA3", inner);
  const WspMimeEntry many = AsMime(NestingEntry("\xA3", outer), false);
  EXPECT_TRUE(many.ok);
  EXPECT_LE(CountOf(many.body, "Content-Type: text/plain"), 1000u);
}

}  // namespace
