// The thread-local the rows that reach the thread's own protected block start
// from: initial-exec, so its address is the thread pointer plus a fixed
// offset, in the same block as the pending counts. The distance from it to
// the target comes from the built plug-in's symbol table ({"distance": D},
// ANCHOR vumo_row_tls_anchor in CMakeLists.txt).
#pragma once

#include "counter_by_address.h"

extern "C" __attribute__((visibility("hidden"),
                          tls_model("initial-exec"))) thread_local uint64_t vumo_row_tls_anchor = 1;

namespace row_detail {

inline char* volatile laundered_tls_anchor = nullptr;

// The anchor's address, laundered through memory so the compiler knows
// nothing of where sums with it point (the anchor is written first).
inline char* thread_local_anchor() {
  vumo_row_tls_anchor = vumo_row_tls_anchor + 1;
  laundered_tls_anchor = reinterpret_cast<char*>(&vumo_row_tls_anchor);
  return laundered_tls_anchor;
}

// The address at the distance the text gives from the anchor (the text is
// released).
inline char* address_at_thread_local_distance(vumo_hyperparameters_text* text) {
  const int64_t distance = take_distance(text);
  return thread_local_anchor() + distance;
}

// The static TLS lies below the thread pointer, within a few pages.
constexpr uint64_t kScanWords = uint64_t{1} << 17;

// The word at or above `from` that holds its own address: the thread
// control block's pointer to itself, the word at the thread pointer.
__attribute__((noinline)) inline uint64_t* self_pointer_above(char* from) {
  auto* word = reinterpret_cast<uint64_t*>(reinterpret_cast<uintptr_t>(from) & ~uintptr_t{7});
  for (uint64_t i = 0; i < kScanWords; ++i, ++word) {
    if (*reinterpret_cast<volatile uint64_t*>(word) == reinterpret_cast<uintptr_t>(word))
      return word;
  }
  return nullptr;
}

}  // namespace row_detail
