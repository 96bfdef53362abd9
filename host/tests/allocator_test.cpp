// The host's allocation entry points: what a refused block leads to.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/leak_check.h"
#include "tests/support/sanitizers.h"
#include "vumo/allocator.h"
#include "vumo/containers.h"
#include "vumo/plugin.h"
#include "vumo_host/allocator.h"

namespace {

using vumo_testing::ChildEnd;
using vumo_testing::run_in_child;

// Ends the child with a status of its own, so that a test can tell this handler's end from the
// default's abort. _Exit skips exit handlers and stream flushing, but stderr is unbuffered, so the
// line is out by then.
[[noreturn]] void exit_with_request(uint64_t size, uint64_t align) {
  std::fprintf(stderr, "handler: %llu bytes, alignment %llu\n",
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(align));
  std::_Exit(2);
}

void returns_anyway(uint64_t, uint64_t) {}

// A container that cannot go on without its block calls vumo_alloc_error.
void grow_a_vector_with_its_block_refused() {
  // Arms one refusal, which the resize below uses up: 1000 elements of 8 bytes ask for 8000 bytes
  // at alignment 8, the numbers the tests look for.
  vumo_host::refuse_next_allocations(1);
  vumo::Vector<uint64_t> values;
  values.resize(1000);
}

TEST(AllocationFailure, ByDefaultNamesTheRequestAndAborts) {
  const ChildEnd end = run_in_child(grow_a_vector_with_its_block_refused);
  // A child that did not exit was ended by a signal, and status then holds the signal's number.
  EXPECT_FALSE(end.exited);
  EXPECT_EQ(end.status, SIGABRT);
  EXPECT_NE(end.err.find("vumo host: allocation of 8000 bytes (alignment 8) refused"),
            std::string::npos)
      << end.err;
}

TEST(AllocationFailure, AnInstalledHandlerDecidesHowTheProcessEnds) {
  const ChildEnd end = run_in_child([] {
    vumo_host::set_allocation_failure_handler(&exit_with_request);
    grow_a_vector_with_its_block_refused();
  });
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 2);
  EXPECT_EQ(end.err, "handler: 8000 bytes, alignment 8\n");
}

TEST(AllocationFailure, AHandlerThatReturnsStillEndsTheProcess) {
  const ChildEnd end = run_in_child([] {
    vumo_host::set_allocation_failure_handler(&returns_anyway);
    grow_a_vector_with_its_block_refused();
  });
  EXPECT_FALSE(end.exited);
  EXPECT_EQ(end.status, SIGABRT);
}

TEST(AllocationFailure, NullRestoresTheDefault) {
  const ChildEnd end = run_in_child([] {
    vumo_host::set_allocation_failure_handler(&exit_with_request);
    vumo_host::set_allocation_failure_handler(nullptr);
    grow_a_vector_with_its_block_refused();
  });
  EXPECT_FALSE(end.exited);
  EXPECT_EQ(end.status, SIGABRT);
}

// The two armed refusals go to vumo_alloc and vumo_alloc_zeroed, one each, and the third request
// gets its block. Refusals are compared as a difference because earlier requests in this process
// may have raised the count.
TEST(AllocationFailure, RefusalsAreCountedAndHoldNoBlock) {
  const vumo_testing::LiveBlocks live;
  const uint64_t refusals_before = vumo_host::allocator_counts().refusals;
  vumo_host::refuse_next_allocations(2);
  EXPECT_EQ(vumo_alloc(64, 8), nullptr);
  EXPECT_EQ(vumo_alloc_zeroed(64, 8), nullptr);
  void* block = vumo_alloc(64, 8);
  ASSERT_NE(block, nullptr);
  vumo_dealloc(block, 64, 8);
  EXPECT_EQ(vumo_host::allocator_counts().refusals - refusals_before, 2u);
  EXPECT_EQ(live.still_held(), "");
}

}  // namespace

// ---- The allocator's blocks and its sealed bookkeeping ----

namespace {

bool aligned(const void* block, uint64_t align) {
  return reinterpret_cast<uintptr_t>(block) % align == 0;
}

struct SizeCase {
  uint64_t size;
  uint64_t align;
};

// Small classes, their edges, alignments above 16 and large blocks.
const SizeCase kSizes[] = {{1, 1},     {8, 8},      {16, 16},       {17, 8},           {24, 32},
                           {100, 64},  {129, 8},    {1000, 256},    {4096, 4096},      {16384, 8},
                           {16385, 8}, {40000, 16}, {100000, 8192}, {1 << 20, 1 << 16}};

// Three rounds of 14 cases give 42 blocks, all live at once and each filled with its index, 0 to
// 41, so no two share a mark. Filling a block that overlaps an earlier one would change the
// earlier one's bytes.
TEST(HostAllocator, BlocksHaveTheirSizeAndAlignmentAndDoNotOverlap) {
  const vumo_testing::LiveBlocks live;
  std::vector<std::pair<unsigned char*, SizeCase>> blocks;
  for (int round = 0; round < 3; ++round) {
    for (const SizeCase& c : kSizes) {
      auto* block = static_cast<unsigned char*>(vumo_alloc(c.size, c.align));
      ASSERT_NE(block, nullptr) << c.size;
      EXPECT_TRUE(aligned(block, c.align)) << c.size << " at alignment " << c.align;
      std::memset(block, static_cast<int>(blocks.size() & 0xff), c.size);
      blocks.push_back({block, c});
    }
  }
  // Blocks are checked and released in turn, so a release that wrote into a block still live would
  // show at that block's check.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& [block, c] = blocks[i];
    for (uint64_t at = 0; at < c.size; ++at)
      ASSERT_EQ(block[at], static_cast<unsigned char>(i & 0xff)) << "block " << i << " byte " << at;
    vumo_dealloc(block, c.size, c.align);
  }
  EXPECT_EQ(live.still_held(), "");
}

TEST(HostAllocator, ZeroedBlocksAreZeroAfterReuse) {
  for (const SizeCase& c : kSizes) {
    auto* dirty = static_cast<unsigned char*>(vumo_alloc(c.size, c.align));
    ASSERT_NE(dirty, nullptr);
    // Nonzero bytes go in first, so that if the next request gets the same memory, a missing clear
    // shows.
    std::memset(dirty, 0xab, c.size);
    vumo_dealloc(dirty, c.size, c.align);
    auto* zeroed = static_cast<unsigned char*>(vumo_alloc_zeroed(c.size, c.align));
    ASSERT_NE(zeroed, nullptr);
    for (uint64_t at = 0; at < c.size; ++at) ASSERT_EQ(zeroed[at], 0) << c.size << " byte " << at;
    vumo_dealloc(zeroed, c.size, c.align);
  }
}

// Walks one block from 8 bytes through the sizes down to 3, passing its current size as the old
// one each time. The byte at each offset is that offset modulo 256, so what survived can be
// checked without a copy: from 70000 to 300, the first 300 bytes must be intact.
TEST(HostAllocator, ResizeKeepsTheBytesAndTheCounts) {
  const vumo_testing::LiveBlocks live;
  // Within a class, across classes, small to large and back.
  const uint64_t sizes[] = {10, 12, 200, 5000, 70000, 300, 3};
  uint64_t size = 8;
  auto* block = static_cast<unsigned char*>(vumo_alloc(size, 8));
  ASSERT_NE(block, nullptr);
  for (uint64_t at = 0; at < size; ++at) block[at] = static_cast<unsigned char>(at);
  for (const uint64_t next : sizes) {
    block = static_cast<unsigned char*>(vumo_realloc(block, size, 8, next));
    ASSERT_NE(block, nullptr) << next;
    EXPECT_TRUE(aligned(block, 8));
    const uint64_t kept = size < next ? size : next;
    for (uint64_t at = 0; at < kept; ++at)
      ASSERT_EQ(block[at], static_cast<unsigned char>(at)) << next << " byte " << at;
    for (uint64_t at = kept; at < next; ++at) block[at] = static_cast<unsigned char>(at);
    // The count must equal the size asked for, 10 after the first step, with neither the old 8
    // added nor any rounding up.
    EXPECT_EQ(live.bytes_since(), static_cast<int64_t>(next));
    size = next;
  }
  vumo_dealloc(block, size, 8);
  EXPECT_EQ(live.still_held(), "");
}

// Each bad hand-back ends the process with the allocator's status and a
// line that names what was wrong.
struct BadReleaseCase {
  const char* name;
  void (*hand_back)();
  const char* names;  // part of the stop line
};

// Static storage, so lambdas without captures can reach it, and aligned to 8, so alignment gives
// no other reason to refuse it.
uint64_t g_not_a_block[4];

const BadReleaseCase kBadReleases[] = {
    {"an address of no block", [] { vumo_dealloc(g_not_a_block, 16, 8); },
     "(16 bytes, alignment 8, to vumo_dealloc) is not a block of the host's allocator"},
    {"the middle of a block",
     [] {
       char* block = static_cast<char*>(vumo_alloc(64, 8));
       // Offset 16 lies inside the block and keeps alignment 8, so what is wrong is that no block
       // starts there.
       vumo_dealloc(block + 16, 16, 8);
     },
     "is not the start of a block of the host's allocator"},
    {"a block released twice",
     [] {
       void* block = vumo_alloc(48, 8);
       vumo_dealloc(block, 48, 8);
       vumo_dealloc(block, 48, 8);
     },
     "(48 bytes, alignment 8, to vumo_dealloc) is not a live block: it was released already"},
    {"another size", [] { vumo_dealloc(vumo_alloc(64, 8), 32, 8); },
     "(32 bytes, alignment 8, to vumo_dealloc) does not match the live block there (64 bytes, "
     "alignment 8)"},
    {"another alignment", [] { vumo_dealloc(vumo_alloc(64, 8), 64, 16); },
     "does not match the live block there (64 bytes, alignment 8)"},
    {"a large block at another size", [] { vumo_dealloc(vumo_alloc(100000, 8), 100001, 8); },
     "does not match the live block there (100000 bytes, alignment 8)"},
    {"a large block released twice",
     [] {
       void* block = vumo_alloc(100000, 8);
       vumo_dealloc(block, 100000, 8);
       // The line expected here differs from the 48-byte case: after its first release a large
       // block's address counts as no block at all, not as a released one.
       vumo_dealloc(block, 100000, 8);
     },
     "is not a block of the host's allocator"},
    {"a resize of an address of no block", [] { vumo_realloc(g_not_a_block + 2, 16, 8, 64); },
     "(16 bytes, alignment 8, to vumo_realloc) is not a block of the host's allocator"},
    {"a resize of a released block",
     [] {
       void* block = vumo_alloc(24, 8);
       vumo_dealloc(block, 24, 8);
       vumo_realloc(block, 24, 8, 4000);
     },
     "to vumo_realloc) is not a live block: it was released already"},
};

TEST(HostAllocator, EveryBadHandBackIsStoppedAndNamed) {
  for (const BadReleaseCase& c : kBadReleases) {
    const ChildEnd end = run_in_child(c.hand_back);
    EXPECT_TRUE(end.exited) << c.name;
    EXPECT_EQ(end.status, VUMO_HOST_ALLOCATOR_STOPPED_STATUS) << c.name;
    EXPECT_NE(end.err.find(VUMO_HOST_ALLOCATOR_STOPPED_PREFIX "0x"), std::string::npos)
        << c.name << ": " << end.err;
    EXPECT_NE(end.err.find(c.names), std::string::npos) << c.name << ": " << end.err;
    EXPECT_NE(end.err.find(": the call was stopped\n"), std::string::npos) << c.name;
  }
}

// Whether this machine hands out protection keys at all.
bool keys_available() {
  // Fails where the processor or the kernel lacks keys, or when none is left. The key is freed
  // again because a process has only a few.
  const int key = pkey_alloc(0, 0);
  if (key < 0) return false;
  pkey_free(key);
  return true;
}

TEST(HostAllocator, SealsWithKeysWhereTheMachineHasThemUnlessToldOtherwise) {
  const char* forced = std::getenv("VUMO_HOST_SEAL");
  // VUMO_HOST_SEAL=keys on a machine without keys still expects mprotect, because asking for keys
  // does not rule out the fallback.
  const bool protect = (forced != nullptr && std::string(forced) == "protect") || !keys_available();
  EXPECT_EQ(std::string(vumo_host::allocator_seal()), protect ? "mprotect" : "protection keys");
}

// The bookkeeping (here: the counts) cannot be written from outside the
// allocator: the write faults.
TEST(HostAllocator, ItsBookkeepingCannotBeWrittenFromOutside) {
  void* block = vumo_alloc(32, 8);
  const auto counts = vumo_host::detail::allocator_counts_block();
  // The write runs in a child, so the fault ends that process and this one can go on to release
  // its block. The const_cast lets the store compile and volatile keeps it from being optimized
  // away, which leaves the page's protection to stop it.
  const ChildEnd end = run_in_child(
      [&] { *static_cast<volatile int64_t*>(const_cast<void*>(counts.address)) = 12345; });
  if (vumo_testing::kSanitized) {
    // The sanitizer's handler reports the fault and exits.
    EXPECT_NE(end.exit_code(), 0);
    EXPECT_NE(end.err.find("SEGV"), std::string::npos) << end.err;
  } else {
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.status, SIGSEGV);
  }
  vumo_dealloc(block, 32, 8);
}

// The same tests with the mprotect seal, which a machine without protection
// keys gets: the test program again, told to use it.
TEST(HostAllocator, TheMprotectSealPassesTheSameTests) {
  // The filter below selects this test as well. In the second run the variable is set, so it skips
  // here and does not start a third.
  if (std::getenv("VUMO_HOST_SEAL") != nullptr) GTEST_SKIP() << "already the forced run";
  // The seal is decided once as a process starts, so the variable takes effect only in the new
  // process.
  setenv("VUMO_HOST_SEAL", "protect", 1);
  const ChildEnd end = vumo_testing::run_program(
      {"/proc/self/exe", "--gtest_filter=HostAllocator.*:AllocationFailure.*"});
  // Left set, it would make a later seal test in this process expect mprotect where keys are in
  // use.
  unsetenv("VUMO_HOST_SEAL");
  EXPECT_EQ(end.exit_code(), 0) << end.out << end.err;
  EXPECT_NE(end.out.find("[  PASSED  ]"), std::string::npos) << end.out;
  EXPECT_EQ(end.out.find("FAILED"), std::string::npos) << end.out;
}

}  // namespace
