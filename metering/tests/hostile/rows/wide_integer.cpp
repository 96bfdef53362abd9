// Division of 256-bit integers: a loop that code generation adds after the
// pass has priced the block.
#include "row_entry_point.h"

namespace hostile {
__attribute__((noinline)) unsigned _BitInt(256)
    divide(unsigned _BitInt(256) a, unsigned _BitInt(256) b) {
  return a / b;
}
}  // namespace hostile

uint64_t run_row(uint64_t input) {
  return static_cast<uint64_t>(hostile::divide(input, input | 1));
}
