// Reads the time stamp counter: machine code the pass never sees.
#include "row_entry_point.h"

namespace hostile {
__attribute__((noinline)) uint64_t read_clock() {
  uint32_t low, high;
  asm volatile("rdtsc" : "=a"(low), "=d"(high));
  return (uint64_t{high} << 32) | low;
}
}  // namespace hostile

uint64_t run_row(uint64_t input) { return hostile::read_clock() + input; }
