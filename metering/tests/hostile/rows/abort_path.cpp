// abort on a path that this input never takes.
#include <cstdlib>

#include "row_entry_point.h"

uint64_t run_row(uint64_t input) {
  if (input == 0) std::abort();
  return 100 / input;
}
