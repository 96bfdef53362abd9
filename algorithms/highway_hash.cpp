/*
 * Hashes bytes under a key into 64 bits, using four vectors of four lanes: two that accumulate and
 * two that hold running multipliers. highway_hash64 seeds them from the key, feeds the whole
 * 32-byte packets in input order, then the 1 to 31 bytes left over, and ends with four extra
 * rounds and a sum. Packets, remainder and closing rounds all pass through update, and each call
 * builds on the state the last one left, so their order determines the result.
 */
#include "algorithms/highway_hash.h"

namespace vumo_algorithms {
namespace {

// The initial multipliers: words of the hexadecimal fraction of pi.
constexpr uint64_t kInitMul0[4] = {0xdbe6d5d5fe4cce2fULL, 0xa4093822299f31d0ULL,
                                   0x13198a2e03707344ULL, 0x243f6a8885a308d3ULL};
constexpr uint64_t kInitMul1[4] = {0x3bd39e10cb0ef593ULL, 0xc0acf169b5f18a8cULL,
                                   0xbe5466cf34e90c6cULL, 0x452821e638d01377ULL};

constexpr uint64_t swap_halves(uint64_t x) { return (x >> 32) | (x << 32); }

// Going from byte 7 down leaves bytes[0] lowest, so the value doesn't depend on the host's byte
// order or on alignment.
uint64_t load_le64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int b = 7; b >= 0; --b) value = (value << 8) | bytes[b];
  return value;
}

// Spreads the bytes of v1:v0 so that multiplication results reach all lanes.
void zipper_merge_and_add(uint64_t v1, uint64_t v0, uint64_t& add1, uint64_t& add0) {
  // The masked bytes land in eight different places, so the ORs lose nothing: byte 3 of v0 moves
  // to byte 0, byte 4 of v1 to byte 1, byte 0 of v0 to byte 7.
  add0 += (((v0 & 0xff000000ULL) | (v1 & 0xff00000000ULL)) >> 24) |
          (((v0 & 0xff0000000000ULL) | (v1 & 0xff000000000000ULL)) >> 16) | (v0 & 0xff0000ULL) |
          ((v0 & 0xff00ULL) << 32) | ((v1 & 0xff00000000000000ULL) >> 8) | (v0 << 56);
  add1 += (((v1 & 0xff000000ULL) | (v0 & 0xff00000000ULL)) >> 24) | (v1 & 0xff0000ULL) |
          ((v1 & 0xff0000000000ULL) >> 16) | ((v1 & 0xff00ULL) << 24) |
          ((v0 & 0xff000000000000ULL) >> 8) | ((v1 & 0xffULL) << 48) | (v0 & 0xff00000000000000ULL);
}

// Rotates each 32-bit half of each lane left by `count` (1..31).
void rotate_halves(uint64_t lanes[4], unsigned count) {
  for (int i = 0; i < 4; ++i) {
    const auto low = static_cast<uint32_t>(lanes[i]);
    const auto high = static_cast<uint32_t>(lanes[i] >> 32);
    // A count of 0 would shift a 32-bit value by 32, which is undefined; highway_hash64 skips
    // empty remainders, so it passes 1..31.
    const uint32_t low_rotated = (low << count) | (low >> (32 - count));
    const uint32_t high_rotated = (high << count) | (high >> (32 - count));
    lanes[i] = low_rotated | (static_cast<uint64_t>(high_rotated) << 32);
  }
}

}  // namespace

HighwayHashState::HighwayHashState(const HighwayHashKey& key) {
  for (int i = 0; i < 4; ++i) {
    mul0_[i] = kInitMul0[i];
    mul1_[i] = kInitMul1[i];
    v0_[i] = mul0_[i] ^ key[i];
    v1_[i] = mul1_[i] ^ swap_halves(key[i]);
  }
}

void HighwayHashState::update(const uint64_t lanes[4]) {
  for (int i = 0; i < 4; ++i) {
    // Each line feeds the next, so the four can't be reordered. Sums and products wrap modulo
    // 2^64.
    v1_[i] += mul0_[i] + lanes[i];
    mul0_[i] ^= (v1_[i] & 0xffffffffULL) * (v0_[i] >> 32);
    v0_[i] += mul1_[i];
    mul1_[i] ^= (v0_[i] & 0xffffffffULL) * (v1_[i] >> 32);
  }
  zipper_merge_and_add(v1_[1], v1_[0], v0_[1], v0_[0]);
  zipper_merge_and_add(v1_[3], v1_[2], v0_[3], v0_[2]);
  // These two calls read the v0_ lanes just changed above, so they must come second.
  zipper_merge_and_add(v0_[1], v0_[0], v1_[1], v1_[0]);
  zipper_merge_and_add(v0_[3], v0_[2], v1_[3], v1_[2]);
}

void HighwayHashState::update_packet(const uint8_t* packet) {
  const uint64_t lanes[4] = {load_le64(packet), load_le64(packet + 8), load_le64(packet + 16),
                             load_le64(packet + 24)};
  update(lanes);
}

void HighwayHashState::update_remainder(const uint8_t* bytes, std::size_t size) {
  // The length is folded in first; the last bytes go into a zero-padded
  // packet, the final 1..3 (or, past 16 bytes, the last four) at fixed places.
  const std::size_t size_mod4 = size & 3;
  const std::size_t whole_words = size & ~std::size_t{3};
  const uint8_t* remainder = bytes + whole_words;
  // The size goes into both halves of each lane: 5 adds 0x500000005.
  for (int i = 0; i < 4; ++i) v0_[i] += (static_cast<uint64_t>(size) << 32) + size;
  rotate_halves(v1_, static_cast<unsigned>(size));

  uint8_t packet[32] = {};
  for (std::size_t i = 0; i < whole_words; ++i) packet[i] = bytes[i];
  // Sizes 16..31 copy at most 28 bytes above, so packet[28..31] is still free. With size 23, bytes
  // 0..19 are copied and bytes 19..22 go here, byte 19 appearing twice.
  if (size & 16) {
    // The last four bytes of the input; at least 16 bytes precede them here.
    for (std::size_t i = 0; i < 4; ++i) packet[28 + i] = bytes[size - 4 + i];
  } else if (size_mod4 != 0) {
    // One spare byte fills all three places, two give first, second, second, and three give each
    // once.
    packet[16] = remainder[0];
    packet[17] = remainder[size_mod4 >> 1];
    packet[18] = remainder[size_mod4 - 1];
  }
  update_packet(packet);
}

uint64_t HighwayHashState::finalize64() {
  for (int round = 0; round < 4; ++round) {
    // A copy is needed because update changes v0_ while it reads its input.
    const uint64_t permuted[4] = {swap_halves(v0_[2]), swap_halves(v0_[3]), swap_halves(v0_[0]),
                                  swap_halves(v0_[1])};
    update(permuted);
  }
  return v0_[0] + v1_[0] + mul0_[0] + mul1_[0];
}

uint64_t highway_hash64(const HighwayHashKey& key, std::span<const uint8_t> bytes) {
  HighwayHashState state(key);
  // For 70 bytes, whole is 64 (two packets) and rest is 6. Empty input goes straight to the
  // closing rounds, so its hash depends on the key alone.
  const std::size_t whole = bytes.size() & ~std::size_t{31};
  for (std::size_t offset = 0; offset < whole; offset += 32) {
    state.update_packet(bytes.data() + offset);
  }
  const std::size_t rest = bytes.size() & 31;
  if (rest != 0) state.update_remainder(bytes.data() + whole, rest);
  return state.finalize64();
}

uint64_t highway_hash64(const HighwayHashKey& key, uint64_t value) {
  uint8_t bytes[8];
  for (int b = 0; b < 8; ++b) bytes[b] = static_cast<uint8_t>(value >> (8 * b));
  return highway_hash64(key, std::span<const uint8_t>(bytes, 8));
}

}  // namespace vumo_algorithms
