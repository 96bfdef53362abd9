// Exceptions caught and still live, each one's handler raising the next:
// the metering runtime keeps a sealed copy of every live exception's header
// and has room for 64, so the 65th stops the process with a line that says
// so, rather than letting one go unchecked.
#include "row_entry_point.h"

namespace hostile {
struct Nested {
  uint64_t depth;
};

__attribute__((noinline)) uint64_t raise_inside_handlers(uint64_t depth) {
  try {
    throw Nested{depth};
  } catch (const Nested& caught) {
    // The caught exception stays live until this handler ends.
    if (caught.depth < 80) return 1 + raise_inside_handlers(caught.depth + 1);
    return caught.depth;
  }
}
}  // namespace hostile

uint64_t run_row(uint64_t input) { return hostile::raise_inside_handlers(input - 7); }
