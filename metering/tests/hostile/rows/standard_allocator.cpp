// Ordinary C++ that allocates through the global operator new: a `new`
// expression and its delete, std::make_unique of a class with a virtual
// destructor, and a std::vector and std::string with the standard
// allocator. The plug-in's own operator new and delete take every block from
// the host's entry points and give it back with its size.
#include <memory>
#include <string>
#include <vector>

#include "row_entry_point.h"

namespace {
struct Counter {
  virtual ~Counter() = default;
  virtual uint64_t next(uint64_t x) { return x + 1; }
};
struct Doubler final : Counter {
  uint64_t next(uint64_t x) override { return 2 * x + 1; }
};
}  // namespace

uint64_t run_row(uint64_t input) {
  auto* single = new uint64_t(input);
  std::unique_ptr<Counter> counter = std::make_unique<Doubler>();
  std::vector<uint64_t> values;
  for (uint64_t i = 0; i < 100 + input; ++i) values.push_back(counter->next(i) ^ *single);
  std::string text(40 + input, 'x');
  uint64_t total = text.size();
  for (const uint64_t value : values) total += value;
  delete single;
  return total;
}
