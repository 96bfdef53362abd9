// A local array of 800 KB, filled at run-time indices and summed by a
// callee it is handed to.
#include "row_entry_point.h"

namespace legitimate {
constexpr uint64_t kWords = 100000;
__attribute__((noinline)) uint64_t sum(const uint64_t* words, uint64_t count) {
  uint64_t total = 0;
  for (uint64_t i = 0; i < count; ++i) total += words[i];
  return total;
}
}  // namespace legitimate

uint64_t run_row(uint64_t input) {
  uint64_t words[legitimate::kWords];
  for (uint64_t i = 0; i < legitimate::kWords; ++i)
    words[(i * 7919 + input) % legitimate::kWords] = i;
  return legitimate::sum(words, legitimate::kWords);
}
