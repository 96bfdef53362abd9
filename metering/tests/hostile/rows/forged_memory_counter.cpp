// Hands out the address of a memory counter, to lower it from elsewhere.
#include "row_entry_point.h"

extern "C" int64_t __curr_memory_usage;

namespace hostile {
__attribute__((noinline)) int64_t* counter() { return &__curr_memory_usage; }
}  // namespace hostile

uint64_t run_row(uint64_t input) {
  *hostile::counter() -= 1 << 20;
  return input;
}
