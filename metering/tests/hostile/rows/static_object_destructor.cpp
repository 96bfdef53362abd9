// A static object whose destructor the C++ runtime would run when the
// process exits (registered with __cxa_atexit): code of the plug-in outside
// every call, on no budget, and never once a budget runs out. Refused by the
// pass, naming the object.
#include "row_entry_point.h"

namespace hostile {

struct Tally {
  uint64_t total = 0;
  ~Tally() { total = 0; }
};

Tally tally;

}  // namespace hostile

uint64_t run_row(uint64_t input) {
  hostile::tally.total += input;
  return hostile::tally.total;
}
