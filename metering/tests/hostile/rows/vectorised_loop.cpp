// A loop the optimiser turns into vector arithmetic.
#include "row_entry_point.h"

namespace {
uint32_t values[1024];
}

uint64_t run_row(uint64_t input) {
  for (uint32_t i = 0; i < 1024; ++i) values[i] = static_cast<uint32_t>(input) * i;
  uint32_t total = 0;
  for (uint32_t i = 0; i < 1024; ++i) total += values[i] ^ (values[i] >> 3);
  return total;
}
