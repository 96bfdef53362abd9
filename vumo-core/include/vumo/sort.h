// vumo::sort_ascending: an in-place sort in one loop, without recursion.
//
// In a metered build every function return is a commit, and std::sort's
// introsort recurses into one side of every partition: a few hundred returns
// for a couple of thousand elements. This is the same introsort as a loop:
// quicksort with a median-of-three pivot that goes on with the smaller part
// and keeps the larger one on a fixed stack (each kept part is at most the
// size of the one it came from, and the one gone on with at most half, so 64
// entries hold any size), insertion sort for short ranges, and heapsort for
// a range whose partitions came out lopsided too often, so that no input
// takes more than O(n log n). Its helpers are called once each and inline
// into the caller: no calls at all.
#pragma once

#include <bit>
#include <cstddef>
#include <utility>

namespace vumo {
namespace detail {

inline constexpr std::size_t kInsertionSortLimit = 16;

template <class T>
void insertion_sort(T* data, std::size_t count) {
  for (std::size_t i = 1; i < count; ++i) {
    T value = std::move(data[i]);
    std::size_t j = i;
    for (; j > 0 && value < data[j - 1]; --j) data[j] = std::move(data[j - 1]);
    data[j] = std::move(value);
  }
}

template <class T>
void heap_sort(T* data, std::size_t count) {
  // Moves data[root] down the max-heap data[0, end) to where it belongs.
  auto sift_down = [data](std::size_t root, std::size_t end) {
    T value = std::move(data[root]);
    for (;;) {
      std::size_t child = 2 * root + 1;
      if (child >= end) break;
      if (child + 1 < end && data[child] < data[child + 1]) ++child;
      if (!(value < data[child])) break;
      data[root] = std::move(data[child]);
      root = child;
    }
    data[root] = std::move(value);
  };
  for (std::size_t i = count / 2; i-- > 0;) sift_down(i, count);
  for (std::size_t end = count; end > 1; --end) {
    std::swap(data[0], data[end - 1]);
    sift_down(0, end - 1);
  }
}

// Splits data[0, count), count > kInsertionSortLimit, around the median of
// its first, middle and last elements: every element of [0, result) is at
// most every element of [result, count), and both parts are non-empty.
template <class T>
std::size_t partition(T* data, std::size_t count) {
  const std::size_t middle = count / 2;
  if (data[middle] < data[0]) std::swap(data[middle], data[0]);
  if (data[count - 1] < data[0]) std::swap(data[count - 1], data[0]);
  if (data[count - 1] < data[middle]) std::swap(data[count - 1], data[middle]);
  const T pivot = data[middle];
  // Hoare's scheme: the first and last elements now stop both scans.
  std::size_t i = 0;
  std::size_t j = count - 1;
  for (;;) {
    while (data[i] < pivot) ++i;
    while (pivot < data[j]) --j;
    if (i >= j) return j + 1;
    std::swap(data[i], data[j]);
    ++i;
    --j;
  }
}

}  // namespace detail

// Sorts data[0, count) by operator<, not stably.
template <class T>
void sort_ascending(T* data, std::size_t count) {
  struct Range {
    std::size_t first;
    std::size_t count;
    std::size_t splits_left;  // partitions allowed before heapsort takes over
  };
  Range kept[64];
  std::size_t depth = 0;
  Range range{0, count, 2 * static_cast<std::size_t>(std::bit_width(count))};
  for (;;) {
    while (range.count > detail::kInsertionSortLimit) {
      T* first = data + range.first;
      if (range.splits_left == 0) {
        detail::heap_sort(first, range.count);
        range.count = 0;
        break;
      }
      --range.splits_left;
      const std::size_t left = detail::partition(first, range.count);
      const std::size_t right = range.count - left;
      if (left <= right) {
        kept[depth++] = {range.first + left, right, range.splits_left};
        range.count = left;
      } else {
        kept[depth++] = {range.first, left, range.splits_left};
        range.first += left;
        range.count = right;
      }
    }
    detail::insertion_sort(data + range.first, range.count);
    if (depth == 0) return;
    range = kept[--depth];
  }
}

}  // namespace vumo
