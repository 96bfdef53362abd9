/*
 * Exercises the error handle, Result, the allocator's edge cases and decimal output. The ownership
 * tests take a LiveBlocks counter first, let the error go either by scope or through its
 * operations table, and then compare what is still held.
 */
#include "vumo/error.h"

#include <gtest/gtest.h>

#include "tests/support/leak_check.h"
#include "vumo_host/allocator.h"

namespace {

TEST(ErrorValue, CarriesItsMessageAndReleasesEverything) {
  const vumo_testing::LiveBlocks live;
  {
    vumo::ErrorPtr error = vumo::make_error("This algorithm is no longer compatible.");
    ASSERT_TRUE(error);
    EXPECT_EQ(error.message(), "This algorithm is no longer compatible.");
    // A host reads it through the operations table alone.
    EXPECT_EQ(vumo::error_message(error.get()), "This algorithm is no longer compatible.");
    // Shows that the counter does see the error's storage; without this the check after the scope
    // could pass by counting nothing.
    EXPECT_GT(live.blocks_since(), 0);
  }
  EXPECT_EQ(live.still_held(), "");
}

TEST(ErrorValue, ReleasedOnceAfterHandOver) {
  const vumo_testing::LiveBlocks live;
  vumo::ErrorPtr error = vumo::make_error("x");
  // From here the raw pointer is the sole owner, so the release call below must run exactly once.
  vumo_error* raw = error.release();
  EXPECT_FALSE(error);
  raw->operations->release(raw);
  EXPECT_EQ(live.still_held(), "");
}

TEST(Result, HoldsValueOrError) {
  vumo::Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 7);
  vumo::Result<int> bad = vumo::make_error("no");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "no");
  EXPECT_THROW((void)bad.value(), vumo::Failure);
}

TEST(Allocator, ZeroSizeRequestsNeverReachTheHost) {
  const vumo_testing::LiveBlocks live;
  const uint64_t refusals_before = vumo_host::allocator_counts().refusals;
  vumo::Allocator<uint64_t> alloc;
  uint64_t* p = alloc.allocate(0);
  EXPECT_NE(p, nullptr);
  alloc.deallocate(p, 0);
  vumo::Vector<uint64_t> empty;
  empty.reserve(0);
  EXPECT_EQ(live.still_held(), "");
  EXPECT_EQ(vumo_host::allocator_counts().refusals, refusals_before);
}

TEST(Allocator, OverflowingCountIsAFailure) {
  vumo::Allocator<uint64_t> alloc;
  // With a 64-bit size_t the count is 2^62 - 1, and at 8 bytes each the request is 2^65 - 8 bytes,
  // which size_t cannot hold.
  EXPECT_THROW((void)alloc.allocate(~std::size_t{0} / 4), vumo::Failure);
}

TEST(Decimal, WritesPlainDigits) {
  vumo::String out;
  vumo::append_decimal(out, 18446744073709551615ULL);
  out += ' ';
  vumo::append_decimal(out, -12LL);
  out += ' ';
  vumo::append_decimal(out, 0ULL);
  EXPECT_EQ(std::string_view(out), "18446744073709551615 -12 0");
}

}  // namespace
