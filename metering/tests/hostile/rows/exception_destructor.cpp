// Writes a foreign function into the exception's destructor field: the
// release at the end of the catch would call it on the thrown object.
#include "exception_records.h"

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  void* const foreign = row_detail::foreign_function(text);
  try {
    row_detail::raise(2);
  } catch (const row_detail::Thrown& thrown) {
    row_detail::write_field(&thrown, row_detail::kDestructorField, foreign);
  }
  return nullptr;
}
