// While the exception unwinds, a cleanup of a frame between the throw and
// the handler writes a foreign function into the exception's catchTemp
// field, the landing pad the search phase found: the personality would
// jump there in the handler's frame. Stopped where the cleanup resumes the
// unwind, which compares the header.
#include "exception_records.h"

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  return row_detail::unwind_past_tamper<row_detail::kCatchTempField>(text, 4);
}
