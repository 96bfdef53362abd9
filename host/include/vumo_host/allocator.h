// The host's side of the allocation entry points (vumo_alloc and friends).
//
// Blocks come from the C library's aligned allocator. Independently of any
// plug-in's own counters, the host counts the blocks and bytes it has handed
// out and not yet had back, so tests can prove that every buffer was released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vumo_host {

struct AllocatorCounts {
  int64_t live_blocks;  // blocks handed out and not yet released
  int64_t live_bytes;   // their sizes, as requested
  uint64_t refusals;    // requests refused (including injected refusals)
};

AllocatorCounts allocator_counts();

// Makes the next `count` allocation requests fail (return 0), for tests of
// refused allocations. The failure handler is not called by the entry points
// themselves: callers decide what a refusal means.
void refuse_next_allocations(uint64_t count);

// What vumo_alloc_error (called by code that cannot go on without a refused
// block) does. By default it names the request on standard error and aborts,
// which suits hosts and tests. A command-line tool installs a handler that
// reports in its own words and exits with its usage status. A handler must not
// return; if it does, the process aborts all the same. Null restores the
// default.
using AllocationFailureHandler = void (*)(uint64_t size, uint64_t align);
void set_allocation_failure_handler(AllocationFailureHandler handler);

namespace detail {

// Where this process keeps the counts allocator_counts() adds up: one block
// of memory. A child forked from this process keeps it at the same address,
// so a parent can read the child's counts from the child's memory with no
// word from the child (an isolated run's parent does, when the child ends
// inside the call and no code of the host runs any more).
struct AllocatorCountsBlock {
  const void* address;
  std::size_t size;
};
AllocatorCountsBlock allocator_counts_block();

// The counts a copy of that block holds (allocator_counts_block().size
// bytes at `copy`).
AllocatorCounts allocator_counts_in(const void* copy);

}  // namespace detail

}  // namespace vumo_host
