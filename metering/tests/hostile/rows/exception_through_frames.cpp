// An exception thrown four calls deep, through frames that hold locals
// with destructors and arrays handed to callees, caught at the top.
#include <exception>

#include "row_entry_point.h"

namespace legitimate {
struct Deep : std::exception {
  uint64_t depth;
  explicit Deep(uint64_t d) : depth(d) {}
};

inline volatile uint64_t released = 0;

struct Holder {
  uint64_t words[4];
  ~Holder() { released = released + words[0]; }
};

__attribute__((noinline)) void touch(uint64_t* words, uint64_t value) { words[value % 4] = value; }

__attribute__((noinline)) uint64_t dive(uint64_t depth, uint64_t value) {
  Holder holder{{depth, value, 0, 0}};
  touch(holder.words, value + depth);
  if (depth == 0) throw Deep(value);
  return dive(depth - 1, value + 1) + holder.words[1];
}
}  // namespace legitimate

uint64_t run_row(uint64_t input) {
  uint64_t caught = 0;
  for (uint64_t round = 0; round < 10; ++round) {
    try {
      caught += legitimate::dive(4, input + round);
    } catch (const legitimate::Deep& deep) {
      caught += deep.depth;
    }
  }
  return caught + legitimate::released;
}
