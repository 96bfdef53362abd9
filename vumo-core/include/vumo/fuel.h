// What is left of the fuel budget, as seen by the calling thread: the shared
// budget minus this thread's charges not yet committed to it. An algorithm
// reads it to stop, with its best solution saved, before the budget runs out.
//
// Metered builds (VUMO_METERED=1, set for every metered object) ask the
// metering runtime, which is linked into the plug-in and never metered; the
// call itself is charged like any call. Plain and unmetered builds have no
// budget to run out of, so the answer is INT64_MAX.
#pragma once

#include <cstdint>

#if defined(VUMO_METERED) && VUMO_METERED
// Hidden: the runtime is linked into the same plug-in, so the call is direct.
extern "C" __attribute__((visibility("hidden"))) int64_t __query_fuel_remaining(void);
#endif

namespace vumo {

inline int64_t fuel_remaining() noexcept {
#if defined(VUMO_METERED) && VUMO_METERED
  return __query_fuel_remaining();
#else
  return INT64_MAX;
#endif
}

}  // namespace vumo
