// Pointers to locals handed down three calls and written there: a counter,
// a record and an array slot at a run-time index.
#include "row_entry_point.h"

namespace legitimate {
struct Tally {
  uint64_t count;
  uint64_t sum;
};

__attribute__((noinline)) void record(Tally* tally, uint64_t* slots, uint64_t value) {
  tally->count += 1;
  tally->sum += value;
  slots[value % 8] = value;
}

__attribute__((noinline)) void middle(Tally* tally, uint64_t* slots, uint64_t* seen, uint64_t v) {
  *seen += 1;
  record(tally, slots, v * 3);
}

__attribute__((noinline)) void top(Tally* tally, uint64_t* slots, uint64_t* seen, uint64_t v) {
  for (uint64_t i = 0; i < 100; ++i) middle(tally, slots, seen, v + i);
}
}  // namespace legitimate

uint64_t run_row(uint64_t input) {
  legitimate::Tally tally{0, 0};
  uint64_t slots[8] = {};
  uint64_t seen = 0;
  legitimate::top(&tally, slots, &seen, input);
  return tally.count + tally.sum + seen + slots[input % 8];
}
