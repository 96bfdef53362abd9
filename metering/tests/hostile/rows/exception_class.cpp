// While the exception unwinds, a cleanup of a frame between the throw and
// the handler overwrites the exception's class word, so that it no longer
// reads as the C++ runtime's own: a personality that trusted the word would
// take it for a foreign exception. Stopped where the cleanup resumes the
// unwind, which finds the exception by its address and compares the header.
#include "exception_records.h"

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  return row_detail::unwind_past_tamper<row_detail::kClassField>(text, 6);
}
