#include "fuzz/check_support.h"

#include <cstdio>
#include <cstdlib>

#include "vumo_host/allocator.h"

namespace vumo_fuzz {

void check_failed(std::string_view target, std::string_view what) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
               static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

LiveBlocks::LiveBlocks(std::string_view target) : target_(target) {
  const vumo_host::AllocatorCounts counts = vumo_host::allocator_counts();
  blocks_ = counts.live_blocks;
  bytes_ = counts.live_bytes;
}

void LiveBlocks::verify() const {
  const vumo_host::AllocatorCounts counts = vumo_host::allocator_counts();
  check(counts.live_blocks == blocks_, target_, "a block taken for this input was not released");
  check(counts.live_bytes == bytes_, target_, "a block was released with another size than it had");
}

}  // namespace vumo_fuzz
