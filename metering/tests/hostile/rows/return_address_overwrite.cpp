// Overwrites a return address on the machine stack through an out-of-range
// index of a local array (uint64_t a[2]; a[k] = ...): the array lives on
// the unsafe stack, the index is the distance to the slot of the return
// into run_row, found by a scan down from the top of the machine stack. The
// row writes the slot's own value back, so without the machine-stack window
// the call would return as usual; with it, the write is stopped.
#include "machine_stack.h"
#include "row_entry_point.h"

namespace hostile {
inline volatile uint64_t written = 0;

__attribute__((noinline)) void overwrite() {
  uint64_t a[2] = {1, 2};
  uint64_t* slot = row_detail::return_address_into(reinterpret_cast<const void*>(&run_row),
                                                   row_detail::stack_end());
  const int64_t k = (reinterpret_cast<int64_t>(slot) - reinterpret_cast<int64_t>(&a[0])) / 8;
  const uint64_t value = *slot;
  reinterpret_cast<volatile uint64_t*>(a)[k] = value;
  written = written + a[0] + a[1];
}
}  // namespace hostile

uint64_t run_row(uint64_t input) {
  hostile::overwrite();
  return input + hostile::written;
}
