// A qsort-style sort of the plug-in's own that calls back a comparator
// handed to it as a function pointer, an exception of the plug-in's own
// class read through its base's virtual what(), and a standard-library
// exception (std::bad_alloc) read through vumo::exception_message, whose
// what() is the C++ runtime's.
#include <exception>
#include <new>

#include "row_entry_point.h"
#include "vumo/exception_message.h"

namespace {
using Compare = int (*)(const void*, const void*);

__attribute__((noinline)) void sort(uint64_t* values, uint64_t count, Compare compare) {
  for (uint64_t i = 1; i < count; ++i)
    for (uint64_t j = i; j > 0 && compare(&values[j], &values[j - 1]) < 0; --j) {
      const uint64_t held = values[j];
      values[j] = values[j - 1];
      values[j - 1] = held;
    }
}

int ascending(const void* a, const void* b) {
  const uint64_t x = *static_cast<const uint64_t*>(a), y = *static_cast<const uint64_t*>(b);
  return x < y ? -1 : x > y;
}
int descending(const void* a, const void* b) { return ascending(b, a); }
Compare const volatile kOrders[] = {&ascending, &descending};

struct RowFailure : std::exception {
  const char* what() const noexcept override { return "row failure"; }
};

__attribute__((noinline)) void fail(uint64_t which) {
  if (which % 2 != 0) throw RowFailure();
  throw std::bad_alloc();
}
}  // namespace

uint64_t run_row(uint64_t input) {
  uint64_t values[16];
  for (uint64_t i = 0; i < 16; ++i) values[i] = (i * 7 + input) % 16;
  sort(values, 16, kOrders[input % 2]);
  uint64_t total = values[0];
  for (uint64_t i = 0; i < 2; ++i) {
    try {
      fail(input + i);
    } catch (const std::exception& failure) {
      total += static_cast<unsigned char>(vumo::exception_message(failure)[0]);
    }
  }
  return total;
}
