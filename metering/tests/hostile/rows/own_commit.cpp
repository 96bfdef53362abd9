// A commit of its own, which the pass would otherwise leave uninstrumented.
#include "row_entry_point.h"

extern "C" void __commit_tls() {}

uint64_t run_row(uint64_t input) { return input + 1; }
