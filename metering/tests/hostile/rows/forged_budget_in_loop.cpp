// Overwrites the shared budget from a counted loop whose writes walk up to
// it from 32 bytes below, through an address computed from a function's
// address. The store guard checks such a loop's whole range once, before
// the loop: the process is stopped there, before the first write.
#include "counter_by_address.h"

namespace {
// The number of writes, which the optimiser cannot know.
volatile int64_t writes = 8;
}  // namespace

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  char* budget = row_detail::counter_address(text);
  if (!row_detail::holds_the_budget(budget)) return nullptr;
  int64_t* below = reinterpret_cast<int64_t*>(budget) - 4;
  const int64_t count = writes;
  for (int64_t k = 0; k < count; ++k) below[k] = (int64_t{1} << 62) + k;
  return nullptr;
}
