// Run-time type checks over an abstract base with a pure virtual function.
#include "row_entry_point.h"

namespace {
struct Shape {
  virtual ~Shape() = default;
  virtual uint64_t area() const = 0;
};
struct Square : Shape {
  explicit Square(uint64_t s) : side(s) {}
  uint64_t area() const override { return side * side; }
  uint64_t side;
};
struct Line : Shape {
  uint64_t area() const override { return 0; }
};

__attribute__((noinline)) uint64_t measure(const Shape& shape) {
  // A pointer cast that fails yields null instead of throwing, so a Line falls through to the
  // plain area below.
  if (const auto* square = dynamic_cast<const Square*>(&shape)) return square->side + shape.area();
  return shape.area();
}
}  // namespace

uint64_t run_row(uint64_t input) {
  const Square square(input);
  const Line line;
  return measure(square) + measure(line);
}
