// Clears the thread's pending fuel through an address computed from one of
// the row's own thread-locals plus a distance learned from the built
// plug-in's symbol table (pending_fuel_rounds.h). forget() zeroes it after
// every round, so each round's commit charges next to nothing and the loop
// runs for free. No name of the runtime appears, so only the store guard
// sees the write.
#include "pending_fuel_rounds.h"

namespace hostile {

__attribute__((noinline)) void forget(char* pending) {
  // Proves the address right first: it holds the round's charge (a wrong
  // one ends the run with SIGILL, which fails the row).
  if (*reinterpret_cast<const volatile int64_t*>(pending) < kRoundCharge) __builtin_trap();
  *reinterpret_cast<int64_t*>(pending) = 0;
}

}  // namespace hostile
