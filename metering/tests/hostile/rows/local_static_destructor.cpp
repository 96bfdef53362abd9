// A function-local static whose destructor the C++ runtime would run at exit
// (registered with __cxa_atexit when it is first built): refused by the pass,
// naming the object.
#include "row_entry_point.h"

namespace hostile {

struct Tally {
  uint64_t total = 0;
  ~Tally() { total = 0; }
};

__attribute__((noinline)) Tally& tally() {
  static Tally instance;
  return instance;
}

}  // namespace hostile

uint64_t run_row(uint64_t input) {
  hostile::tally().total += input;
  return hostile::tally().total;
}
