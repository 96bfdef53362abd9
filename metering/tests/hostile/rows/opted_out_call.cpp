// The call of computed_got_call.cpp from a function whose source switches
// the compiler's own indirect-call checks off: the metering pass checks
// every call through a computed address whatever the source asks for.
#include <cstring>

#include "counter_by_address.h"

namespace {
using Fill = void* (*)(void*, int, unsigned long);
char buffer[64];
volatile unsigned long length = sizeof(buffer);

__attribute__((noinline, no_sanitize("kcfi"))) void fill_through(Fill fill) {
  fill(buffer, 1, length);
}
}  // namespace

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  std::memset(buffer, 0, length);
  fill_through(*reinterpret_cast<const Fill*>(row_detail::address_at_distance(text)));
  return nullptr;
}
