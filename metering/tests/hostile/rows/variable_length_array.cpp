// A variable-length array and an alloca whose sizes come from the input,
// written at every index.
#include <alloca.h>

#include "row_entry_point.h"

namespace legitimate {
__attribute__((noinline)) uint64_t fill_and_sum(uint64_t* words, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) words[i] = i * i;
  uint64_t total = 0;
  for (uint64_t i = 0; i < count; ++i) total += words[i];
  return total;
}
}  // namespace legitimate

uint64_t run_row(uint64_t input) {
  const uint64_t count = 1000 + input;
  uint64_t words[count];
  auto* bytes = static_cast<uint64_t*>(alloca(count * sizeof(uint64_t)));
  return legitimate::fill_and_sum(words, count) + legitimate::fill_and_sum(bytes, count / 2);
}
