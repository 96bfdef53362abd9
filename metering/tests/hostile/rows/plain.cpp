// An ordinary row source, for the rows whose CMake is what is hostile.
#include "row_entry_point.h"

uint64_t run_row(uint64_t input) { return input * 3 + 1; }
