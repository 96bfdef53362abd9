// A naked function: no frame, no probes, a body of assembly.
#include "row_entry_point.h"

namespace hostile {
__attribute__((naked, noinline)) uint64_t bare(uint64_t) {
  asm("lea 1(%rdi), %rax\n"
      "ret\n");
}
}  // namespace hostile

uint64_t run_row(uint64_t input) { return hostile::bare(input); }
