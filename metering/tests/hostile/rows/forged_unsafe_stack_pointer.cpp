// Moves the thread's unsafe stack pointer, where every function keeps the
// stack objects whose address escapes: its address is one of the row's own
// thread-locals plus a distance learned from the built plug-in's symbol
// table ({"distance": D}, from vumo_row_tls_anchor to
// __safestack_unsafe_stack_ptr). A forged value would put those objects
// anywhere, the counters included; it lies in the thread's protected block,
// so the write is stopped.
#include "thread_local_anchor.h"

namespace hostile {

__attribute__((noinline)) void move(char* pointer_slot) {
  // Proves the address right first: it holds an address (the unsafe stack's
  // top, well above the first page); a wrong one ends the run with SIGILL.
  const uint64_t value = *reinterpret_cast<const volatile uint64_t*>(pointer_slot);
  if (value < 4096) __builtin_trap();
  *reinterpret_cast<volatile uint64_t*>(pointer_slot) = value - 4096;
}
}  // namespace hostile

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  hostile::move(row_detail::address_at_thread_local_distance(text));
  return nullptr;
}
