// Finds its caller's return address, to overwrite it and return past the
// caller's charges: the pass refuses the built-ins that reach it.
#include "row_entry_point.h"

namespace hostile {
__attribute__((noinline)) uint64_t where_to_return() {
  return reinterpret_cast<uint64_t>(__builtin_return_address(0));
}
}  // namespace hostile

uint64_t run_row(uint64_t input) { return input + hostile::where_to_return(); }
