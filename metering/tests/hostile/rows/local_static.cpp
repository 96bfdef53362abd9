// A function-local static with a dynamic initialiser (the guard functions).
#include "row_entry_point.h"

namespace {
struct Table {
  explicit Table(uint64_t seed) {
    for (uint64_t i = 0; i < 16; ++i) entries[i] = seed * (i + 1);
  }
  uint64_t entries[16];
};

__attribute__((noinline)) const Table& table(uint64_t seed) {
  static const Table instance(seed);
  return instance;
}
}  // namespace

uint64_t run_row(uint64_t input) { return table(input).entries[input % 16]; }
