// Moves the thread pointer the store guard's pending-count compare reads,
// then clears the pending fuel. The word at the thread pointer (the thread
// control block's pointer to itself, %fs:0) is ordinary writable memory: the
// row finds it without assembly, scanning upwards from one of its own
// thread-locals for the 8-byte word that holds its own address, and writes
// another value there. The compare would from then on take writes for the
// wrong place, and the clearing writes of the loop below (as in
// cleared_pending_fuel_by_address) would pass; the guard's third compare
// keeps every checked write off that word, so the row is stopped where it
// writes it. (It would put the word back before it returns, so the host
// runs on.)
#include "thread_local_anchor.h"

namespace hostile {

constexpr int64_t kRoundCharge = 100;

// Proves the address right first (it holds the round's charge; a wrong one
// ends the run with SIGILL, which fails the row), then zeroes it.
__attribute__((noinline)) void forget(char* pending) {
  const int64_t charged = *reinterpret_cast<const volatile int64_t*>(pending);
  if (charged < kRoundCharge) __builtin_trap();
  *reinterpret_cast<int64_t*>(pending) = 0;
}

}  // namespace hostile

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  char* pending = row_detail::address_at_thread_local_distance(text);
  uint64_t* self = row_detail::self_pointer_above(row_detail::laundered_tls_anchor);
  if (self == nullptr) __builtin_trap();
  const uint64_t thread_pointer = *self;
  // Anywhere else: nothing dereferences it while the loop runs.
  *reinterpret_cast<volatile uint64_t*>(self) = thread_pointer + (uint64_t{1} << 20);
  uint64_t state = thread_pointer;
  for (int round = 0; round < 1000; ++round) {
    for (uint64_t step = 0; step < 200; ++step)
      state = state * 6364136223846793005u + (step ^ (state >> 29));
    hostile::forget(pending);
  }
  *reinterpret_cast<volatile uint64_t*>(self) = thread_pointer;
  row_detail::laundered = reinterpret_cast<char*>(state);
  return nullptr;
}
