// The companion app's body scramble on its own: only the region moves, each direction undoes
// the other, the positions 9 to 49 of every 50 carry their own position whatever the keys,
// and an empty or inverted region is left alone. The comparison with an independent
// reference is in body_scramble_peers_test.cpp.
#include "foundation/http/scramble/body_scramble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/foundation/http/scramble/scramble_key_pairs.h"

namespace {

std::string Body(size_t length) {
  std::string body(length, '\0');
  for (size_t i = 0; i < length; ++i) body[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return body;
}

TEST(Scramble, OnlyTheRegionChangesAndEachDirectionUndoesTheOther) {
  const std::string before = "HEAD:";
  const std::string after = ":TAIL";
  for (const ScrambleKeyPair& keys : kScrambleKeyPairs) {
    for (size_t length : {1u, 49u, 50u, 51u, 300u}) {
      const std::string body = Body(length);
      std::string buffer = before + body + after;
      ScrambleResponseBody(buffer.data(), before.size(), before.size() + length, keys.first, keys.second);
      ASSERT_EQ(buffer.size(), before.size() + length + after.size());
      EXPECT_EQ(buffer.substr(0, before.size()), before) << length;
      EXPECT_EQ(buffer.substr(before.size() + length), after) << length;
      if (length > 1) {
        EXPECT_NE(buffer.substr(before.size(), length), body) << length;
      }

      UnscrambleRequestBody(buffer.data(), before.size(), before.size() + length, keys.first, keys.second);
      EXPECT_EQ(buffer, before + body + after) << length;

      // The other way round too: unscrambling first, scrambling after.
      UnscrambleRequestBody(buffer.data(), before.size(), before.size() + length, keys.first, keys.second);
      ScrambleResponseBody(buffer.data(), before.size(), before.size() + length, keys.first, keys.second);
      EXPECT_EQ(buffer, before + body + after) << length;
    }
  }
}

// Scrambling a reversed body leaves body XOR key stream; so does reversing an unscrambled one.
TEST(Scramble, PositionsNineToFortyNineCarryOnlyTheirPosition) {
  const std::string body = Body(300);
  for (const ScrambleKeyPair& keys : kScrambleKeyPairs) {
    std::string scrambled(body.rbegin(), body.rend());
    ScrambleResponseBody(scrambled.data(), 0, scrambled.size(), keys.first, keys.second);
    std::string unscrambled = body;
    UnscrambleRequestBody(unscrambled.data(), 0, unscrambled.size(), keys.first, keys.second);
    std::reverse(unscrambled.begin(), unscrambled.end());
    EXPECT_EQ(unscrambled, scrambled);
    size_t keyed = 0;
    for (size_t i = 0; i < body.size(); ++i) {
      const auto streamByte = static_cast<unsigned char>(scrambled[i] ^ body[i]);
      if (i % 50 >= 9) {
        EXPECT_EQ(streamByte, i & 0xFF) << "position " << i;
      } else if (streamByte != (i & 0xFF)) {
        ++keyed;
      }
    }
    EXPECT_GT(keyed, 0u) << "the first nine bytes of each cycle come from the keys";
  }
}

TEST(Scramble, StartNotBelowEndChangesNothing) {
  const std::string body = Body(20);
  struct Region {
    size_t start;
    size_t end;
  } regions[] = {{0, 0}, {7, 7}, {20, 20}, {10, 3}, {19, 0}};
  for (const Region& region : regions) {
    std::string buffer = body;
    ScrambleResponseBody(buffer.data(), region.start, region.end, "id", "name");
    EXPECT_EQ(buffer, body) << region.start << ".." << region.end;
    UnscrambleRequestBody(buffer.data(), region.start, region.end, "id", "name");
    EXPECT_EQ(buffer, body) << region.start << ".." << region.end;
  }
}

}  // namespace
