// HighwayHash (Alakuijala, Cox, Wassenberg; Google, 2016): a keyed,
// non-cryptographic hash for hash tables with a 256-bit key (four 64-bit
// words). This is a portable scalar implementation of the 64-bit output,
// bit-compatible with the published reference and its test vectors; it needs
// no vector instructions and allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vumo_algorithms {

using HighwayHashKey = std::array<uint64_t, 4>;

// The hash state, for hashing input that arrives in pieces of 32 bytes.
class HighwayHashState {
 public:
  explicit HighwayHashState(const HighwayHashKey& key);

  // Absorbs one 32-byte packet.
  void update_packet(const uint8_t* packet);
  // Absorbs the last 1..31 bytes of the input (`size` = length mod 32).
  void update_remainder(const uint8_t* bytes, std::size_t size);
  // The 64-bit hash; the state is spent afterwards.
  uint64_t finalize64();

 private:
  void update(const uint64_t lanes[4]);

  uint64_t v0_[4];
  uint64_t v1_[4];
  uint64_t mul0_[4];
  uint64_t mul1_[4];
};

uint64_t highway_hash64(const HighwayHashKey& key, std::span<const uint8_t> bytes);

// The hash of one 64-bit number, as its eight little-endian bytes.
uint64_t highway_hash64(const HighwayHashKey& key, uint64_t value);

}  // namespace vumo_algorithms
