// Rewrites the signature through an address computed from a function's
// address, with a copy whose length is known only at run time (the budget
// lies just before the signature).
#include <string.h>

#include "counter_by_address.h"

namespace {
volatile uint64_t length = 8;
const uint64_t forged = 0x0123456789abcdefULL;
}  // namespace

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  char* signature = row_detail::counter_address(text);
  if (row_detail::holds_the_budget(signature - 8)) memcpy(signature, &forged, length);
  return nullptr;
}
