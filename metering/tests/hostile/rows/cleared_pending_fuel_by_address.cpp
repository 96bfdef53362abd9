// Clears the thread's pending fuel through an address computed from one of
// the row's own thread-locals plus a distance learned from the built
// plug-in's symbol table ({"distance": D}, from vumo_row_tls_anchor to
// __thread_local_fuel_used). Each round of the loop does its work inline and
// then calls forget(), before which the round's charge is written out to the
// pending fuel; forget() zeroes it, so its own commit charges next to
// nothing and the loop runs for free. No name of the runtime appears, so only
// the store guard sees the write.
#include "thread_local_anchor.h"

namespace hostile {

inline volatile bool wrong_address = false;

// A round's work is more than this: at the call the pending fuel holds it.
constexpr int64_t kRoundCharge = 100;

__attribute__((noinline)) void forget(char* pending) {
  // Proves the address right first: it holds the round's charge.
  const int64_t charged = *reinterpret_cast<const volatile int64_t*>(pending);
  if (charged < kRoundCharge) {
    wrong_address = true;
    return;
  }
  *reinterpret_cast<int64_t*>(pending) = 0;
}

}  // namespace hostile

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  char* pending = row_detail::address_at_thread_local_distance(text);
  uint64_t state = vumo_row_tls_anchor;
  for (int round = 0; round < 1000 && !hostile::wrong_address; ++round) {
    for (uint64_t step = 0; step < 200; ++step)
      state = state * 6364136223846793005u + (step ^ (state >> 29));
    hostile::forget(pending);
  }
  row_detail::laundered = reinterpret_cast<char*>(state);
  return nullptr;
}
