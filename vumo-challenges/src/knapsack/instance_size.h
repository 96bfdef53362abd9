// The bytes a knapsack instance takes while a command holds it. A tool tests
// a requested size against its memory (vumo_host/memory_limit.h) before it
// generates, so it needs the size without building the instance.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace vumo_challenges::knapsack {

// The bytes an instance of `num_items` items takes when the holder keeps
// `bytes_per_pair` bytes for each of the n² pairs (4 for the pair values
// alone) and `bytes_per_item` for each item; UINT64_MAX when that does not
// fit in 64 bits.
constexpr uint64_t instance_bytes(uint64_t num_items, uint64_t bytes_per_pair,
                                  uint64_t bytes_per_item) {
  constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();
  // a * b + c, or kUnbounded when it does not fit.
  auto multiply_add = [](uint64_t a, uint64_t b, uint64_t c) {
    if (b != 0 && a > kUnbounded / b) return kUnbounded;
    const uint64_t product = a * b;
    return product > kUnbounded - c ? kUnbounded : product + c;
  };
  const uint64_t pairs = multiply_add(num_items, num_items, 0);
  const uint64_t per_items = multiply_add(num_items, bytes_per_item, 0);
  return multiply_add(pairs, bytes_per_pair, per_items);
}

// How a message names such an instance.
inline std::string instance_name(uint64_t num_items) {
  return "an instance of " + std::to_string(num_items) + " items";
}

}  // namespace vumo_challenges::knapsack
