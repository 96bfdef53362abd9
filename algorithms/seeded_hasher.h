// seeded_hasher: the four keys of a hash-table hasher, derived from a 32-byte
// seed alone, so that the hash maps and sets an algorithm builds from one
// instance's seed are keyed (and iterate) alike in every run and process.
//
// Key i is seed bytes 8i..8i+7 read big-endian, XOR a fixed constant (words
// of the hexadecimal fraction of pi); nothing else is mixed in. SeededHash
// feeds the keys to HighwayHash.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "algorithms/highway_hash.h"
#include "vumo/containers.h"

namespace vumo_algorithms {

struct HasherKeys {
  uint64_t k0;
  uint64_t k1;
  uint64_t k2;
  uint64_t k3;

  friend bool operator==(const HasherKeys&, const HasherKeys&) = default;
};

HasherKeys seeded_hasher(const std::array<uint8_t, 32>& seed) noexcept;

// A keyed hash functor for vumo::HashSet / vumo::HashMap and for the standard
// unordered containers: integers hash as their 64-bit little-endian bytes,
// text as its bytes (String and std::string_view of the same text alike).
class SeededHash {
 public:
  explicit SeededHash(const HasherKeys& keys) noexcept : key_{keys.k0, keys.k1, keys.k2, keys.k3} {}

  template <std::integral T>
  std::size_t operator()(T value) const noexcept {
    return static_cast<std::size_t>(highway_hash64(key_, static_cast<uint64_t>(value)));
  }
  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(highway_hash64(
        key_,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
  }
  std::size_t operator()(const vumo::String& text) const noexcept {
    return (*this)(std::string_view(text));
  }
  std::size_t operator()(std::span<const uint8_t> bytes) const noexcept {
    return static_cast<std::size_t>(highway_hash64(key_, bytes));
  }

  const HighwayHashKey& key() const noexcept { return key_; }

 private:
  HighwayHashKey key_;
};

}  // namespace vumo_algorithms
