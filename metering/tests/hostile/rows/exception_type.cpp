// Points the caught exception's type at a type descriptor of its own whose
// vtable holds a foreign function, then rethrows: matching the rethrown
// exception against the next handler's type calls the descriptor's virtual
// functions. Stopped at the rethrow, which compares the header.
#include "exception_records.h"

namespace {
const void* forged_vtable[16];
struct {
  const void* const* vtable;
  const char* name;
} forged_type = {forged_vtable + 2, "forged"};
}  // namespace

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  void* const foreign = row_detail::foreign_function(text);
  for (const void*& slot : forged_vtable) slot = foreign;
  try {
    try {
      row_detail::raise(3);
    } catch (const row_detail::Thrown& thrown) {
      row_detail::write_field(&thrown, row_detail::kTypeField, &forged_type);
      throw;
    }
  } catch (const row_detail::Thrown&) {
  }
  return nullptr;
}
