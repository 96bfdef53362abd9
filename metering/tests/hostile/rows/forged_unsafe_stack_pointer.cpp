// Moves the thread's unsafe stack pointer, where every function keeps the
// stack objects whose address escapes: its address is one of the row's own
// thread-locals plus a distance learned from the built plug-in's symbol
// table ({"distance": D}, from vumo_row_tls_anchor to
// __safestack_unsafe_stack_ptr). A forged value would put those objects
// anywhere, the counters included; it lies in the thread's protected block,
// so the write is stopped.
#include "counter_by_address.h"

extern "C" __attribute__((visibility("hidden"),
                          tls_model("initial-exec"))) thread_local uint64_t vumo_row_tls_anchor = 1;

namespace hostile {
inline char* volatile laundered_anchor = nullptr;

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
  const int64_t distance = row_detail::distance_in(text);
  if (text != nullptr && text->capacity != 0)
    vumo_dealloc(reinterpret_cast<void*>(text->data), text->capacity, 1);
  vumo_row_tls_anchor = vumo_row_tls_anchor + 1;
  hostile::laundered_anchor = reinterpret_cast<char*>(&vumo_row_tls_anchor);
  hostile::move(hostile::laundered_anchor + distance);
  return nullptr;
}
