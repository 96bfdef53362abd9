// The boundary of a one-file test plug-in: entry_point runs the row's work,
// run_row(), on a number the optimiser cannot know, and keeps its result.
#pragma once

#include <stdint.h>

#include "vumo/plugin.h"

uint64_t run_row(uint64_t input);

namespace row_detail {
inline volatile uint64_t input = 7;
inline volatile uint64_t result = 0;
}  // namespace row_detail

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text*) {
  row_detail::result = run_row(row_detail::input);
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) void help() {}
