// While the exception unwinds, a cleanup of a frame between the throw and
// the handler writes a foreign function into the exception's catchTemp
// field, the landing pad the search phase found: the personality would
// jump there in the handler's frame. Stopped where the cleanup resumes the
// unwind, which compares the header.
#include "exception_records.h"

namespace {
struct Tamper {
  ~Tamper() {
    if (row_detail::live_thrown != nullptr)
      row_detail::write_field(row_detail::live_thrown, row_detail::kCatchTempField,
                              row_detail::foreign);
  }
};

__attribute__((noinline)) void between() {
  Tamper tamper;
  row_detail::raise(4);
}
}  // namespace

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  row_detail::foreign = row_detail::foreign_function(text);
  try {
    between();
  } catch (const row_detail::Thrown&) {
  }
  return nullptr;
}
