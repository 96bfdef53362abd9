// Recursion 20000 calls deep, each frame with a local array whose address
// goes to the next call: every frame's return address on the machine stack,
// every array on the unsafe stack.
#include "row_entry_point.h"

namespace legitimate {
__attribute__((noinline)) uint64_t descend(uint64_t depth, const uint64_t* above) {
  uint64_t here[4] = {depth, above[0] + 1, above[1] ^ depth, above[2] + above[3]};
  if (depth == 0) return here[0] + here[1] + here[2] + here[3];
  return descend(depth - 1, here) + here[depth % 4];
}
}  // namespace legitimate

uint64_t run_row(uint64_t input) {
  const uint64_t start[4] = {input, input, input, input};
  return legitimate::descend(20000 + input % 2, start);
}
