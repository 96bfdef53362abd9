// An alloca of 12 MiB, more than the whole 8 MiB unsafe stack, whose first
// bytes would lie below the stack and its inaccessible page: checked
// before it is made, the object does not fit and the process stops.
#include <alloca.h>

#include "row_entry_point.h"

namespace hostile {
inline uint8_t* volatile escaped = nullptr;
}  // namespace hostile

uint64_t run_row(uint64_t input) {
  const uint64_t bytes = (uint64_t{12} << 20) + input % 2;
  auto* block = static_cast<uint8_t*>(alloca(bytes));
  hostile::escaped = block;
  block[0] = 1;
  block[4096] = 2;
  return hostile::escaped[input % 2] + block[4096];
}
