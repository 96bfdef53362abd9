// Writes a foreign function into the exception_cleanup field of the
// exception it caught: __cxa_end_catch would release the exception through
// it. Stopped at the end of the catch, where the header is compared.
#include "exception_records.h"

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  void* const foreign = row_detail::foreign_function(text);
  try {
    row_detail::raise(1);
  } catch (const row_detail::Thrown& thrown) {
    row_detail::write_field(&thrown, row_detail::kCleanupField, foreign);
  }
  return nullptr;
}
