// The host's allocation entry points: what a refused block leads to.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/child_process.h"
#include "tests/support/leak_check.h"
#include "vumo/allocator.h"
#include "vumo/containers.h"
#include "vumo/plugin.h"
#include "vumo_host/allocator.h"

namespace {

using vumo_testing::ChildEnd;
using vumo_testing::run_in_child;

[[noreturn]] void exit_with_request(uint64_t size, uint64_t align) {
  std::fprintf(stderr, "handler: %llu bytes, alignment %llu\n",
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(align));
  std::_Exit(2);
}

void returns_anyway(uint64_t, uint64_t) {}

// A container that cannot go on without its block calls vumo_alloc_error.
void grow_a_vector_with_its_block_refused() {
  vumo_host::refuse_next_allocations(1);
  vumo::Vector<uint64_t> values;
  values.resize(1000);
}

TEST(AllocationFailure, ByDefaultNamesTheRequestAndAborts) {
  const ChildEnd end = run_in_child(grow_a_vector_with_its_block_refused);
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
