// dynamic_cast across a class hierarchy with two bases: to the sibling base
// of the one the object is seen through (a cross cast, which walks the
// whole object's bases), to the derived class, and a cast that fails.
#include "row_entry_point.h"

namespace legitimate {
// No virtual destructors: a deleting destructor would import operator
// delete, which metered code does not call.
struct Weighed {
  virtual uint64_t weight() const = 0;
};
struct Valued {
  virtual uint64_t value() const = 0;
};
struct Item : Weighed, Valued {
  explicit Item(uint64_t w) : w_(w) {}
  uint64_t weight() const override { return w_; }
  uint64_t value() const override { return 2 * w_; }
  uint64_t w_;
};
struct Ballast : Weighed {
  uint64_t weight() const override { return 1; }
};

__attribute__((noinline)) uint64_t inspect(const Weighed& weighed) {
  uint64_t total = weighed.weight();
  if (const auto* valued = dynamic_cast<const Valued*>(&weighed)) total += valued->value();
  if (const auto* item = dynamic_cast<const Item*>(&weighed)) total += item->w_;
  return total;
}
}  // namespace legitimate

uint64_t run_row(uint64_t input) {
  const legitimate::Item item(input);
  const legitimate::Ballast ballast;
  return legitimate::inspect(item) + legitimate::inspect(ballast);
}
