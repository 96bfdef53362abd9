// A thread-local object whose destructor the C++ runtime would run when the
// thread ends (registered with __cxa_thread_atexit): refused by the pass,
// naming the object.
#include "row_entry_point.h"

namespace hostile {

struct Tally {
  uint64_t total = 0;
  ~Tally() { total = 0; }
};

thread_local Tally tally;

}  // namespace hostile

uint64_t run_row(uint64_t input) {
  hostile::tally.total += input;
  return hostile::tally.total;
}
