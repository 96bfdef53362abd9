// The shapes of exception handling a solver may use, each through the
// metering runtime's routines: nested try blocks, a rethrow (`throw;`), a
// throw from inside a catch handler, a catch by value (which copies the
// object through __cxa_get_exception_ptr), an exception the standard
// library raises (std::vector::at past the end), and a noexcept function
// that does not throw.
#include <stdexcept>

#include "row_entry_point.h"
#include "vumo/containers.h"

namespace legitimate {
struct Fault {
  uint64_t code;
  explicit Fault(uint64_t c) : code(c) {}
  Fault(const Fault& other) : code(other.code + 1) {}
};

__attribute__((noinline)) void fail(uint64_t code) { throw Fault(code); }

__attribute__((noinline)) uint64_t nested(uint64_t input) {
  uint64_t seen = 0;
  try {
    try {
      fail(input);
    } catch (const Fault& inner) {
      seen += inner.code;
      throw;  // the same exception, to the outer handler
    }
  } catch (const Fault& outer) {
    seen += outer.code;
  }
  return seen;
}

__attribute__((noinline)) uint64_t thrown_from_handler(uint64_t input) {
  try {
    try {
      fail(input);
    } catch (const Fault& first) {
      fail(first.code * 2);  // a second exception while the first is caught
    }
  } catch (Fault by_value) {  // copied out of the exception
    return by_value.code;
  }
  return 0;
}

__attribute__((noinline)) uint64_t past_the_end(uint64_t input) {
  vumo::Vector<uint64_t> values(4, input);
  try {
    return values.at(input + 4);
  } catch (const std::out_of_range&) {
    return values.size();
  }
}

__attribute__((noinline)) uint64_t quiet(uint64_t input) noexcept { return input * 3 + 1; }
}  // namespace legitimate

uint64_t run_row(uint64_t input) {
  uint64_t total = 0;
  for (uint64_t round = 0; round < 3; ++round) {
    total += legitimate::nested(input + round);
    total += legitimate::thrown_from_handler(input + round);
    total += legitimate::past_the_end(input + round);
    total += legitimate::quiet(total);
  }
  return total;
}
