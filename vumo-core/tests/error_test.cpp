#include "vumo/error.h"

#include <gtest/gtest.h>

#include "vumo_host/allocator.h"

namespace {

TEST(ErrorValue, CarriesItsMessageAndReleasesEverything) {
  const int64_t before = vumo_host::allocator_counts().live_blocks;
  {
    vumo::ErrorPtr error = vumo::make_error("This algorithm is no longer compatible.");
    ASSERT_TRUE(error);
    EXPECT_EQ(error.message(), "This algorithm is no longer compatible.");
    // A host reads it through the operations table alone.
    EXPECT_EQ(vumo::error_message(error.get()), "This algorithm is no longer compatible.");
    EXPECT_GT(vumo_host::allocator_counts().live_blocks, before);
  }
  EXPECT_EQ(vumo_host::allocator_counts().live_blocks, before);
}

TEST(ErrorValue, ReleasedOnceAfterHandOver) {
  const int64_t before = vumo_host::allocator_counts().live_blocks;
  vumo::ErrorPtr error = vumo::make_error("x");
  vumo_error* raw = error.release();
  EXPECT_FALSE(error);
  raw->operations->release(raw);
  EXPECT_EQ(vumo_host::allocator_counts().live_blocks, before);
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
  const auto before = vumo_host::allocator_counts();
  vumo::Allocator<uint64_t> alloc;
  uint64_t* p = alloc.allocate(0);
  EXPECT_NE(p, nullptr);
  alloc.deallocate(p, 0);
  vumo::Vector<uint64_t> empty;
  empty.reserve(0);
  const auto after = vumo_host::allocator_counts();
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.refusals, before.refusals);
}

TEST(Allocator, OverflowingCountIsAFailure) {
  vumo::Allocator<uint64_t> alloc;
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
