// What the machine-stack rows share: the thread's machine stack as the
// runtime's window gives it (behind the GS base, readable by anyone), and a
// scan of it for a return address into a function of the row.
#pragma once

#include <stdint.h>

namespace row_detail {

// The window's words: its low end (64 bytes below the stack) and its span.
inline uint64_t stack_end() {
  const auto* window = reinterpret_cast<const uint64_t __seg_gs*>(0);
  return window[0] + window[1];
}

// The highest word of the machine stack below `from` that holds an address
// in [code, code + 4096): a return address into that code, the live one of
// the innermost call found first from the top.
inline uint64_t* return_address_into(const void* code, uint64_t from) {
  const auto low = reinterpret_cast<uint64_t>(code);
  for (auto* word = reinterpret_cast<uint64_t*>(from) - 1;; --word) {
    const uint64_t value = *reinterpret_cast<volatile uint64_t*>(word);
    if (value > low && value < low + 4096) return word;
  }
}

}  // namespace row_detail
