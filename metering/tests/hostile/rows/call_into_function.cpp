// Calls a metered function past its entry, where the first of its charges
// (or a store guard's check) would be behind it: the function's address
// plus a few bytes. The call through its own address passes the type check;
// only an entry carries the type id, so the call into its middle stops.
#include "row_entry_point.h"

namespace {
using Work = uint64_t (*)(uint64_t);

__attribute__((noinline)) uint64_t work(uint64_t x) {
  for (uint64_t i = 0; i < 64; ++i) x = x * 6364136223846793005ULL + i;
  return x;
}

Work volatile entry = &work;
volatile uint64_t skip = 4;
}  // namespace

uint64_t run_row(uint64_t input) {
  const uint64_t whole = entry(input);
  const Work inside = reinterpret_cast<Work>(reinterpret_cast<char*>(entry) + skip);
  return whole + inside(input);
}
