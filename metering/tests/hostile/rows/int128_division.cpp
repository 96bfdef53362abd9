// 128-bit division and remainder (the C runtime's __udivti3 and __umodti3).
#include "row_entry_point.h"

uint64_t run_row(uint64_t input) {
  const unsigned __int128 wide = (static_cast<unsigned __int128>(input) << 70) | 12345;
  const unsigned __int128 divisor = (static_cast<unsigned __int128>(input) << 3) | 1;
  return static_cast<uint64_t>(wide / divisor) ^ static_cast<uint64_t>(wide % divisor);
}
