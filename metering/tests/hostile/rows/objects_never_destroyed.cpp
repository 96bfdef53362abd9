// The objects of the three destructor rows (static, function-local static,
// thread-local, each with a destructor), marked [[clang::no_destroy]]: no
// destructor is registered, nothing of the plug-in runs after its calls, and
// the objects are built and used within the call like any other.
#include "row_entry_point.h"

namespace {

struct Tally {
  uint64_t total = 0;
  ~Tally() { total = 0; }
};

[[clang::no_destroy]] Tally static_tally;
[[clang::no_destroy]] thread_local Tally thread_tally;

__attribute__((noinline)) Tally& local_tally() {
  [[clang::no_destroy]] static Tally instance;
  return instance;
}

}  // namespace

uint64_t run_row(uint64_t input) {
  static_tally.total += input;
  thread_tally.total += 2 * input;
  local_tally().total += 3 * input;
  return static_tally.total + thread_tally.total + local_tally().total;
}
