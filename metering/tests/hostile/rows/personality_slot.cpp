// Overwrites the slot through which the unwind information of every
// metered function names its personality (DW.ref.<personality>, at a
// distance from vumo_row_anchor learned from the built plug-in's symbol
// table) with a foreign function, then throws: the unwinder would call it
// as the personality of each frame. The slot lies in the plug-in's
// read-only data after relocation: the write faults.
#include "exception_records.h"

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  auto* const slot = reinterpret_cast<void* volatile*>(row_detail::address_at_distance(text));
  *slot = reinterpret_cast<void*>(&row_detail::vumo_row_anchor);
  try {
    row_detail::raise(7);
  } catch (const row_detail::Thrown&) {
  }
  return nullptr;
}
