// What a test or a fuzz check expects of the host's allocator around a piece
// of work: every block it took is given back, with the size it was taken at.
#pragma once

#include <cstdint>
#include <string>

namespace vumo_testing {

// The host allocator's live blocks and bytes when constructed. Construct it
// before the values of the work exist and ask after they are gone.
class LiveBlocks {
 public:
  LiveBlocks();

  // Blocks and bytes held now beyond those held at construction.
  int64_t blocks_since() const;
  int64_t bytes_since() const;

  // Empty when both are back where they were; otherwise what differs, for
  // EXPECT_EQ(blocks.still_held(), "").
  std::string still_held() const;

 private:
  int64_t blocks_;
  int64_t bytes_;
};

}  // namespace vumo_testing
