/*
 * Checks that a 32-byte seed turns into four 64-bit keys by XOR with fixed constants, eight seed
 * bytes per key with the first byte highest. The later tests feed those keys to SeededHash,
 * comparing hashes across keys and input types, then running it inside two hash sets that must
 * agree.
 */
#include "algorithms/seeded_hasher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <unordered_set>

#include "vumo/hash_table.h"

namespace vumo_algorithms {
namespace {

using Seed = std::array<uint8_t, 32>;

constexpr HasherKeys kConstants = {0x452821e638d01377ULL, 0xbe5466cf34e90c6cULL,
                                   0xc0ac29b7c97c50ddULL, 0x3f84d5b5b5470917ULL};

// Lets a loop pick a key by number; i must be 0 to 3, as nothing checks it.
uint64_t key_at(const HasherKeys& keys, std::size_t i) {
  const uint64_t words[4] = {keys.k0, keys.k1, keys.k2, keys.k3};
  return words[i];
}

TEST(SeededHasher, EdgeSeeds) {
  struct Case {
    const char* name;
    Seed seed;
    HasherKeys keys;
  };
  Seed counting{};
  for (std::size_t n = 0; n < counting.size(); ++n) counting[n] = static_cast<uint8_t>(n);
  Seed byte0{};
  byte0[0] = 0x01;
  Seed byte7{};
  byte7[7] = 0x01;
  const Case cases[] = {
      {"all zero", Seed{}, kConstants},
      {"byte 0 is 1", byte0, {0x442821e638d01377ULL, kConstants.k1, kConstants.k2, kConstants.k3}},
      {"byte 7 is 1", byte7, {0x452821e638d01376ULL, kConstants.k1, kConstants.k2, kConstants.k3}},
      {"bytes 0..31",
       counting,
       {0x452923e53cd51570ULL, 0xb65d6cc438e40263ULL, 0xd0bd3ba4dd6946caULL,
        0x279dcfaea95a1708ULL}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seeded_hasher(c.seed), c.keys) << c.name;
  }
}

TEST(SeededHasher, OneSeedByteChangesOnlyItsOwnBitsOfOneKey) {
  Seed base{};
  for (std::size_t n = 0; n < base.size(); ++n) base[n] = static_cast<uint8_t>(n * 37 + 5);
  const HasherKeys before = seeded_hasher(base);
  for (std::size_t byte = 0; byte < 32; ++byte) {
    Seed changed = base;
    changed[byte] ^= 0xa5;
    const HasherKeys after = seeded_hasher(changed);
    for (std::size_t key = 0; key < 4; ++key) {
      const uint64_t diff = key_at(before, key) ^ key_at(after, key);
      // XOR of the two results cancels base seed and constants, leaving the flipped bits. Byte 10,
      // for example, belongs to key 1 and is shifted by 8 * (7 - 2) = 40.
      const uint64_t expected =
          key == byte / 8 ? uint64_t{0xa5} << (8 * (7 - byte % 8)) : uint64_t{0};
      EXPECT_EQ(diff, expected) << "byte " << byte << ", key " << key;
    }
  }
}

TEST(SeededHasher, SameSeedSameKeys) {
  Seed seed{};
  seed[13] = 0x77;
  EXPECT_EQ(seeded_hasher(seed), seeded_hasher(seed));
}

TEST(SeededHash, KeysDecideTheHash) {
  Seed seed{};
  const SeededHash a(seeded_hasher(seed));
  const SeededHash same(seeded_hasher(seed));
  // Set only after a and same have their keys; it flips just the lowest bit of k3.
  seed[31] = 1;
  const SeededHash other(seeded_hasher(seed));
  EXPECT_EQ(a(uint64_t{12345}), same(uint64_t{12345}));
  EXPECT_NE(a(uint64_t{12345}), other(uint64_t{12345}));
  EXPECT_EQ(a(std::string_view("item")), a(vumo::make_string("item")));
  EXPECT_NE(a(std::string_view("item")), a(std::string_view("items")));
  // Integers of any width hash as the same 64-bit number.
  EXPECT_EQ(a(uint32_t{7}), a(uint64_t{7}));
}

TEST(SeededHash, ServesOurTablesAndTheStandardOnes) {
  const SeededHash hash(seeded_hasher(Seed{}));
  vumo::HashSet<uint64_t, SeededHash> ours(hash);
  std::unordered_set<uint64_t, SeededHash> standard(16, hash);
  for (uint64_t k = 0; k < 5000; ++k) {
    // Squares up to 4999 * 4999 = 24990001 neither overflow nor repeat, so every insert should
    // report a new key.
    const uint64_t key = k * k;
    EXPECT_EQ(ours.insert(key), standard.insert(key).second);
  }
  EXPECT_EQ(ours.size(), standard.size());
  // With equal sizes, finding each key of ours in standard shows the sets are identical.
  for (const uint64_t key : ours) EXPECT_EQ(standard.count(key), 1u);
}

}  // namespace
}  // namespace vumo_algorithms
