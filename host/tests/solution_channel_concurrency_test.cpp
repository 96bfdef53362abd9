// Several host threads calling the saver at once: every saved solution is
// counted and scored, and the best survives, whichever thread saved it.
// Also run under ThreadSanitizer (label "concurrency").
#include <gtest/gtest.h>

#include "host/tests/solution_fixture.h"
#include "tests/support/challenges.h"
#include "tests/support/loaded_plugin.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"
#include "vumo_host/solution_scorer.h"

namespace {

using namespace vumo_host_testing;

TEST(SolutionChannelConcurrency, EverySaveOfEveryThreadIsScored) {
  const auto challenge = small_challenge();
  const vumo_host::Plugin plugin = vumo_testing::load_plugin("vumo_test_saver_plugin");
  vumo_host::SolutionScorer scorer(challenge);
  vumo_host::RunOptions options;
  options.threads = 8;
  options.calls_per_thread = 25;
  options.fuel = int64_t{1} << 50;
  options.hyperparameters.text = saver_text("return");
  options.solutions = &scorer;
  const vumo_host::RunReport report =
      vumo_host::run(plugin, vumo_testing::challenge_handle(challenge), options);
  ASSERT_TRUE(report.ok) << report.message.value_or("");
  constexpr uint64_t kCalls = 8 * 25;
  EXPECT_EQ(report.callback_calls, kCalls * kSavedCount);
  const vumo_host::ScoredSolutions scored = scorer.result();
  EXPECT_EQ(scored.saved, kCalls * kSavedCount);
  EXPECT_EQ(scored.invalid, kCalls * kInvalidCount);
  ASSERT_TRUE(scored.best.has_value());
  // Two selections are worth 50; one thread's second may come before
  // another's first, so either may be the first scored.
  EXPECT_EQ(scored.best->total_value, kBestValue);
  EXPECT_TRUE(scored.best->items == kBestItems ||
              scored.best->items == std::vector<uint64_t>({0, 3}));
}

}  // namespace
