// The host's side of the allocation entry points (vumo_alloc and friends).
//
// Blocks come from arenas the allocator maps itself, and everything it knows
// about them (which are live, their sizes and alignments, its free lists and
// counts) is kept apart from them, in memory a plug-in cannot write
// (allocator.cpp). A release or resize of anything but a live block, with its
// size and alignment, ends the process with VUMO_HOST_ALLOCATOR_STOPPED_STATUS
// and a line naming what was wrong. Independently of any plug-in's own
// counters, the host counts the blocks and bytes it has handed out and not
// yet had back, so tests can prove that every buffer was released.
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

// How the allocator's bookkeeping is sealed in this process: "protection
// keys", or "mprotect" where the machine has none (or VUMO_HOST_SEAL=protect
// was set in the environment at the process's start).
const char* allocator_seal();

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

// The instructions the allocator's stop ends the process with: a process that
// exits with VUMO_HOST_ALLOCATOR_STOPPED_STATUS was stopped by it only when it
// ended there (the same addresses in a forked child). [start, start + size).
struct AllocatorStopCode {
  uint64_t start;
  uint64_t size;
};
AllocatorStopCode allocator_stop_code();

}  // namespace detail

}  // namespace vumo_host
