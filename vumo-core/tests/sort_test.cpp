#include "vumo/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace vumo {
namespace {

// Input shapes a quicksort handles badly when its pivot or partition is
// wrong: presorted, reversed, all equal, few distinct keys, organ pipe,
// sawtooth, and random keys over the whole range.
struct Shape {
  const char* name;
  std::function<uint64_t(std::size_t i, std::size_t n, std::mt19937_64& random)> key;
};

const Shape kShapes[] = {
    {"ascending", [](std::size_t i, std::size_t, std::mt19937_64&) { return uint64_t{i}; }},
    {"descending", [](std::size_t i, std::size_t n, std::mt19937_64&) { return uint64_t{n - i}; }},
    {"all equal", [](std::size_t, std::size_t, std::mt19937_64&) { return uint64_t{7}; }},
    {"three keys", [](std::size_t, std::size_t, std::mt19937_64& r) { return r() % 3; }},
    {"organ pipe",
     [](std::size_t i, std::size_t n, std::mt19937_64&) { return uint64_t{std::min(i, n - i)}; }},
    {"sawtooth", [](std::size_t i, std::size_t, std::mt19937_64&) { return uint64_t{i % 17}; }},
    {"random", [](std::size_t, std::size_t, std::mt19937_64& r) { return r(); }},
    {"extremes",
     [](std::size_t i, std::size_t, std::mt19937_64&) { return i % 2 == 0 ? ~uint64_t{0} : 0; }},
};

const std::size_t kSizes[] = {0, 1, 2, 3, 16, 17, 18, 33, 100, 1000, 4099};

std::vector<uint64_t> make_keys(const Shape& shape, std::size_t n) {
  std::mt19937_64 random(n * 31 + 5);
  std::vector<uint64_t> keys(n);
  for (std::size_t i = 0; i < n; ++i) keys[i] = shape.key(i, n, random);
  return keys;
}

void expect_sorts_like_std(const std::function<void(uint64_t*, std::size_t)>& sort) {
  for (const Shape& shape : kShapes) {
    for (const std::size_t n : kSizes) {
      std::vector<uint64_t> ours = make_keys(shape, n);
      std::vector<uint64_t> expected = ours;
      std::sort(expected.begin(), expected.end());
      sort(ours.data(), ours.size());
      EXPECT_EQ(ours, expected) << shape.name << ", " << n << " keys";
    }
  }
}

TEST(Sort, SortsEveryShapeAndSizeLikeTheStandardSort) {
  expect_sorts_like_std([](uint64_t* data, std::size_t n) { sort_ascending(data, n); });
}

// The fallback for lopsided partitions, on its own.
TEST(Sort, HeapSortSortsEveryShapeAndSize) {
  expect_sorts_like_std([](uint64_t* data, std::size_t n) { detail::heap_sort(data, n); });
}

TEST(Sort, PartitionSplitsIntoTwoNonEmptyOrderedParts) {
  for (const Shape& shape : kShapes) {
    for (const std::size_t n : {17u, 18u, 100u, 1000u}) {
      std::vector<uint64_t> keys = make_keys(shape, n);
      const std::size_t split = detail::partition(keys.data(), keys.size());
      ASSERT_GT(split, 0u) << shape.name << ", " << n;
      ASSERT_LT(split, n) << shape.name << ", " << n;
      EXPECT_LE(*std::max_element(keys.begin(), keys.begin() + split),
                *std::min_element(keys.begin() + split, keys.end()))
          << shape.name << ", " << n;
    }
  }
}

// Keys that carry their original position, to check that whole elements
// move (not only the compared part) with a type other than an integer.
TEST(Sort, MovesWholeElements) {
  struct Keyed {
    uint32_t key;
    std::string tag;
    bool operator<(const Keyed& other) const { return key < other.key; }
  };
  std::vector<Keyed> items;
  std::vector<std::string> tag_of_key(300);
  for (uint32_t i = 0; i < 300; ++i) {
    const uint32_t key = (i * 7919u) % 300u;  // 7919 is prime: every key once
    items.push_back({key, std::to_string(i)});
    tag_of_key[key] = std::to_string(i);
  }
  sort_ascending(items.data(), items.size());
  for (uint32_t i = 0; i < 300; ++i) {
    ASSERT_EQ(items[i].key, i);
    EXPECT_EQ(items[i].tag, tag_of_key[i]) << i;
  }
}

}  // namespace
}  // namespace vumo
