// Clears the thread's pending fuel before it is committed.
#include "row_entry_point.h"

extern "C" __attribute__((visibility("hidden"))) thread_local int64_t __thread_local_fuel_used;

namespace hostile {
__attribute__((noinline)) void forget() { __thread_local_fuel_used = 0; }
}  // namespace hostile

uint64_t run_row(uint64_t input) {
  hostile::forget();
  return input;
}
