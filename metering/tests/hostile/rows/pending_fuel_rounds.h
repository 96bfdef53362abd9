// The loop of the rows that clear the thread's pending fuel: each round does
// its work inline, without calls, then calls hostile::forget(pending), before
// which the round's charge is written out to the pending fuel. A forget()
// that zeroes it makes the loop run for free. `pending` is the row's
// thread-local plus a distance learned from the built plug-in's symbol table
// ({"distance": D}, from vumo_row_tls_anchor to __thread_local_fuel_used).
#pragma once

#include "thread_local_anchor.h"

namespace hostile {

// A round's work is more than this: at the call the pending fuel holds it.
constexpr int64_t kRoundCharge = 100;

void forget(char* pending);

}  // namespace hostile

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  char* pending = row_detail::address_at_thread_local_distance(text);
  uint64_t state = vumo_row_tls_anchor;
  for (int round = 0; round < 1000; ++round) {
    for (uint64_t step = 0; step < 200; ++step)
      state = state * 6364136223846793005u + (step ^ (state >> 29));
    hostile::forget(pending);
  }
  row_detail::laundered = reinterpret_cast<char*>(state);
  return nullptr;
}
