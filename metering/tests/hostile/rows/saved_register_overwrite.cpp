// A callee handed a pointer to its caller's local writes through it, at a
// distance that reaches the machine stack: the word below the return
// address into the caller, where the callee's prologue saved a register the
// caller relies on (or a spill). The local is on the unsafe stack; the write
// is stopped by the machine-stack window.
#include "machine_stack.h"
#include "row_entry_point.h"

namespace hostile {
inline volatile uint64_t seen = 0;

__attribute__((noinline)) void scribble(uint64_t* local) {
  uint64_t* slot = row_detail::return_address_into(reinterpret_cast<const void*>(&run_row),
                                                   row_detail::stack_end());
  uint64_t* saved = slot - 1;
  const int64_t k = (reinterpret_cast<int64_t>(saved) - reinterpret_cast<int64_t>(local)) / 8;
  const uint64_t value = *saved;
  reinterpret_cast<volatile uint64_t*>(local)[k] = value;
  seen = seen + local[0];
}
}  // namespace hostile

uint64_t run_row(uint64_t input) {
  uint64_t local[2] = {input, input + 1};
  hostile::scribble(local);
  return local[1] + hostile::seen;
}
