// Byte-wise comparison of object keys (and string contents). Written out
// rather than left to memcmp so that the comparison is compiled, and
// metered, with the rest of the reader.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vumo::json::detail {

// Eight bytes from `p`, the first byte most significant, so that integer
// order is byte-wise order. A fixed-size memcpy compiles to one load.
inline uint64_t load_big_endian(const char* p) noexcept {
  uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Negative, zero or positive as `a` sorts before, with or after `b`: bytes
// compare as unsigned over the shorter length, then the shorter key first.
inline int compare_keys(std::string_view a, std::string_view b) noexcept {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    const uint64_t x = load_big_endian(a.data() + i);
    const uint64_t y = load_big_endian(b.data() + i);
    if (x != y) return x < y ? -1 : 1;
  }
  for (; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

inline bool keys_equal(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && compare_keys(a, b) == 0;
}

}  // namespace vumo::json::detail
