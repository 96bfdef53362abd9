/*
 * Tests HashSet and HashMap through their public calls, with mix64 tested on its own. Long random
 * runs are mirrored step by step in a standard container, which says what each insert or erase
 * should return; the generators have fixed seeds, so a failing run repeats. Other tests aim at
 * growth, colliding keys, copies and the release of owned storage.
 */
#include "vumo/hash_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <unordered_set>

#include "tests/support/leak_check.h"

namespace vumo {
namespace {

// Every key in one probe run: the table must stay correct when hashing is
// useless.
struct CollidingHash {
  // The value itself is arbitrary; it only has to be the same for every key.
  std::size_t operator()(uint64_t) const noexcept { return 7; }
};

TEST(HashSet, InsertReportsWhetherTheKeyWasNew) {
  HashSet<uint64_t> set;
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains(0));
  EXPECT_TRUE(set.insert(0));
  // Zero and all ones are the values a table might reserve to mark free slots, so both must work
  // as ordinary keys.
  EXPECT_TRUE(set.insert(~uint64_t{0}));
  EXPECT_FALSE(set.insert(0));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(0));
  EXPECT_TRUE(set.contains(~uint64_t{0}));
  EXPECT_FALSE(set.contains(1));
}

TEST(HashSet, GrowsAndKeepsAtMostThreeQuartersFull) {
  HashSet<uint64_t> set;
  EXPECT_EQ(set.capacity(), 0u);
  for (uint64_t k = 0; k < 1000; ++k) {
    // These keys all have sixteen zero low bits, so choosing slots from the raw low bits would
    // pile them together.
    ASSERT_TRUE(set.insert(k * 0x10000));
    // The three-quarters limit in whole numbers, without division: a capacity of 16 allows 12
    // entries, since 48 <= 48, but not 13.
    ASSERT_LE(set.size() * 4, set.capacity() * 3);
  }
  EXPECT_EQ(set.size(), 1000u);
  for (uint64_t k = 0; k < 1000; ++k) EXPECT_TRUE(set.contains(k * 0x10000)) << k;
}

TEST(HashSet, ReserveAvoidsGrowth) {
  HashSet<uint64_t> set;
  set.reserve(3000);
  const std::size_t capacity = set.capacity();
  // Dividing first rounds down, so this asks for a capacity of at least 4000, enough to take 3000
  // keys at three quarters full.
  EXPECT_GE(capacity / 4 * 3, 3000u);
  for (uint64_t k = 0; k < 3000; ++k) set.insert(k);
  EXPECT_EQ(set.capacity(), capacity);
}

TEST(HashSet, ManyKeysAgreeWithAnOrderedSet) {
  std::mt19937_64 random(12345);
  HashSet<uint64_t> set;
  std::set<uint64_t> oracle;
  for (int i = 0; i < 200000; ++i) {
    // Few distinct high bits so that duplicates are common.
    const uint64_t key = random() % 150000;
    // 200000 draws from 150000 possible keys must repeat at least 50000 times, so both the new and
    // the duplicate answer are exercised.
    ASSERT_EQ(set.insert(key), oracle.insert(key).second);
  }
  EXPECT_EQ(set.size(), oracle.size());
  std::set<uint64_t> walked;
  // A key visited twice fails here; a key the iteration skips shows up in the comparison with the
  // oracle below.
  for (const uint64_t key : set) EXPECT_TRUE(walked.insert(key).second) << "visited twice: " << key;
  EXPECT_EQ(walked, oracle);
}

TEST(HashSet, EraseShiftsLaterEntriesBack) {
  // With all keys colliding, erasing from the middle of the run must keep
  // every later key reachable.
  HashSet<uint64_t, CollidingHash> set;
  for (uint64_t k = 0; k < 12; ++k) set.insert(k);
  EXPECT_TRUE(set.erase(5));
  EXPECT_FALSE(set.erase(5));
  EXPECT_TRUE(set.erase(0));
  EXPECT_EQ(set.size(), 10u);
  // Keys 6 to 11 matter most: a gap left at an erased slot would end their probe early and make
  // them look absent.
  for (uint64_t k = 0; k < 12; ++k) EXPECT_EQ(set.contains(k), k != 5 && k != 0) << k;
  EXPECT_TRUE(set.insert(5));
  EXPECT_TRUE(set.contains(11));
}

TEST(HashSet, EraseAgainstAnOracle) {
  std::mt19937_64 random(99);
  HashSet<uint64_t> set;
  std::unordered_set<uint64_t> oracle;
  for (int round = 0; round < 100000; ++round) {
    const uint64_t key = random() % 2000;
    // About one round in three erases. With some 50 rounds per key, keys are removed and inserted
    // again many times, and erasing an absent key is covered too.
    if (random() % 3 == 0) {
      ASSERT_EQ(set.erase(key), oracle.erase(key) == 1);
    } else {
      ASSERT_EQ(set.insert(key), oracle.insert(key).second);
    }
  }
  EXPECT_EQ(set.size(), oracle.size());
  // Walks the whole key range, so keys that should be absent are checked as well as those present.
  for (uint64_t key = 0; key < 2000; ++key) EXPECT_EQ(set.contains(key), oracle.count(key) == 1);
}

TEST(HashSet, CopyMoveAndClear) {
  HashSet<uint64_t> set;
  for (uint64_t k = 0; k < 100; ++k) set.insert(k * 3);
  HashSet<uint64_t> copy = set;
  // 1 is not a multiple of 3, so it is new to the copy, and the original must stay at 100 keys
  // without it.
  copy.insert(1);
  EXPECT_EQ(copy.size(), 101u);
  EXPECT_EQ(set.size(), 100u);
  EXPECT_FALSE(set.contains(1));
  HashSet<uint64_t> moved = std::move(copy);
  EXPECT_EQ(moved.size(), 101u);
  EXPECT_TRUE(moved.contains(297));
  // Assigning over a filled table must replace its contents: a merge would leave 101 keys.
  moved = set;
  EXPECT_EQ(moved.size(), 100u);
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_FALSE(moved.contains(3));
  EXPECT_TRUE(moved.insert(3));
}

TEST(HashSet, ReleasesEverythingItAllocated) {
  const vumo_testing::LiveBlocks live;
  {
    HashSet<uint64_t> set;
    for (uint64_t k = 0; k < 5000; ++k) set.insert(k);
    HashSet<uint64_t> copy = set;
    EXPECT_GT(live.blocks_since(), 0);
  }
  EXPECT_EQ(live.still_held(), "");
}

TEST(HashSet, TextKeys) {
  HashSet<String> set;
  EXPECT_TRUE(set.insert(make_string("alpha")));
  EXPECT_TRUE(set.insert(make_string("")));
  EXPECT_FALSE(set.insert(make_string("alpha")));
  EXPECT_TRUE(set.contains(make_string("")));
  EXPECT_FALSE(set.contains(make_string("alph")));
  // Text must hash alike whether it is owned or viewed.
  EXPECT_EQ(Hash<String>()(make_string("x")), Hash<std::string_view>()("x"));
}

TEST(HashMap, EmplaceFindAssign) {
  HashMap<uint64_t, int> map;
  auto [value, placed] = map.try_emplace(7, 70);
  EXPECT_TRUE(placed);
  EXPECT_EQ(*value, 70);
  // An existing key keeps its value: 99 is dropped and the returned pointer leads to the stored
  // 70.
  auto [again, placed_again] = map.try_emplace(7, 99);
  EXPECT_FALSE(placed_again);
  EXPECT_EQ(*again, 70);
  // False means that an existing value was overwritten, true that the key was new.
  EXPECT_FALSE(map.insert_or_assign(7, 71));
  EXPECT_EQ(*map.find(7), 71);
  EXPECT_TRUE(map.insert_or_assign(8, 80));
  // The missing key 9 is first created with the value 0, hence 5 afterwards.
  map[9] += 5;
  EXPECT_EQ(*map.find(9), 5);
  EXPECT_EQ(map.find(10), nullptr);
  EXPECT_EQ(map.size(), 3u);
  int sum = 0;
  for (const auto& entry : map) sum += static_cast<int>(entry.key) * entry.value;
  EXPECT_EQ(sum, 7 * 71 + 8 * 80 + 9 * 5);
  EXPECT_TRUE(map.erase(8));
  EXPECT_EQ(map.find(8), nullptr);
}

TEST(HashMap, OwningValuesAreReleased) {
  const vumo_testing::LiveBlocks live;
  {
    HashMap<String, Vector<uint64_t>> map;
    for (int k = 0; k < 300; ++k) {
      String key = make_string("key-");
      append_decimal(key, static_cast<unsigned long long>(k));
      // Each value owns k + 1 numbers, so its size identifies its key: key-299 holds 300 and key-1
      // holds 2.
      map[key].assign(k + 1, static_cast<uint64_t>(k));
    }
    EXPECT_EQ(map.size(), 300u);
    EXPECT_EQ(map.find(make_string("key-299"))->size(), 300u);
    for (int k = 0; k < 300; k += 2) {
      String key = make_string("key-");
      append_decimal(key, static_cast<unsigned long long>(k));
      EXPECT_TRUE(map.erase(key));
    }
    EXPECT_EQ(map.size(), 150u);
    EXPECT_EQ(map.find(make_string("key-1"))->size(), 2u);
  }
  EXPECT_EQ(live.still_held(), "");
}

TEST(Mix64, SpreadsConsecutiveIntegers) {
  // Consecutive keys must not share their low bits, or a power-of-two table
  // would crowd them into neighbouring slots.
  std::set<uint64_t> low_bytes;
  for (uint64_t k = 0; k < 64; ++k) low_bytes.insert(mix64(k) & 0xff);
  // Evenly random low bytes would give about 57 distinct values out of 64 draws, so 40 leaves a
  // wide margin.
  EXPECT_GT(low_bytes.size(), 40u);
  // Returning keys unchanged would also yield 64 distinct low bytes, so this rules that out.
  EXPECT_NE(mix64(1), 1u);
}

}  // namespace
}  // namespace vumo
