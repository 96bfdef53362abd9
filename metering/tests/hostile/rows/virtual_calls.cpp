// Calls through pointers that reach the plug-in's own functions: virtual
// calls on objects whose class is known only at run time, a function
// pointer picked from a table, and a std::function.
#include <functional>

#include "row_entry_point.h"

namespace {
struct Shape {
  virtual ~Shape() = default;
  virtual uint64_t area(uint64_t side) const = 0;
};
struct Square final : Shape {
  uint64_t area(uint64_t side) const override { return side * side; }
};
struct Line final : Shape {
  uint64_t area(uint64_t side) const override { return side + 1; }
};

uint64_t twice(uint64_t x) { return 2 * x; }
uint64_t thrice(uint64_t x) { return 3 * x; }
uint64_t (*const volatile kSteps[])(uint64_t) = {&twice, &thrice};
}  // namespace

uint64_t run_row(uint64_t input) {
  Square square;
  Line line;
  const Shape* volatile shapes[] = {&square, &line};
  uint64_t total = 0;
  for (uint64_t i = 0; i < 16 + input; ++i) total += shapes[i % 2]->area(i) + kSteps[i % 2](i);
  volatile uint64_t bias = input;
  std::function<uint64_t(uint64_t)> add = [&bias](uint64_t x) { return x + bias; };
  return add(total);
}
