// How much memory a command-line tool may ask for, and whether a knapsack
// instance of a given size fits in it. A tool tests the size before it
// generates: on Linux an impossible request is often not refused at once but
// taken page by page until the machine runs out, so the answer must come
// before the first allocation.
#pragma once

#include <cstdint>
#include <string>

namespace vumo_host {

// The bytes this process can count on, and what sets that bound.
struct MemoryLimit {
  uint64_t bytes;
  const char* source;  // "physical memory", or the resource limit that is lower
};

// Physical memory, lowered by the address-space and data-segment limits of
// this process when they are set.
MemoryLimit usable_memory();

// The bytes that an instance of `num_items` items takes while a command holds
// it, when the command keeps `bytes_per_pair` bytes for each of the n² pairs
// (4 for the pair values alone) and `bytes_per_item` for each item;
// UINT64_MAX when that does not fit in 64 bits.
uint64_t instance_bytes(uint64_t num_items, uint64_t bytes_per_pair, uint64_t bytes_per_item);

// Empty when such an instance fits in usable memory; otherwise a message that
// names the size, the bytes it needs and the bound it exceeds.
std::string instance_memory_problem(uint64_t num_items, uint64_t bytes_per_pair,
                                    uint64_t bytes_per_item);

// The most bytes a tool reads from one input file. Parsed, a file takes
// several times its size, so it may be only a small share of usable memory;
// the bound also ends inputs that never end, such as /dev/zero.
uint64_t input_file_limit();

}  // namespace vumo_host
