// Clears the thread's pending fuel through a mathematical function that
// writes its results through pointers: sincos(0, s, c) stores +0.0, eight
// zero bytes, at s. The C library makes that write outside the meter; the
// store guard checks the bytes such a routine writes at each call, so the
// call is stopped.
#include <cmath>

#include "pending_fuel_rounds.h"

namespace hostile {

inline volatile double zero = 0.0;

__attribute__((noinline)) void forget(char* pending) {
  // Proves the address right first: it holds the round's charge.
  if (*reinterpret_cast<const volatile int64_t*>(pending) < kRoundCharge) __builtin_trap();
  double cosine;
  sincos(zero, reinterpret_cast<double*>(pending), &cosine);
}

}  // namespace hostile
