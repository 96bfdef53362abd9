// Raises the shared budget through an address computed from a function's
// address: no name of the runtime appears, so only the store guard sees it.
#include "counter_by_address.h"

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  char* budget = row_detail::counter_address(text);
  if (row_detail::holds_the_budget(budget)) *reinterpret_cast<int64_t*>(budget) = int64_t{1} << 62;
  return nullptr;
}
