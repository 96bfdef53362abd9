/*
 * Checks that a vumo::Result holds exactly one alternative through construction, move, copy and
 * destruction, and that asking for the absent one throws vumo::Failure. Tracked objects of both
 * tags share a Census, raising their tag's counter in every constructor and lowering it in the
 * destructor, so a leak or a double destruction leaves a nonzero count once the scope ends. Real
 * errors are checked through the host allocator's count of live blocks instead.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "vumo/error.h"
#include "vumo_host/allocator.h"

namespace {

// Counts the live objects of each tag and the moves, so that a test sees
// which alternative a result builds, moves and destroys.
struct Census {
  int live_values = 0;
  int live_errors = 0;
};

template <bool IsError>
struct Tracked {
  explicit Tracked(Census& census, std::string text) : census(&census), text(std::move(text)) {
    ++count();
  }
  // The source stays counted until its own destructor runs, so a move adds one live object.
  Tracked(Tracked&& other) noexcept : census(other.census), text(std::move(other.text)) {
    ++count();
  }
  Tracked(const Tracked& other) : census(other.census), text(other.text) { ++count(); }
  ~Tracked() { --count(); }
  int& count() { return IsError ? census->live_errors : census->live_values; }

  // Not owned. The destructor writes through it, so the Census has to be declared before, and
  // outlive, the objects that use it.
  Census* census;
  std::string text;
};

using TrackedResult = vumo::Result<Tracked<false>, Tracked<true>>;

TEST(Result, HoldsAndDestroysExactlyOneAlternative) {
  struct Case {
    bool ok;
    const char* text;
  };
  for (const Case c : {Case{true, "value"}, Case{false, "error"}}) {
    Census census;
    {
      std::optional<TrackedResult> result;
      if (c.ok) {
        // The temporary dies at the end of this statement, so the checks below count just the
        // object inside the result.
        result.emplace(Tracked<false>(census, c.text));
      } else {
        result.emplace(Tracked<true>(census, c.text));
      }
      EXPECT_EQ(result->ok(), c.ok);
      EXPECT_EQ(census.live_values, c.ok ? 1 : 0) << c.text;
      EXPECT_EQ(census.live_errors, c.ok ? 0 : 1) << c.text;
      EXPECT_EQ(c.ok ? result->value().text : result->error().text, c.text);

      // A move leaves both results holding the same alternative.
      TrackedResult moved(std::move(*result));
      EXPECT_EQ(moved.ok(), c.ok);
      EXPECT_EQ(c.ok ? moved.value().text : moved.error().text, c.text);
      EXPECT_EQ(census.live_values + census.live_errors, 2) << c.text;

      // So does a copy, when both alternatives can be copied.
      const TrackedResult copied(moved);
      EXPECT_EQ(copied.ok(), c.ok);
      EXPECT_EQ(c.ok ? copied.value().text : copied.error().text, c.text);
      EXPECT_EQ(census.live_values + census.live_errors, 3) << c.text;
    }
    EXPECT_EQ(census.live_values, 0) << c.text;
    EXPECT_EQ(census.live_errors, 0) << c.text;
  }
}

TEST(Result, AskingForTheOtherAlternativeIsAFailure) {
  Census census;
  TrackedResult good = Tracked<false>(census, "v");
  TrackedResult bad = Tracked<true>(census, "e");
  EXPECT_THROW((void)good.error(), vumo::Failure);
  EXPECT_THROW((void)bad.value(), vumo::Failure);
  EXPECT_THROW((void)std::move(bad).value(), vumo::Failure);
}

TEST(Result, ReleasesAnErrorValueOnceWhetherMovedOrNot) {
  // A baseline, so that blocks already live before this test don't affect the comparisons.
  const int64_t before = vumo_host::allocator_counts().live_blocks;
  {
    vumo::Result<int> held = vumo::make_error("held");
    vumo::Result<int> moved = vumo::make_error("moved");
    vumo::Result<int> target(std::move(moved));
    EXPECT_EQ(target.error().message(), "moved");
    vumo::ErrorPtr taken = std::move(held).error();
    EXPECT_EQ(taken.message(), "held");
    // One block each for the errors now in taken and target: the moves handed them over without
    // adding any.
    EXPECT_EQ(vumo_host::allocator_counts().live_blocks - before, 2);
  }
  EXPECT_EQ(vumo_host::allocator_counts().live_blocks, before);
}

}  // namespace
