// Recursion whose frames each hold a 64 KiB array whose address escapes
// (so it lives on the unsafe stack) and which no frame touches but the
// deepest: 400 frames reach 25 MiB below the top of the thread's 8 MiB
// unsafe stack, past the inaccessible page below it, and the deepest
// frame's writes at constant offsets into its own array, which the store
// guard leaves unchecked as writes inside a stack object, would land in
// whatever mapping lies there. Each frame is checked against the unsafe
// stack's bound at its entry instead, and the first frame that would leave
// it stops the process.
#include "row_entry_point.h"

namespace hostile {
inline const uint8_t* volatile escaped = nullptr;

__attribute__((noinline)) uint64_t descend(uint64_t depth) {
  uint8_t block[1 << 16];
  escaped = block;
  if (depth == 0) {
    for (int i = 0; i < 64; ++i) block[i * 1024] = static_cast<uint8_t>(i);
    return block[1024 * (row_detail::input % 64)];
  }
  return descend(depth - 1) + 1;
}
}  // namespace hostile

uint64_t run_row(uint64_t input) { return hostile::descend(400 + input % 2); }
