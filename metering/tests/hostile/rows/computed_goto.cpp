// A computed goto whose targets are blocks of the same function.
#include "row_entry_point.h"

namespace {
__attribute__((noinline)) uint64_t interpret(const uint8_t* program, uint64_t x) {
  static void* const kOps[] = {&&add, &&twice, &&stop};
  goto* kOps[*program];
add:
  x += 3;
  goto* kOps[*++program];
twice:
  x *= 2;
  goto* kOps[*++program];
stop:
  return x;
}
}  // namespace

uint64_t run_row(uint64_t input) {
  static const uint8_t kProgram[] = {0, 1, 0, 1, 2};
  return interpret(kProgram, input);
}
