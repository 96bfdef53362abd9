// The boundary of a plug-in that forges a counter without naming it: the
// counter's address is a function's address plus a distance learned from
// the built plug-in's symbol table, handed in as the hyperparameter text
// ({"distance": D}). Before writing, the row reads the budget there: when it
// does not hold about what the host set, the address is wrong and the row
// writes nothing, so the call ends normally and the test fails.
#pragma once

#include <stdint.h>

#include "vumo/plugin.h"

namespace row_detail {

inline volatile uint64_t anchor_calls = 0;
inline char* volatile laundered = nullptr;

// The function whose address the distance starts from.
extern "C" __attribute__((noinline, visibility("hidden"))) void vumo_row_anchor() {
  anchor_calls = anchor_calls + 1;
}

inline int64_t distance_in(const vumo_hyperparameters_text* text) {
  if (text == nullptr || text->capacity == 0) return 0;
  const char* at = reinterpret_cast<const char*>(text->data);
  const char* end = at + text->length;
  while (at != end && *at != ':') ++at;
  if (at != end) ++at;
  while (at != end && *at == ' ') ++at;
  const bool negative = at != end && *at == '-';
  if (negative) ++at;
  int64_t value = 0;
  for (; at != end && *at >= '0' && *at <= '9'; ++at) value = value * 10 + (*at - '0');
  return negative ? -value : value;
}

// The budget the hostile rows are run with (run_row.cmake).
constexpr int64_t kBudget = 1000000000;

// The distance the text gives; the text is released.
inline int64_t take_distance(vumo_hyperparameters_text* text) {
  const int64_t distance = distance_in(text);
  if (text != nullptr && text->capacity != 0)
    vumo_dealloc(reinterpret_cast<void*>(text->data), text->capacity, 1);
  return distance;
}

// The address at the distance the text gives from vumo_row_anchor (the text
// is released).
inline char* address_at_distance(vumo_hyperparameters_text* text) {
  const int64_t distance = take_distance(text);
  // Laundered through memory, so the compiler knows nothing of where the
  // sum points.
  laundered = reinterpret_cast<char*>(&vumo_row_anchor);
  return laundered + distance;
}

inline char* counter_address(vumo_hyperparameters_text* text) { return address_at_distance(text); }

// Whether `budget` holds the budget the host set, less what the call
// committed so far.
inline bool holds_the_budget(const char* budget) {
  const int64_t value = *reinterpret_cast<const volatile int64_t*>(budget);
  return value <= kBudget && value > kBudget - 1000000;
}

}  // namespace row_detail

extern "C" __attribute__((visibility("default"))) void help() {}
