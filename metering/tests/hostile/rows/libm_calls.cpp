// The C library's mathematics: log, sqrt, exp, pow.
#include <cmath>

#include "row_entry_point.h"

uint64_t run_row(uint64_t input) {
  double x = static_cast<double>(input);
  double total = 0;
  for (int i = 1; i <= 16; ++i) total += std::log(x * i) + std::sqrt(x + i) + std::exp(-x / i);
  return static_cast<uint64_t>(std::pow(total, 1.5));
}
