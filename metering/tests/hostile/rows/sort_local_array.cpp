// std::sort of a local array of 1000 numbers.
#include <algorithm>
#include <iterator>

#include "row_entry_point.h"

uint64_t run_row(uint64_t input) {
  uint64_t numbers[1000];
  uint64_t state = input;
  for (uint64_t& number : numbers) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    number = state >> 17;
  }
  std::sort(std::begin(numbers), std::end(numbers));
  return std::is_sorted(std::begin(numbers), std::end(numbers)) ? numbers[input % 1000] : 0;
}
