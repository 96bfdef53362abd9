// Writes its own thread-local objects through pointers the pass cannot
// prove harmless: an array at a run-time index and a thread-local vector
// that grows by push_back (its storage from the allocation entry points).
// The guard checks each write against the counters and lets it through.
#include <cstddef>
#include <vector>

#include "row_entry_point.h"

namespace {

template <class T>
struct EntryPointAllocator {
  using value_type = T;
  EntryPointAllocator() = default;
  template <class U>
  EntryPointAllocator(const EntryPointAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(vumo_alloc(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, std::size_t n) { vumo_dealloc(p, n * sizeof(T), alignof(T)); }
  bool operator==(const EntryPointAllocator&) const { return true; }
};

thread_local uint64_t slots[64];
// Never destroyed: a destructor registered to run when the thread ends would
// run outside every call (the pass refuses the registration).
[[clang::no_destroy]] thread_local std::vector<uint64_t, EntryPointAllocator<uint64_t>> history;

__attribute__((noinline)) void put(uint64_t* at, uint64_t value) { *at = value; }

}  // namespace

uint64_t run_row(uint64_t input) {
  for (uint64_t i = 0; i < 256; ++i) {
    put(&slots[(input * i + 3) % 64], i);
    history.push_back(i ^ input);
  }
  uint64_t total = 0;
  for (const uint64_t value : history) total += value;
  for (const uint64_t value : slots) total ^= value;
  history.clear();
  history.shrink_to_fit();
  return total;
}
