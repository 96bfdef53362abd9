/*
 * Turns a 32-byte seed into four 64-bit keys, each an eight-byte slice XORed with its own
 * constant.
 */
#include "algorithms/seeded_hasher.h"

namespace vumo_algorithms {
namespace {

// Words 5 to 8 of the hexadecimal fraction of pi, one per key.
constexpr uint64_t kKeyConstants[4] = {0x452821e638d01377ULL, 0xbe5466cf34e90c6cULL,
                                       0xc0ac29b7c97c50ddULL, 0x3f84d5b5b5470917ULL};

uint64_t load_be64(const uint8_t* bytes) {
  uint64_t value = 0;
  // The first byte ends up highest: 5 followed by seven zero bytes loads as 5 << 56, on hosts of
  // either byte order.
  for (int b = 0; b < 8; ++b) value = (value << 8) | bytes[b];
  return value;
}

}  // namespace

HasherKeys seeded_hasher(const std::array<uint8_t, 32>& seed) noexcept {
  return HasherKeys{load_be64(seed.data()) ^ kKeyConstants[0],
                    load_be64(seed.data() + 8) ^ kKeyConstants[1],
                    load_be64(seed.data() + 16) ^ kKeyConstants[2],
                    load_be64(seed.data() + 24) ^ kKeyConstants[3]};
}

}  // namespace vumo_algorithms
