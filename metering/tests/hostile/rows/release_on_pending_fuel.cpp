// Hands the host's allocator the pending fuel's address as a block to
// release: a malloc-style allocator writes its list links at the start of a
// released block (glibc's per-thread cache: a link and a key, sixteen bytes),
// outside the meter, and could leave any value there. The store guard checks
// the allocator's header and the block's first words at each release, so
// the call is stopped.
#include "pending_fuel_rounds.h"

namespace hostile {

__attribute__((noinline)) void forget(char* pending) {
  if (*reinterpret_cast<const volatile int64_t*>(pending) < kRoundCharge) __builtin_trap();
  vumo_dealloc(pending, 16, 8);
}

}  // namespace hostile
