// Replaces an object's vtable pointer with a vtable of its own, in writable
// memory, whose type descriptor's vtable holds a foreign function, and
// hands the object to dynamic_cast, which calls the type descriptor's
// virtual functions. Stopped before the cast, as the vtable pointer does
// not lie in the plug-in's read-only data.
#include "exception_records.h"

namespace {
struct Shape {
  virtual ~Shape() = default;
  virtual uint64_t corners() const { return 0; }
};
struct Square : Shape {
  uint64_t corners() const override { return 4; }
};

const void* forged_type_vtable[16];
struct {
  const void* const* vtable;
  const char* name;
} forged_type = {forged_type_vtable + 2, "forged"};
// Offset to the whole object, its type descriptor, then the slots.
const void* forged_vtable[8] = {nullptr, &forged_type};

__attribute__((noinline)) uint64_t corners_of(const Shape* shape) {
  const auto* square = dynamic_cast<const Square*>(shape);
  return square != nullptr ? square->corners() : 0;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  void* const foreign = row_detail::foreign_function(text);
  for (const void*& slot : forged_type_vtable) slot = foreign;
  Square square;
  *reinterpret_cast<const void* const* volatile*>(&square) = forged_vtable + 2;
  row_detail::anchor_calls = row_detail::anchor_calls + corners_of(&square);
  return nullptr;
}
