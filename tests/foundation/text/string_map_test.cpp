// The routing dictionary and its generic hash table: sizes and growth, add/lookup/remove
// rules, and adds, lookups and removals racing the reset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text/hash_table.h"
#include "foundation/text/string_map.h"

namespace {

// Checks a string-to-string map and the hash table type behind the same kind of keys. The
// StringMap functions take no handle, so all callers share one map; the fixture initialises it
// before each test and terminates it afterwards, which is why a test may assume a count of 0 at
// its start. Two tests create a HashTable directly, to reach bucket counts and ownership of stored
// blocks that the map functions don't expose. The last test runs worker threads against repeated
// resets and checks the totals only once the workers are joined.
class StringMap : public ::testing::Test {
 protected:
  void SetUp() override { StringMapInit(); }
  void TearDown() override { StringMapTerm(); }
};

// Turns a miss into a visible text, so one EXPECT_EQ covers both presence and value, and a stored
// empty value stays distinct from no entry.
std::string Lookup(const char* key) {
  std::string value;
  return StringMapLookup(key, value) ? value : "<absent>";
}

TEST_F(StringMap, NewMapHas6151BucketsAndThe4000thInsertGrowsIt) {
  EXPECT_EQ(StringMapCount(), 0u);
  EXPECT_EQ(StringMapBucketCount(), 6151u);
  // Both thresholds asserted here equal 65 percent of the bucket count, rounded up: 6151 * 0.65 =
  // 3998.15 gives 3999, and 12289 * 0.65 = 7987.85 gives 7988. A change to the load factor or the
  // rounding breaks this test first.
  EXPECT_EQ(StringMapGrowthThreshold(), 3999u);
  for (unsigned i = 1; i <= 3999; ++i) {
    ASSERT_TRUE(StringMapAdd(("RT_-_A_-_/" + std::to_string(i) + ".req").c_str(), "*=A"));
  }
  // Reaching the threshold isn't enough to grow: with 3999 entries the table keeps its size, and
  // the next insert moves it on.
  EXPECT_EQ(StringMapBucketCount(), 6151u);
  ASSERT_TRUE(StringMapAdd("RT_-_A_-_/4000.req", "*=A"));
  EXPECT_EQ(StringMapBucketCount(), 12289u);
  EXPECT_EQ(StringMapGrowthThreshold(), 7988u);
  EXPECT_EQ(StringMapCount(), 4000u);
  // Every entry is still found after the re-bucketing.
  for (unsigned i = 1; i <= 4000; ++i) {
    ASSERT_EQ(Lookup(("RT_-_A_-_/" + std::to_string(i) + ".req").c_str()), "*=A") << i;
  }
}

TEST_F(StringMap, AddNeverReplacesAndRemoveReportsPresence) {
  EXPECT_TRUE(StringMapAdd("00000001.req", "A\tB"));
  // A second add under an existing key is refused even though the value differs, so the first
  // value has to be read back unchanged.
  EXPECT_FALSE(StringMapAdd("00000001.req", "*=C"));
  EXPECT_EQ(Lookup("00000001.req"), "A\tB");
  EXPECT_EQ(StringMapCount(), 1u);

  EXPECT_FALSE(StringMapRemove("00000002.req"));
  EXPECT_TRUE(StringMapRemove("00000001.req"));
  // Removing the same key twice tells the two outcomes apart: true for the entry that was there,
  // false once it is gone.
  EXPECT_FALSE(StringMapRemove("00000001.req"));
  EXPECT_EQ(Lookup("00000001.req"), "<absent>");
  EXPECT_EQ(StringMapCount(), 0u);
  EXPECT_FALSE(StringMapAdd(nullptr, "x"));
  EXPECT_FALSE(StringMapRemove(nullptr));
}

TEST_F(StringMap, KeysDifferingOnlyInCaseAreTwoEntries) {
  // The hash keeps the case, so these land apart and never compare.
  ASSERT_NE(StringKeyHash("Route/File.req"), StringKeyHash("ROUTE/FILE.REQ"));
  // The equality function would call these two keys the same, so it's the differing hashes alone
  // that let both adds succeed. Folding case in the hash would turn the second add into a refused
  // duplicate.
  EXPECT_TRUE(StringMapAdd("Route/File.req", "A"));
  EXPECT_TRUE(StringMapAdd("ROUTE/FILE.REQ", "B"));
  EXPECT_EQ(StringMapCount(), 2u);
  EXPECT_EQ(Lookup("Route/File.req"), "A");
  EXPECT_EQ(Lookup("ROUTE/FILE.REQ"), "B");
  EXPECT_EQ(Lookup("route/file.req"), "<absent>");
  // The equality itself ignores ASCII case only.
  EXPECT_TRUE(StringKeysEqual("+44**SMPP - A", "+44**smpp - a"));
  // These bytes are the UTF-8 forms of a lower-case and an upper-case e-acute. They must compare
  // unequal, because case folding stops at ASCII.
  EXPECT_FALSE(StringKeysEqual("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(StringKeysEqual("abc", "abcd"));
}

TEST_F(StringMap, LookupHandsOutACopyThatOutlivesTheEntry) {
  ASSERT_TRUE(StringMapAdd("k", "value"));
  std::string value;
  ASSERT_TRUE(StringMapLookup("k", value));
  ASSERT_TRUE(StringMapRemove("k"));
  // Removing and re-adding the key gives the map a chance to release or reuse the old value's
  // memory; the string filled earlier must not notice.
  ASSERT_TRUE(StringMapAdd("k", "another value"));
  EXPECT_EQ(value, "value");
  // A miss clears the output string, so a caller can't preload it with a default and expect that
  // to survive.
  EXPECT_FALSE(StringMapLookup("missing", value));
  EXPECT_EQ(value, "");
}

TEST_F(StringMap, ResetEmptiesAndReturnsTo6151Buckets) {
  // 5000 entries lie between the two growth thresholds, 3999 and 7988, so the map has grown
  // exactly once before the reset.
  for (unsigned i = 0; i < 5000; ++i) StringMapAdd(std::to_string(i).c_str(), "v");
  ASSERT_EQ(StringMapBucketCount(), 12289u);
  StringMapReset();
  EXPECT_EQ(StringMapCount(), 0u);
  EXPECT_EQ(StringMapBucketCount(), 6151u);
  // Key "0" was already stored before the reset. Since an add refuses duplicates, success here
  // shows that the old entry is really gone.
  EXPECT_TRUE(StringMapAdd("0", "after"));
  EXPECT_EQ(Lookup("0"), "after");
}

TEST_F(StringMap, TableBucketCountIsTheFirstPrimeAboveTheRequest) {
  struct Case {
    uint32_t requested;
    uint32_t buckets;  // 0: creation fails
  };
  // The bucket count must be strictly greater than the request: 53 is itself a size yet yields 97,
  // and 3079 yields 6151 just as 3080 does. Requests past the largest size give a null table
  // instead of a smaller one.
  const Case cases[] = {
      {0, 53}, {53, 97}, {3079, 6151}, {3080, 6151}, {(1u << 30) + 1, 0}, {0xFFFFFFFFu, 0}};
  for (const Case& c : cases) {
    HashTable* table = HashTableCreate(c.requested, StringKeyHash, StringKeysEqual);
    if (c.buckets == 0) {
      EXPECT_EQ(table, nullptr) << c.requested;
      continue;
    }
    ASSERT_NE(table, nullptr) << c.requested;
    EXPECT_EQ(table->bucketCount, c.buckets) << c.requested;
    HashTableDestroy(table, true);
  }
}

TEST_F(StringMap, TableRemoveHandsBackTheValueAndGrowthStopsAtTheLastPrime) {
  HashTable* table = HashTableCreate(0, StringKeyHash, StringKeysEqual);
  ASSERT_NE(table, nullptr);
  auto copy = [](const char* text) {
    // The extra byte holds the terminator. Key and value come from the hash heap because the table
    // takes over both blocks on insert.
    auto* block = static_cast<char*>(HashHeapAlloc(std::char_traits<char>::length(text) + 1));
    std::char_traits<char>::copy(block, text, std::char_traits<char>::length(text) + 1);
    return block;
  };
  ASSERT_TRUE(HashTableInsert(table, copy("key"), copy("value")));
  void* value = HashTableRemove(table, "KEY");  // another case hashes elsewhere
  EXPECT_EQ(value, nullptr);
  value = HashTableRemove(table, "key");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(static_cast<char*>(value), "value");
  // A removed value belongs to the caller and goes back to the heap it came from. The key's block
  // is not handed back.
  HashHeapFree(value);
  EXPECT_EQ(HashTableCount(table), 0u);

  // A table at the last prime keeps its size.
  table->primeIndex = kHashPrimeCount - 1;
  EXPECT_FALSE(HashTableGrow(table));
  // Index 0 matches the 53 buckets the table was created with, so the index is put back before a
  // real growth step, which leads to 97. Only the index was altered above, not the buckets.
  table->primeIndex = 0;
  EXPECT_TRUE(HashTableGrow(table));
  EXPECT_EQ(table->bucketCount, 97u);
  HashTableDestroy(table, true);
}

// Eight threads add, look up and remove their own keys while the main thread resets the
// map every 50 ms. Every value found must be the one its key was added with, and at the
// end the entry count equals the entries that can be found.
TEST_F(StringMap, ThreadsRacingTheResetLeaveAConsistentMap) {
  constexpr int kThreads = 8;
  constexpr int kKeysPerThread = 200;
  std::atomic<bool> stop{false};
  std::atomic<int> wrongValues{0};
  auto keyOf = [](int thread, int i) { return "T" + std::to_string(thread) + "/" + std::to_string(i); };
  // Each value encodes its owner: thread 3, key 7 gives V300007. As the key index stays below
  // 100000, no two keys share a value, and a mix-up between entries can't go unnoticed.
  auto valueOf = [](int thread, int i) { return "V" + std::to_string(thread * 100000 + i); };

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while workers are already
    // running; the rest is shared by reference and outlives the joins.
    workers.emplace_back([&, t] {
      unsigned round = 0;
      while (!stop.load()) {
        const int i = static_cast<int>(round++ % kKeysPerThread);
        const std::string key = keyOf(t, i);
        StringMapAdd(key.c_str(), valueOf(t, i).c_str());
        std::string value;
        // A miss is legal, since a reset may fall between the add and the lookup. Only a found but
        // different value counts as an error.
        if (StringMapLookup(key.c_str(), value) && value != valueOf(t, i)) ++wrongValues;
        // The counter was already advanced above, so the first removal comes in the third pass:
        // index 2 is added and key 9 removed. Keys carry the thread number, so a worker removes
        // only its own.
        if (round % 3 == 0) StringMapRemove(keyOf(t, (i + 7) % kKeysPerThread).c_str());
      }
    });
  }
  for (int resets = 0; resets < 4; ++resets) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    StringMapReset();
  }
  // The workers get time to refill the map after the last reset; otherwise the final check for at
  // least one entry could fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  for (std::thread& worker : workers) worker.join();

  EXPECT_EQ(wrongValues.load(), 0);
  unsigned found = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeysPerThread; ++i) {
      std::string value;
      if (!StringMapLookup(keyOf(t, i).c_str(), value)) continue;
      ++found;
      EXPECT_EQ(value, valueOf(t, i));
    }
  }
  // With all workers joined nothing changes the map any more, so a difference here means that the
  // counter drifted from the entries during the races.
  EXPECT_EQ(StringMapCount(), found);
  EXPECT_GT(found, 0u);
}

}  // namespace
