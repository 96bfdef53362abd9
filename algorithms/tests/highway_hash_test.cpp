/*
 * Checks highway_hash64 against known results and for dependence on its key. The byte-span form is
 * compared with a table of expected hashes, one for each input length. The integer form is then
 * tied to the same table, so both forms are held to the same reference values. The last test
 * changes one key word at a time and expects a different hash.
 */
#include "algorithms/highway_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vumo_algorithms {
namespace {

// HighwayHash's published 64-bit test vectors: key words 0x0706050403020100,
// 0x0f0e0d0c0b0a0908, 0x1716151413121110, 0x1f1e1d1c1b1a1918 (the bytes
// 0..31), input the bytes 0, 1, ..., size-1, for size 0 to 64.
constexpr HighwayHashKey kVectorKey = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL,
                                       0x1716151413121110ULL, 0x1f1e1d1c1b1a1918ULL};
// The index is the input length in bytes, so entry 0 is the hash of empty input.
constexpr uint64_t kExpected64[65] = {
    0x907a56de22c26e53ULL, 0x7eab43aac7cddd78ULL, 0xb8d0569ab0b53d62ULL, 0x5c6befab8a463d80ULL,
    0xf205a46893007edaULL, 0x2b8a1668e4a94541ULL, 0xbd4ccc325befca6fULL, 0x4d02ae1738f59482ULL,
    0xe1205108e55f3171ULL, 0x32d2644ec77a1584ULL, 0xf6e10acdb103a90bULL, 0xc3bbf4615b415c15ULL,
    0x243cc2040063fa9cULL, 0xa89a58ce65e641ffULL, 0x24b031a348455a23ULL, 0x40793f86a449f33bULL,
    0xcfab3489f97eb832ULL, 0x19fe67d2c8c5c0e2ULL, 0x04dd90a69c565cc2ULL, 0x75d9518e2371c504ULL,
    0x38ad9b1141d3dd16ULL, 0x0264432ccd8a70e0ULL, 0xa9db5a6288683390ULL, 0xd7b05492003f028cULL,
    0x205f615aea59e51eULL, 0xeee0c89621052884ULL, 0x1bfc1a93a7284f4fULL, 0x512175b5b70da91dULL,
    0xf71f8976a0a2c639ULL, 0xae093fef1f84e3e7ULL, 0x22ca92b01161860fULL, 0x9fc7007ccf035a68ULL,
    0xa0c964d9ecd580fcULL, 0x2c90f73ca03181fcULL, 0x185cf84e5691eb9eULL, 0x4fc1f5ef2752aa9bULL,
    0xf5b7391a5e0a33ebULL, 0xb9b84b83b4e96c9cULL, 0x5e42fe712a5cd9b4ULL, 0xa150f2f90c3f97dcULL,
    0x7fa522d75e2d637dULL, 0x181ad0cc0dffd32bULL, 0x3889ed981e854028ULL, 0xfb4297e8c586ee2dULL,
    0x6d064a45bb28059cULL, 0x90563609b3ec860cULL, 0x7aa4fce94097c666ULL, 0x1326bac06b911e08ULL,
    0xb926168d2b154f34ULL, 0x9919848945b1948dULL, 0xa2a98fc534825ebeULL, 0xe9809095213ef0b6ULL,
    0x582e5483707bc0e9ULL, 0x086e9414a88a6af5ULL, 0xee86b98d20f6743dULL, 0xf89b7ff609b1c0a7ULL,
    0x4c7d9cc19e22c3e8ULL, 0x9a97005024562a6fULL, 0x5dd41cf423e6ebefULL, 0xdf13609c0468e227ULL,
    0x6e0da4f64188155aULL, 0xb755ba4b50d7d4a1ULL, 0x887a3484647479bdULL, 0xab8eebe9bf2139a0ULL,
    0x75542c5d4cd2a6ffULL,
};

TEST(HighwayHash, PublishedVectors) {
  std::vector<uint8_t> input(64);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i);
  // HighwayHash works on 32-byte packets, so these lengths cover empty input, every partial
  // length, and exactly one and two full packets.
  for (std::size_t size = 0; size <= 64; ++size) {
    EXPECT_EQ(highway_hash64(kVectorKey, std::span<const uint8_t>(input.data(), size)),
              kExpected64[size])
        << "size " << size;
  }
}

TEST(HighwayHash, NumberHashesAsItsLittleEndianBytes) {
  // Stored little-endian, this number is the bytes 0, 1, ..., 7, the same input as the eight-byte
  // vector, hence entry 8.
  const uint64_t value = 0x0706050403020100ULL;
  EXPECT_EQ(highway_hash64(kVectorKey, value), kExpected64[8]);
}

TEST(HighwayHash, EveryKeyWordMatters) {
  const uint64_t base = highway_hash64(kVectorKey, uint64_t{42});
  for (std::size_t word = 0; word < 4; ++word) {
    // A fresh copy each time, so that the key differs from the base in one bit of one word only.
    HighwayHashKey key = kVectorKey;
    key[word] ^= 1;
    EXPECT_NE(highway_hash64(key, uint64_t{42}), base) << "word " << word;
  }
}

}  // namespace
}  // namespace vumo_algorithms
