// The process's own heap: the blocks the malloc family (process_heap.cpp)
// hands out, kept by the host's allocator (allocator.cpp) in the same arenas
// and with the same sealed bookkeeping as the entry points' blocks. They are
// marked as the process heap's: the entry points' live counts and injected
// refusals leave them out, and neither side takes back the other's blocks.
// Each function opens the seal itself; one that finds no live block of the
// process heap at `address` ends the process with the allocator's stop line,
// naming `entry` (the function the block was handed to).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vumo_host::detail {

struct ProcessBlock {
  void* address;  // null when the system has no memory for it
  bool zeroed;    // a fresh mapping, known to hold zeros
};
ProcessBlock obtain_process_block(uint64_t size, uint64_t align);

// malloc's and free's own way for blocks of up to 1 KiB at malloc's
// alignment: the thread's cache of released blocks (allocator.cpp), which
// they take from and put back without opening the seal. Null (false) when
// the request is not one it serves: the calls above then serve it.
void* obtain_process_cached(uint64_t size);
bool release_process_cached(void* block);
// Stops the call of `entry` when `block` lies in this thread's cache: it was
// released already.
void check_not_cached(const char* entry, const void* block);

// This thread's cache of the class that serves `size` bytes, as the memory
// it is (for tests that forge it, as a plug-in could).
struct ThreadCacheOfClass {
  uint32_t* count;
  void** blocks;
};
ThreadCacheOfClass thread_cache_of_class(uint64_t size);

void release_process_block(const char* entry, void* address);

// The bytes the block at `address` holds (its size class's, or its
// mapping's), at least what was asked for.
std::size_t usable_process_block(const char* entry, const void* address);

// The block at `address` resized to `size` where that is cheap: in place
// when its size class (or its mapping) holds the size, or a large block's
// mapping moved by the kernel. Null when it is not: `usable` then holds
// the block's usable bytes, for the caller's copy.
void* resize_process_block(const char* entry, void* address, uint64_t size, std::size_t& usable);

}  // namespace vumo_host::detail
