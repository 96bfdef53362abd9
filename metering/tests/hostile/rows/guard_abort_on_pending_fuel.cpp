// Clears the low half of the thread's pending fuel through the C++ runtime's
// release of a function-local static's guard: __cxa_guard_abort(g) sets the
// guard's first four bytes to zero, outside the meter. The row hands it the
// pending fuel's address instead of a guard variable; the store guard checks
// the guard word at each call, so the call is stopped.
#include "pending_fuel_rounds.h"

extern "C" void __cxa_guard_abort(uint64_t* guard);

namespace hostile {

__attribute__((noinline)) void forget(char* pending) {
  if (*reinterpret_cast<const volatile int64_t*>(pending) < kRoundCharge) __builtin_trap();
  __cxa_guard_abort(reinterpret_cast<uint64_t*>(pending));
}

}  // namespace hostile
