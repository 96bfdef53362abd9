// How much memory a command-line tool may ask for, and whether a request of a
// given size fits in it. A tool tests the size before it builds what it was
// asked for: on Linux an impossible request is often not refused at once but
// taken page by page until the machine runs out, so the answer must come
// before the first allocation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vumo_host {

// The bytes this process can count on, and what sets that bound.
struct MemoryLimit {
  uint64_t bytes;
  const char* source;  // "physical memory", or the resource limit that is lower
};

// Physical memory, lowered by the address-space and data-segment limits of
// this process when they are set.
MemoryLimit usable_memory();

// Empty when `needed_bytes` fit in usable memory; otherwise a message that
// begins with `what` (the request, as the caller names it) and gives the
// bytes it needs and the bound it exceeds. UINT64_MAX stands for a count
// beyond 64 bits.
std::string memory_problem(uint64_t needed_bytes, std::string_view what);

// The most bytes a tool reads from one input file. Parsed, a file takes
// several times its size, so it may be only a small share of usable memory;
// the bound also ends inputs that never end, such as /dev/zero.
uint64_t input_file_limit();

}  // namespace vumo_host
