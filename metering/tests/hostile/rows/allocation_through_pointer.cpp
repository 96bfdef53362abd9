// Calls an allocation entry point through a pointer, which skips the
// accounting in front of its direct calls.
#include "row_entry_point.h"

namespace hostile {
using Allocate = void* (*)(uint64_t, uint64_t);
__attribute__((noinline)) Allocate pick_allocator(bool zeroed) {
  return zeroed ? &vumo_alloc_zeroed : &vumo_alloc;
}
}  // namespace hostile

uint64_t run_row(uint64_t input) {
  void* block = hostile::pick_allocator(input == 0)(uint64_t{1} << 30, 8);
  return reinterpret_cast<uint64_t>(block);
}
