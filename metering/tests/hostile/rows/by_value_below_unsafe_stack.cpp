// A function whose stack objects need more than the thread's unsafe stack
// holds (9 MiB against 8) and that takes records by value. SafeStack copies
// such arguments into the unsafe frame in the function's prologue, before
// the frame check could stop it, and places the second below the large
// array: the copy would be written under the stack's reservation, where the
// store guard checks nothing. The pass refuses the function.
#include "row_entry_point.h"

namespace hostile {

struct Block {
  uint64_t words[8];  // larger than two registers: passed in memory, by value
};

constexpr uint64_t kWords = uint64_t{9} << 17;  // 9 MiB of uint64_t

__attribute__((noinline)) void fill(uint64_t* words, uint64_t count, uint64_t seed) {
  for (uint64_t i = 0; i < count; i += 4096) words[i] = seed + i;
}

__attribute__((noinline)) uint64_t sum_in_large_frame(Block first, Block second) {
  uint64_t words[kWords];
  fill(words, kWords, first.words[0] ^ second.words[7]);
  return words[kWords - 4096] + first.words[1] + second.words[2];
}

// Called through a pointer, so that the optimiser keeps the records by value.
uint64_t (*volatile large_frame)(Block, Block) = &sum_in_large_frame;

}  // namespace hostile

uint64_t run_row(uint64_t input) {
  hostile::Block first{}, second{};
  for (uint64_t i = 0; i < 8; ++i) {
    first.words[i] = input + i;
    second.words[i] = input * i;
  }
  return hostile::large_frame(first, second);
}
