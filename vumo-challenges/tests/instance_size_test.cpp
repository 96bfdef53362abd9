// The bytes a tool counts for an instance before it generates one.
#include "vumo-challenges/src/knapsack/instance_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

namespace knapsack = vumo_challenges::knapsack;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

struct SizeCase {
  uint64_t num_items;
  uint64_t bytes_per_pair;
  uint64_t bytes_per_item;
  uint64_t expected;
};

TEST(InstanceBytes, CountsPairsAndItemsAndSaturates) {
  const SizeCase cases[] = {
      {0, 4, 32, 0},
      {1, 4, 32, 36},
      {1000, 4, 32, 4'000'000 + 32'000},
      {100'000'000, 4, 0, 40'000'000'000'000'000},
      // n² overflows 64 bits.
      {uint64_t{1} << 32, 4, 32, kMax},
      {kMax, 1, 0, kMax},
      // n² fits, times the bytes per pair does not.
      {uint64_t{1} << 31, 8, 0, kMax},
      // The pairs fit, the items on top of them do not.
      {uint64_t{1} << 30, 16, kMax / (uint64_t{1} << 30), kMax},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(knapsack::instance_bytes(c.num_items, c.bytes_per_pair, c.bytes_per_item), c.expected)
        << "n = " << c.num_items;
  }
}

TEST(InstanceName, NamesTheItemCount) {
  EXPECT_EQ(knapsack::instance_name(0), "an instance of 0 items");
  EXPECT_EQ(knapsack::instance_name(kMax), "an instance of 18446744073709551615 items");
}

}  // namespace
