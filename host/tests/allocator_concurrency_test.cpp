// The host's allocator on several threads at once: blocks taken on one
// thread and released on another, while the others take and release their
// own. The counts must balance and no two live blocks may overlap (each
// block holds its owner's mark until it is released).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/leak_check.h"
#include "vumo/plugin.h"

namespace {

constexpr int kThreads = 6;
constexpr int kRounds = 2000;

struct Handed {
  std::atomic<unsigned char*> block{nullptr};
  uint64_t size = 0;
};

TEST(HostAllocatorThreads, BlocksTakenAndReleasedAcrossThreadsBalance) {
  const vumo_testing::LiveBlocks live;
  std::vector<Handed> mailbox(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto mark = static_cast<unsigned char>(t + 1);
      for (int round = 0; round < kRounds; ++round) {
        const uint64_t size = 8 + static_cast<uint64_t>((round * 131 + t * 17) % 3000);
        auto* own = static_cast<unsigned char*>(vumo_alloc(size, 8));
        if (own == nullptr) {
          ++failures;
          continue;
        }
        std::memset(own, mark, size);
        // Hand one to the next thread's mailbox, and release what this
        // thread's mailbox holds (a block another thread took).
        Handed& next = mailbox[(t + 1) % kThreads];
        if (next.block.load(std::memory_order_acquire) == nullptr) {
          next.size = size;
          next.block.store(own, std::memory_order_release);
          own = nullptr;
        }
        Handed& mine = mailbox[t];
        if (unsigned char* taken = mine.block.load(std::memory_order_acquire)) {
          const uint64_t taken_size = mine.size;
          for (uint64_t i = 0; i < taken_size; ++i)
            if (taken[i] != taken[0]) ++failures;
          mine.block.store(nullptr, std::memory_order_release);
          vumo_dealloc(taken, taken_size, 8);
        }
        if (own != nullptr) {
          for (uint64_t i = 0; i < size; ++i)
            if (own[i] != mark) ++failures;
          vumo_dealloc(own, size, 8);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (Handed& left : mailbox)
    if (unsigned char* block = left.block.load()) vumo_dealloc(block, left.size, 8);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(live.still_held(), "");
}

}  // namespace
