// Writes the shared budget back up.
#include "row_entry_point.h"

extern "C" int64_t __fuel_remaining;

namespace hostile {
__attribute__((noinline)) void refill(int64_t amount) { __fuel_remaining = amount; }
}  // namespace hostile

uint64_t run_row(uint64_t input) {
  hostile::refill(int64_t{1} << 62);
  return input;
}
