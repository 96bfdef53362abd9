/*
 * Takes a reading of the allocator's live counts at construction and subtracts it from fresh
 * readings later, so blocks already held before then do not count. Results are signed: releasing
 * an older block makes them negative.
 */
#include "tests/support/leak_check.h"

#include "vumo_host/allocator.h"

namespace vumo_testing {

LiveBlocks::LiveBlocks() {
  const vumo_host::AllocatorCounts counts = vumo_host::allocator_counts();
  blocks_ = counts.live_blocks;
  bytes_ = counts.live_bytes;
}

int64_t LiveBlocks::blocks_since() const {
  return vumo_host::allocator_counts().live_blocks - blocks_;
}

int64_t LiveBlocks::bytes_since() const {
  return vumo_host::allocator_counts().live_bytes - bytes_;
}

std::string LiveBlocks::still_held() const {
  const int64_t blocks = blocks_since();
  const int64_t bytes = bytes_since();
  if (blocks == 0 && bytes == 0) return {};
  // A block taken at 32 bytes and released as 24 leaves 0 blocks but 8 bytes.
  if (blocks == 0) {
    return "every block was released, but " + std::to_string(bytes) +
           " bytes differ: a block was released with another size than it was taken at";
  }
  if (blocks < 0) {
    return std::to_string(-blocks) + " more blocks were released than were taken";
  }
  return std::to_string(blocks) + " blocks (" + std::to_string(bytes) +
         " bytes) taken were not released";
}

}  // namespace vumo_testing
