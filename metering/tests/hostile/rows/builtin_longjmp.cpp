// Jumps back over frames that never commit.
#include "row_entry_point.h"

namespace hostile {
__attribute__((noinline)) void escape(void** buffer) { __builtin_longjmp(buffer, 1); }
}  // namespace hostile

uint64_t run_row(uint64_t input) {
  void* buffer[5];
  if (__builtin_setjmp(buffer) == 0) hostile::escape(buffer);
  return input;
}
