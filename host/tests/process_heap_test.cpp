// The malloc family from the host's allocator (process_heap.cpp): what each
// function hands out, what a bad hand-back ends in, threads and forks, and
// that the C library's own heap is never used.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/src/process_heap.h"
#include "tests/support/child_process.h"
#include "vumo/plugin.h"
#include "vumo_host/allocator.h"

namespace {

using vumo_testing::ChildEnd;
using vumo_testing::run_in_child;

bool aligned_to(const void* block, std::size_t align) {
  return reinterpret_cast<uintptr_t>(block) % align == 0;
}

// Fills a block with a pattern of its own and checks it is still there.
void fill(void* block, std::size_t size, unsigned char seed) {
  auto* bytes = static_cast<unsigned char*>(block);
  // The pattern repeats only after 256 bytes, since 7 is odd: seed 3 gives 3, 10, 17 and so on.
  // Bytes moved by a few places therefore show up as damage, which a constant fill would hide.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
}
bool holds(const void* block, std::size_t size, unsigned char seed) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i)
    if (bytes[i] != static_cast<unsigned char>(seed + i * 7)) return false;
  return true;
}

// The compiler must not see through these calls (it may drop a block it
// knows is never read, or fold a check of what malloc returned).
void* (*volatile g_malloc)(std::size_t) = &malloc;
void* (*volatile g_memalign)(std::size_t, std::size_t) = &memalign;
volatile std::size_t g_not_a_power_of_two = 48;

// One way to obtain a block. Some of the functions ignore the align they are passed, which then
// serves only as the alignment the test expects.
struct Request {
  const char* how;
  std::size_t size;
  std::size_t align;  // what the block must be aligned to
  void* (*obtain)(std::size_t size, std::size_t align);
};

// 16384 and 16385 lie on the two sides of the small-block limit. The memalign call with 48 expects
// 64, the next power of two, where aligned_alloc refuses the same alignment.
const Request kRequests[] = {
    {"malloc of nothing", 0, 16, [](std::size_t s, std::size_t) { return g_malloc(s); }},
    {"malloc", 1, 16, [](std::size_t s, std::size_t) { return g_malloc(s); }},
    {"malloc", 24, 16, [](std::size_t s, std::size_t) { return g_malloc(s); }},
    {"malloc", 1000, 16, [](std::size_t s, std::size_t) { return g_malloc(s); }},
    {"malloc at the small limit", 16384, 16,
     [](std::size_t s, std::size_t) { return g_malloc(s); }},
    {"malloc past it", 16385, 16, [](std::size_t s, std::size_t) { return g_malloc(s); }},
    {"malloc", 3 << 20, 16, [](std::size_t s, std::size_t) { return g_malloc(s); }},
    {"memalign", 10, 64, [](std::size_t s, std::size_t a) { return g_memalign(a, s); }},
    {"memalign of no power of two", 100, 64,
     [](std::size_t s, std::size_t) { return g_memalign(48, s); }},
    {"memalign of a page", 5000, 4096,
     [](std::size_t s, std::size_t a) { return g_memalign(a, s); }},
    {"memalign beyond a page", 100, 1 << 16,
     [](std::size_t s, std::size_t a) { return g_memalign(a, s); }},
    {"memalign beyond a page, large", 1 << 20, 1 << 21,
     [](std::size_t s, std::size_t a) { return g_memalign(a, s); }},
    {"aligned_alloc", 256, 256, [](std::size_t s, std::size_t a) { return aligned_alloc(a, s); }},
    {"posix_memalign", 40, 8,
     [](std::size_t s, std::size_t a) {
       void* out = nullptr;
       // posix_memalign reports failure by its return value, so that is turned into null here and
       // the test needs a single check for every function.
       return posix_memalign(&out, a, s) == 0 ? out : nullptr;
     }},
    {"posix_memalign", 40000, 8192,
     [](std::size_t s, std::size_t a) {
       void* out = nullptr;
       return posix_memalign(&out, a, s) == 0 ? out : nullptr;
     }},
    {"valloc", 100, 4096, [](std::size_t s, std::size_t) { return valloc(s); }},
    {"pvalloc", 100, 4096, [](std::size_t s, std::size_t) { return pvalloc(s); }},
};

TEST(ProcessHeap, EveryFunctionGivesItsSizeAndAlignmentAndBlocksDoNotOverlap) {
  // The size kept is the usable size, not the requested one, because the pattern covers all of it.
  struct Held {
    void* block;
    std::size_t size;
    unsigned char seed;
  };
  std::vector<Held> held;
  // Nothing is released between rounds, so three blocks of each request are live together: 17
  // requests make 51 blocks, with the distinct seeds 0 to 50.
  for (int round = 0; round < 3; ++round) {
    for (const Request& r : kRequests) {
      void* block = r.obtain(r.size, r.align);
      ASSERT_NE(block, nullptr) << r.how << " " << r.size;
      EXPECT_TRUE(aligned_to(block, r.align)) << r.how << " " << r.size << " at " << block;
      const std::size_t usable = malloc_usable_size(block);
      EXPECT_GE(usable, r.size) << r.how << " " << r.size;
      // The usable bytes are the caller's too.
      const auto seed = static_cast<unsigned char>(held.size());
      // If malloc_usable_size promised too much, this write would run into whatever lies behind
      // the block.
      fill(block, usable, seed);
      held.push_back({block, usable, seed});
    }
  }
  // Checked only after the last fill: a later block that overlaps an earlier one has by then
  // overwritten its pattern.
  for (const Held& h : held) EXPECT_TRUE(holds(h.block, h.size, h.seed));
  for (const Held& h : held) free(h.block);
  EXPECT_EQ(malloc_usable_size(nullptr), 0u);
  free(nullptr);
}

TEST(ProcessHeap, PvallocRoundsTheSizeToPages) {
  // 5000 bytes reach into a second page of 4096, so at least 8192 must be usable.
  void* block = pvalloc(5000);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(malloc_usable_size(block), 8192u);
  free(block);
}

// A false in_place asks for nothing: the test accepts a block that moved and one that stayed.
struct Resize {
  std::size_t from;
  std::size_t to;
  bool in_place;  // where it must stay: inside its size class or its mapping
};

// 40000 bytes take ten pages, 40960 bytes, so growing to exactly that keeps the mapping. Going
// from 40000 to 16000, or from 16000 to 40000, crosses the small-block limit of 16384 and may
// move.
const Resize kResizes[] = {
    {24, 30, true},
    {100, 16, false},
    {100, 5000, false},
    {5000, 100, false},
    {16000, 40000, false},
    {40000, 40960, true},
    {40000, 30000, true},
    {40000, 16000, false},
    {1 << 20, 64 << 20, false},
    {64 << 20, 1 << 20, true},
};

TEST(ProcessHeap, ReallocKeepsTheBytesAndGrowsInPlaceWhereItFits) {
  for (const Resize& r : kResizes) {
    void* block = malloc(r.from);
    ASSERT_NE(block, nullptr);
    fill(block, r.from, 3);
    void* resized = realloc(block, r.to);
    ASSERT_NE(resized, nullptr) << r.from << " to " << r.to;
    if (r.in_place) EXPECT_EQ(resized, block) << r.from << " to " << r.to;
    EXPECT_TRUE(aligned_to(resized, 16));
    EXPECT_GE(malloc_usable_size(resized), r.to);
    // Only the smaller of the two sizes is sure to survive: 100 to 16 checks 16 bytes, 24 to 30
    // checks 24.
    EXPECT_TRUE(holds(resized, r.from < r.to ? r.from : r.to, 3)) << r.from << " to " << r.to;
    // Writes the whole new size, so the grown part is shown to be usable before the block is
    // released.
    fill(resized, r.to, 5);
    free(resized);
  }
  // realloc of nothing allocates; to nothing releases.
  void* block = realloc(nullptr, 64);
  ASSERT_NE(block, nullptr);
  // The null here means released, not refused, so the block must not be freed again.
  EXPECT_EQ(realloc(block, 0), nullptr);
}

TEST(ProcessHeap, CallocZeroesReusedBlocksAndRefusesAnOverflowingCount) {
  // The first two sizes are small blocks and the last is a large one. Each is a multiple of 8, so
  // calloc(size / 8, 8) asks for exactly the size just dirtied and released, which invites the
  // allocator to hand the same memory back.
  for (std::size_t size : {std::size_t{48}, std::size_t{4000}, std::size_t{200000}}) {
    void* dirty = malloc(size);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xab, size);
    free(dirty);
    auto* zeroed = static_cast<unsigned char*>(calloc(size / 8, 8));
    ASSERT_NE(zeroed, nullptr);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(zeroed[i], 0) << size << " at " << i;
    free(zeroed);
  }
  // Successful calls do not clear errno, so it is zeroed first; otherwise an older ENOMEM could
  // satisfy the check.
  errno = 0;
  // The product is 2^65 - 4, which 64 bits cannot hold.
  EXPECT_EQ(calloc(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  void* empty = calloc(0, 8);
  EXPECT_NE(empty, nullptr);
  free(empty);
}

TEST(ProcessHeap, RequestsItCannotMeetAreRefusedWithTheirErrors) {
  errno = 0;
  // So near the top of the range that adding a header or rounding up could wrap to a small size.
  // The next request, 2^50 bytes, cannot wrap and has to be refused for being too large.
  EXPECT_EQ(g_malloc(SIZE_MAX - 100), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  errno = 0;
  EXPECT_EQ(g_malloc(std::size_t{1} << 50), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  errno = 0;
  // 96 is a multiple of 48, so the alignment alone is at fault.
  EXPECT_EQ(aligned_alloc(g_not_a_power_of_two, 96), nullptr);
  EXPECT_EQ(errno, EINVAL);
  // Pointing out at itself gives it a known value that is not null, which shows below that a
  // failed posix_memalign leaves it untouched.
  void* out = &out;
  // 24 is a multiple of the pointer size but no power of two; 4, in the next call, is a power of
  // two but smaller than a pointer.
  EXPECT_EQ(posix_memalign(&out, 24, 48), EINVAL);
  EXPECT_EQ(posix_memalign(&out, 4, 48), EINVAL);
  EXPECT_EQ(out, static_cast<void*>(&out));
  void* block = malloc(64);
  // A refused realloc leaves the old block live, so it is still the test's to free.
  EXPECT_EQ(realloc(block, SIZE_MAX - 100), nullptr);
  free(block);
}

// The entry points' counts and injected refusals are theirs alone.
TEST(ProcessHeap, TheEntryPointsCountsAndRefusalsLeaveItOut) {
  const vumo_host::AllocatorCounts before = vumo_host::allocator_counts();
  std::vector<void*> blocks;
  // Sizes 8, 24, 72 and so on up to 52488: nine blocks, the last two beyond the small limit.
  for (std::size_t size = 8; size < 100000; size *= 3) blocks.push_back(malloc(size));
  // The order matters: the malloc comes between arming the refusal and the vumo_alloc that must
  // receive it. Had malloc used it up, vumo_alloc would succeed and its check would fail.
  vumo_host::refuse_next_allocations(1);
  void* refused_not = malloc(32);
  EXPECT_NE(refused_not, nullptr);
  EXPECT_EQ(vumo_alloc(32, 8), nullptr);
  // Taken while the malloc blocks are still live, so a count that included them would differ from
  // the one before.
  const vumo_host::AllocatorCounts during = vumo_host::allocator_counts();
  EXPECT_EQ(during.live_blocks, before.live_blocks);
  EXPECT_EQ(during.live_bytes, before.live_bytes);
  EXPECT_EQ(during.refusals, before.refusals + 1);
  free(refused_not);
  for (void* block : blocks) free(block);
}

char g_not_a_block[64];

// One bad call, run in a child of its own, and the text by which the stop line must tell this
// mistake from the others.
struct BadHandBack {
  const char* name;
  void (*hand_back)();
  const char* names;
};

// The two double frees are reported differently: the 48-byte block is still known as released,
// while the 100000-byte one is no longer known at all once it is freed.
const BadHandBack kBadHandBacks[] = {
    {"free of no block", [] { free(g_not_a_block + 16); },
     "(to free) is not a block of the host's allocator"},
    {"free of a block's middle",
     [] {
       char* block = static_cast<char*>(g_malloc(64));
       free(block + 16);
     },
     "(to free) is not the start of a block of the host's allocator"},
    {"free twice",
     [] {
       void* block = g_malloc(48);
       free(block);
       free(block);
     },
     "(to free) is not a live block: it was released already"},
    {"free of a large block twice",
     [] {
       void* block = g_malloc(100000);
       free(block);
       free(block);
     },
     "(to free) is not a block of the host's allocator"},
    {"free of an entry point's block", [] { free(vumo_alloc(64, 8)); },
     "(to free) is a block of the entry points (vumo_alloc), not of the process's own heap"},
    {"free of an entry point's large block", [] { free(vumo_alloc(100000, 8)); },
     "(to free) is a block of the entry points (vumo_alloc), not of the process's own heap"},
    {"vumo_dealloc of a malloc block", [] { vumo_dealloc(g_malloc(64), 64, 16); },
     "(64 bytes, alignment 16, to vumo_dealloc) is a block of the process's own heap (malloc)"},
    {"vumo_realloc of a large malloc block",
     [] { vumo_realloc(g_malloc(100000), 100000, 16, 200000); },
     "to vumo_realloc) is a block of the process's own heap (malloc)"},
    {"realloc of a released block",
     [] {
       void* block = g_malloc(24);
       free(block);
       std::printf("%p\n", realloc(block, 4000));
     },
     "(to realloc) is not a live block: it was released already"},
    {"the usable size of no block", [] { std::printf("%zu\n", malloc_usable_size(g_not_a_block)); },
     "(to malloc_usable_size) is not a block of the host's allocator"},
    // The large blocks' table marks its removed entries with address 1.
    {"vumo_dealloc of the table's mark of a removed block",
     [] {
       // Leaves a removed entry in the table. The next call hands back the mark itself with the
       // same size and alignment, so a lookup comparing addresses alone would find that entry and
       // take it for a block.
       vumo_dealloc(vumo_alloc(100000, 8), 100000, 8);
       vumo_dealloc(reinterpret_cast<void*>(1), 100000, 8);
     },
     "is not a block of the host's allocator"},
};

TEST(ProcessHeap, EveryBadHandBackIsStoppedAndNamed) {
  for (const BadHandBack& c : kBadHandBacks) {
    // The stop ends the process, so each case needs its own child; a hand_back that merely
    // returned would not give the expected status.
    const ChildEnd end = run_in_child(c.hand_back);
    EXPECT_TRUE(end.exited) << c.name;
    EXPECT_EQ(end.status, VUMO_HOST_ALLOCATOR_STOPPED_STATUS) << c.name << ": " << end.err;
    EXPECT_NE(end.err.find(VUMO_HOST_ALLOCATOR_STOPPED_PREFIX "0x"), std::string::npos)
        << c.name << ": " << end.err;
    EXPECT_NE(end.err.find(c.names), std::string::npos) << c.name << ": " << end.err;
    EXPECT_NE(end.err.find(": the call was stopped\n"), std::string::npos) << c.name;
  }
}

// The thread's cache of released blocks lies in memory a plug-in can write:
// malloc checks each block it takes from it against the sealed
// bookkeeping, and a forged one ends the process.
void forge_the_cache_with(void* forged) {
  // Puts a released 40-byte block on top of the cache, overwrites that entry, and asks for 40
  // bytes again so that malloc meets the forged one. The assertions in between confirm that the
  // top entry, at count - 1, is the block just freed; if not, the function returns early and the
  // parent misses the stop status.
  void* released = g_malloc(40);
  free(released);
  const vumo_host::detail::ThreadCacheOfClass cache = vumo_host::detail::thread_cache_of_class(40);
  ASSERT_GT(*cache.count, 0u);
  ASSERT_EQ(cache.blocks[*cache.count - 1], released);
  cache.blocks[*cache.count - 1] = forged;
  std::printf("%p\n", g_malloc(40));
}

TEST(ProcessHeap, AForgedCacheOfReleasedBlocksStopsTheProcess) {
  // Each forgery breaks a different condition: not a block, not a block's start, the wrong size,
  // the wrong owner. The forged blocks are live as well, never released.
  const struct {
    const char* name;
    void (*forge)();
  } forgeries[] = {
      {"an address of no block", [] { forge_the_cache_with(g_not_a_block + 16); }},
      {"a block's middle", [] { forge_the_cache_with(static_cast<char*>(g_malloc(48)) + 16); }},
      {"a block of another size", [] { forge_the_cache_with(g_malloc(200)); }},
      {"a block of the entry points", [] { forge_the_cache_with(vumo_alloc(48, 16)); }},
  };
  for (const auto& forgery : forgeries) {
    const ChildEnd end = run_in_child(forgery.forge);
    EXPECT_TRUE(end.exited) << forgery.name;
    EXPECT_EQ(end.status, VUMO_HOST_ALLOCATOR_STOPPED_STATUS) << forgery.name << ": " << end.err;
    EXPECT_NE(end.err.find("(to malloc) was in this thread's cache of released blocks, but is not "
                           "a released block of its size: the call was stopped"),
              std::string::npos)
        << forgery.name << ": " << end.err;
  }
}

// The C library's heap keeps its bookkeeping in the memory it takes from
// the system (its per-thread caches and free lists in its arenas): none is
// taken, on any thread, whatever the C and C++ runtimes allocate.
TEST(ProcessHeap, TheCLibrarysHeapIsNeverUsed) {
  // Allocates by routes that do not name malloc here: operator new, strdup, a thrown exception
  // with a 1000-character message, and a stdio stream.
  auto use_the_runtimes = [] {
    auto owned = std::make_unique<std::string>(1000, 'x');
    char* copy = strdup(owned->c_str());
    free(copy);
    try {
      throw std::runtime_error(*owned);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::strlen(e.what()), 1000u);
    }
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "%s\n", owned->c_str());
    std::fclose(file);
  };
  use_the_runtimes();
  // Run again on a second thread because the C library can give a thread an arena of its own; the
  // join makes sure its allocations are over before the figures are read.
  std::thread other(use_the_runtimes);
  other.join();
  // These figures describe the C library's own heap: bytes taken for arenas, then the number and
  // the bytes of its mapped blocks. Any allocation that slipped past the replacement functions
  // would leave one of them above zero.
  const struct mallinfo2 info = mallinfo2();
  EXPECT_EQ(info.arena, 0u);
  EXPECT_EQ(info.hblks, 0u);
  EXPECT_EQ(info.hblkhd, 0u);
}

// Threads allocate, resize and release each other's blocks at once. Each
// block starts with its pattern's length and seed.
struct Tagged {
  // The length of the pattern alone, without the 16 bytes of this header.
  uint64_t size;
  uint64_t seed;
};

// Needs sizeof(Tagged) + size bytes at block. Null is passed through, so a call can wrap malloc or
// realloc directly and leave the check for later.
void* tagged_block(void* block, std::size_t size, unsigned char seed) {
  if (block == nullptr) return nullptr;
  *static_cast<Tagged*>(block) = {size, seed};
  fill(static_cast<char*>(block) + sizeof(Tagged), size, seed);
  return block;
}

// Takes length and seed from the block itself, so a thread can check a block without knowing who
// made it. The block must not be null.
bool tag_holds(const void* block) {
  const Tagged tag = *static_cast<const Tagged*>(block);
  return holds(static_cast<const char*>(block) + sizeof(Tagged), tag.size,
               static_cast<unsigned char>(tag.seed));
}

TEST(ProcessHeap, ManyThreadsShareItAndKeepTheirBytes) {
  constexpr int kThreads = 8;
  // Fewer under the mprotect seal, whose every call takes one lock of the
  // process and two system calls.
  const int kRounds = std::getenv("VUMO_HOST_SEAL") != nullptr ? 400 : 3000;
  // 32 slots for 8 threads, all null at first; so few that threads often receive each other's
  // blocks.
  std::vector<std::atomic<void*>> handed(kThreads * 4);
  std::atomic<int> damaged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint64_t state = 0x9E3779B97F4A7C15ull * (t + 1);
      for (int round = 0; round < kRounds; ++round) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Usually 1 to 600 bytes; every 50th round up to 70000, which takes in large blocks too.
        // The size comes from the high bits because the low bits of such a generator repeat
        // quickly.
        std::size_t size = 1 + (state >> 40) % (round % 50 == 0 ? 70000 : 600);
        const auto seed = static_cast<unsigned char>(state >> 8);
        void* block = tagged_block(malloc(sizeof(Tagged) + size), size, seed);
        if (block != nullptr && round % 3 == 0) {
          // Grows by half, 600 to 900 for instance. The tag still holds the old length after
          // realloc, so tag_holds checks just the bytes that had to be kept; the block is then
          // tagged afresh for its new length.
          size += size / 2;
          block = realloc(block, sizeof(Tagged) + size);
          if (block != nullptr && !tag_holds(block)) damaged.fetch_add(1);
          block = tagged_block(block, size, seed);
        }
        if (block == nullptr) {
          // A refused allocation counts as damage too, as no request here is large enough to
          // excuse one.
          damaged.fetch_add(1);
          continue;
        }
        // Swap with a slot another thread may fill and check what was there.
        void* previous = handed[(state >> 20) % handed.size()].exchange(block);
        if (previous == nullptr) continue;
        if (!tag_holds(previous)) damaged.fetch_add(1);
        free(previous);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // With the threads joined, each slot holds at most one last block; free accepts the null of an
  // empty one.
  for (auto& slot : handed) {
    void* block = slot.exchange(nullptr);
    if (block != nullptr && !tag_holds(block)) damaged.fetch_add(1);
    free(block);
  }
  EXPECT_EQ(damaged.load(), 0);
}

// A child forked while other threads allocate finds the allocator whole and
// free to use (each child gives itself 20 seconds, and ends by SIGALRM if
// a lock it needs was held across the fork).
TEST(ProcessHeap, AForkWhileOtherThreadsAllocateLeavesTheChildAUsableHeap) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The slots belong to this thread alone, so the allocator is all that the threads contend for.
    threads.emplace_back([&, t] {
      std::vector<void*> blocks(64, nullptr);
      uint64_t state = t + 1;
      // Relaxed order is enough, since the flag guards no other data.
      while (!stop.load(std::memory_order_relaxed)) {
        state = state * 6364136223846793005ull + 1;
        void*& slot = blocks[(state >> 33) % blocks.size()];
        free(slot);
        // One round in 16 asks for up to 50000 bytes, the others for up to 2000, so small and
        // large blocks are both in motion when the fork comes.
        slot = malloc(1 + (state >> 45) % (state % 16 == 0 ? 50000 : 2000));
      }
      for (void* block : blocks) free(block);
    });
  }
  for (int fork_round = 0; fork_round < 20; ++fork_round) {
    // Only the forking thread exists in the child, so a lock held by one of the others at that
    // moment would never be released there.
    const ChildEnd end = run_in_child([] {
      alarm(20);
      std::vector<void*> blocks;
      // Sizes 1, 3, 7 and so on up to 131071, 17 blocks on both sides of the small limit; the
      // entry points are tried after them.
      for (std::size_t size = 1; size < 200000; size = size * 2 + 1) blocks.push_back(malloc(size));
      for (void* block : blocks) free(block);
      void* counted = vumo_alloc(64, 8);
      vumo_dealloc(counted, 64, 8);
    });
    EXPECT_TRUE(end.exited && end.status == 0)
        << "fork " << fork_round << ": " << end.status << " " << end.err;
  }
  // Has to come before the joins, which would otherwise wait forever.
  stop = true;
  for (std::thread& thread : threads) thread.join();
}

// The same tests with the mprotect seal, which a machine without protection
// keys gets: the test program again, told to use it.
TEST(ProcessHeap, TheMprotectSealPassesTheSameTests) {
  // The filter below matches this test as well, so without this check each run would start
  // another.
  if (std::getenv("VUMO_HOST_SEAL") != nullptr) GTEST_SKIP() << "already the forced run";
  // The program started next inherits the variable. It is removed afterwards so that later tests
  // in this process do not see it.
  setenv("VUMO_HOST_SEAL", "protect", 1);
  const ChildEnd end =
      vumo_testing::run_program({"/proc/self/exe", "--gtest_filter=ProcessHeap.*"});
  unsetenv("VUMO_HOST_SEAL");
  EXPECT_EQ(end.exit_code(), 0) << end.out << end.err;
  // The exit status alone could not show that the tests ran, so the summary line is looked for as
  // well.
  EXPECT_NE(end.out.find("[  PASSED  ]"), std::string::npos) << end.out;
  EXPECT_EQ(end.out.find("FAILED"), std::string::npos) << end.out;
}

}  // namespace
