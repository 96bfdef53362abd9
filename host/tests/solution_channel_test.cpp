// The solution channel from plug-in to host: solutions saved through the
// knapsack callback reach the reference host, which scores them itself and
// keeps the best valid one, in process and across the isolated run's pipe,
// however the call ends. Real plug-ins throughout: the saver test algorithm
// and quad_quick.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "host/tests/solution_fixture.h"
#include "tests/support/challenges.h"
#include "tests/support/child_process.h"
#include "tests/support/messages.h"
#include "tests/support/plugins.h"
#include "tests/support/sanitizers.h"
#include "vumo-challenges/src/knapsack/solution_text.h"
#include "vumo/json.h"
#include "vumo_host/isolated_run.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"
#include "vumo_host/solution_scorer.h"

namespace {

using namespace vumo_host_testing;
using vumo_host::IsolatedOutcome;
using vumo_host::IsolatedRunOptions;
using vumo_host::IsolatedRunReport;
using vumo_testing::challenge_handle;
using vumo_testing::kRetired;

const char* const kSaver = vumo_testing::plugin_path("vumo_test_saver_plugin");
const char* const kQuadQuick = vumo_testing::plugin_path("vumo_knapsack_quad_quick");

// ---- Scoring ----------------------------------------------------------------

TEST(SolutionScorer, KeepsTheFirstBestValidSolutionAndCountsTheInvalidOnes) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint64_t>> saves;
    uint64_t invalid;
    std::optional<vumo_host::BestSolution> best;
  };
  const Case cases[] = {
      {"nothing saved", {}, 0, std::nullopt},
      {"the empty selection is valid", {{}}, 0, vumo_host::BestSolution{0, {}}},
      {"a better later one wins", {{0, 1}, {1, 2}}, 0, vumo_host::BestSolution{50, {1, 2}}},
      {"of equal values the first stays", {{1, 2}, {0, 3}}, 0, vumo_host::BestSolution{50, {1, 2}}},
      {"a worse later one does not replace", {{2, 1}, {0}}, 0, vumo_host::BestSolution{50, {2, 1}}},
      {"only invalid ones", {{2, 3}, {0, 0}, {4}}, 3, std::nullopt},
      {"invalid ones around a valid one",
       {{3, 2}, {0, 1}, {1, 1}},
       2,
       vumo_host::BestSolution{35, {0, 1}}},
  };
  const auto challenge = small_challenge();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vumo_host::SolutionScorer scorer(challenge);
    for (const auto& items : c.saves) scorer.save(items.data(), items.size());
    const vumo_host::ScoredSolutions scored = scorer.result();
    EXPECT_EQ(scored.saved, c.saves.size());
    EXPECT_EQ(scored.invalid, c.invalid);
    EXPECT_EQ(scored.best, c.best);
  }
}

// More items than the challenge has cannot be valid: the scorer does not even
// read them (here there is nothing to read), nor items behind a null pointer.
TEST(SolutionScorer, RejectsWhatCannotBeValidWithoutReadingIt) {
  const auto challenge = small_challenge();
  vumo_host::SolutionScorer scorer(challenge);
  scorer.save(nullptr, uint64_t{1} << 60);
  scorer.save(nullptr, 5);
  scorer.save(nullptr, 2);
  scorer.count_invalid();
  scorer.save(nullptr, 0);
  const vumo_host::ScoredSolutions scored = scorer.result();
  EXPECT_EQ(scored.saved, 5u);
  EXPECT_EQ(scored.invalid, 4u);
  EXPECT_EQ(scored.best, (vumo_host::BestSolution{0, {}}));
}

// ---- In process -------------------------------------------------------------

TEST(InProcessRun, SavedSolutionsReachTheHostAndAreScoredByIt) {
  const auto challenge = small_challenge();
  const vumo_host::Plugin plugin = vumo_host::Plugin::load(kSaver);
  vumo_host::SolutionScorer scorer(challenge);
  vumo_host::RunOptions options;
  options.fuel = int64_t{1} << 40;
  options.hyperparameters.text = saver_text("return");
  options.solutions = &scorer;
  vumo_host::RunReport report = vumo_host::run(plugin, challenge_handle(challenge), options);
  ASSERT_TRUE(report.ok) << report.message.value_or("");
  EXPECT_EQ(report.callback_calls, kSavedCount);
  report.solutions = scorer.result();
  EXPECT_EQ(report.solutions->saved, kSavedCount);
  EXPECT_EQ(report.solutions->invalid, kInvalidCount);
  EXPECT_EQ(report.solutions->best, (vumo_host::BestSolution{kBestValue, kBestItems}));
  // The report shows the best one, its text form included, after the
  // counters.
  const std::string json = vumo_host::report_json(report);
  const std::size_t saved_at = json.find(", \"solutions_saved\": 6, \"total_value\": 50, ");
  ASSERT_NE(saved_at, std::string::npos) << json;
  EXPECT_GT(saved_at, json.find("\"max_memory_usage\": "));
  EXPECT_TRUE(json.ends_with(", \"items\": [1, 2]}")) << json;
  auto parsed = vumo::json::parse(json);
  ASSERT_TRUE(parsed.ok()) << json;
  const vumo::json::Value* text = parsed.value().as_object().find("solution");
  ASSERT_TRUE(text != nullptr && text->is_string()) << json;
  auto decoded = vumo_challenges::knapsack::read_solution_text(std::string_view(text->as_string()));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(std::vector<uint64_t>(decoded.value().items.begin(), decoded.value().items.end()),
            kBestItems);
}

// Records what reaches the host's save operation, whatever table it sits in.
struct Recorder {
  uint64_t saves = 0;
};
void record_save(void* context, const uint64_t*, uint64_t) {
  ++static_cast<Recorder*>(context)->saves;
}

// A host without a table, or with one from before save_solution, still runs
// every algorithm: saving is then a no-op.
TEST(HostWithoutTheOperation, EveryAlgorithmStillRuns) {
  struct Host {
    const char* name;
    bool table;
    uint64_t size;
    uint64_t saves;  // what reaches the host
  };
  const Host hosts[] = {
      {"no table", false, 0, 0},
      {"size word only", true, 8, 0},
      {"size just short of the operation", true, 15, 0},
      {"full table", true, sizeof(vumo_knapsack_callback_operations), kSavedCount},
  };
  struct Algorithm {
    const char* path;
    std::optional<std::string> text;
    std::optional<std::string> message;  // nothing: success
    uint64_t saves_with_full_table;
  };
  const Algorithm algorithms[] = {
      {kSaver, saver_text("return"), std::nullopt, kSavedCount},
      {kSaver, saver_text("fail"), "saver failing on purpose", kSavedCount},
      {kQuadQuick, std::nullopt, kRetired, 0},
  };
  const auto challenge = small_challenge();
  for (const Algorithm& algorithm : algorithms) {
    const vumo_host::Plugin plugin = vumo_host::Plugin::load(algorithm.path);
    plugin.set_fuel_remaining(int64_t{1} << 40);
    for (const Host& host : hosts) {
      SCOPED_TRACE(testing::Message() << algorithm.path << ", " << host.name);
      Recorder recorder;
      const vumo_knapsack_callback_operations table{host.size, &record_save};
      const vumo_host::CallOutcome outcome =
          vumo_host::call_entry_point(plugin, challenge_handle(challenge), &recorder,
                                      host.table ? &table : nullptr, {algorithm.text, 0});
      EXPECT_EQ(outcome.ok, !algorithm.message);
      if (algorithm.message) EXPECT_EQ(outcome.message, *algorithm.message);
      EXPECT_EQ(recorder.saves, host.saves == 0 ? 0 : algorithm.saves_with_full_table);
    }
  }
}

// ---- Isolated runs ----------------------------------------------------------

IsolatedRunReport isolated(const char* plugin, std::optional<std::string> text,
                           std::optional<int64_t> fuel = int64_t{1} << 40,
                           std::optional<double> timeout = std::nullopt) {
  IsolatedRunOptions options;
  options.plugin_path = plugin;
  options.fuel = fuel;
  options.hyperparameters.text = std::move(text);
  options.timeout_seconds = timeout;
  // What these tests time is the call; the load, which a busy machine
  // stretches (sanitizer builds the most), has its own, long limit.
  if (timeout) options.load_timeout_seconds = 60;
  return vumo_host::run_isolated(small_challenge(), options);
}

void expect_saved_solutions_kept(const IsolatedRunReport& report) {
  EXPECT_EQ(report.solutions.saved, kSavedCount);
  EXPECT_EQ(report.solutions.invalid, kInvalidCount);
  EXPECT_EQ(report.solutions.best, (vumo_host::BestSolution{kBestValue, kBestItems}));
}

TEST(IsolatedRun, ReturnedCallsReportTheirOutcomeCountersAndSolutions) {
  const IsolatedRunReport ok = isolated(kSaver, saver_text("return"));
  EXPECT_EQ(ok.outcome, IsolatedOutcome::kOk);
  EXPECT_EQ(ok.message, std::nullopt);
  EXPECT_EQ(ok.calls, 1u);
  EXPECT_EQ(ok.fuel_budget, int64_t{1} << 40);
  ASSERT_TRUE(ok.counters.has_value());
  EXPECT_LT(ok.counters->fuel_remaining, int64_t{1} << 40);
  EXPECT_GT(ok.counters->total_memory_usage, 0u);
  EXPECT_EQ(ok.runtime_signature, ok.counters->runtime_signature);
  expect_saved_solutions_kept(ok);

  const IsolatedRunReport failed = isolated(kSaver, saver_text("fail"));
  EXPECT_EQ(failed.outcome, IsolatedOutcome::kError);
  EXPECT_EQ(failed.message, "saver failing on purpose");
  EXPECT_TRUE(failed.counters.has_value());
  expect_saved_solutions_kept(failed);

  // The same metered path in the child as in process: the same fuel.
  const auto challenge = small_challenge();
  const vumo_host::Plugin plugin = vumo_host::Plugin::load(kSaver);
  plugin.set_fuel_remaining(int64_t{1} << 40);
  vumo_host::CountingCallback callback;
  ASSERT_TRUE(vumo_host::call_entry_point(plugin, challenge_handle(challenge), callback,
                                          {saver_text("return"), 0})
                  .ok);
  EXPECT_EQ(plugin.counters().fuel_remaining, ok.counters->fuel_remaining);
}

TEST(IsolatedRun, QuadQuickGivesItsError) {
  const IsolatedRunReport report = isolated(kQuadQuick, std::nullopt);
  EXPECT_EQ(report.outcome, IsolatedOutcome::kError);
  EXPECT_EQ(report.message, kRetired);
  EXPECT_EQ(report.solutions.saved, 0u);
  EXPECT_EQ(report.solutions.best, std::nullopt);
}

// The best solution survives the end of the process when the budget runs out,
// and the signature reported is the one the plug-in printed: the same as a
// fresh process running the same call against the same budget prints.
TEST(IsolatedRun, BestSolutionSurvivesFuelExhaustion) {
  // What saving costs, so that the budget covers the saves and then runs out.
  const IsolatedRunReport returned = isolated(kSaver, saver_text("return"));
  ASSERT_TRUE(returned.counters.has_value());
  const int64_t budget = (int64_t{1} << 40) - returned.counters->fuel_remaining + 5000;

  const IsolatedRunReport report = isolated(kSaver, saver_text("exhaust"), budget);
  EXPECT_EQ(report.outcome, IsolatedOutcome::kFuelExhausted) << report.message.value_or("");
  EXPECT_EQ(report.fuel_budget, budget);
  expect_saved_solutions_kept(report);
  ASSERT_TRUE(report.counters.has_value()) << "the counters as the process exited";
  EXPECT_LT(report.counters->fuel_remaining, 0) << "the charge that overdrew the budget";
  // The exhaustion ends the child without running anything of the host: the
  // parent reads the host allocator's counts from the child's memory at its
  // end, and they agree with what the plug-in counts it holds.
  ASSERT_TRUE(report.host_memory);
  EXPECT_GT(report.host_memory->live_blocks, 0) << "the saver holds its hyperparameters";
  EXPECT_EQ(report.host_memory->live_bytes, report.host_memory->plugin_bytes);
  EXPECT_FALSE(vumo_host::memory_disagreement(report)) << *vumo_host::memory_disagreement(report);

  const vumo_testing::ChildEnd fresh = vumo_testing::run_in_child([&] {
    const auto challenge = small_challenge();
    const vumo_host::Plugin plugin = vumo_host::Plugin::load(kSaver);
    plugin.set_fuel_remaining(budget);
    vumo_host::CountingCallback callback;
    (void)vumo_host::call_entry_point(plugin, challenge_handle(challenge), callback,
                                      {saver_text("exhaust"), 0});
  });
  ASSERT_TRUE(fresh.exited);
  ASSERT_EQ(fresh.status, 87);
  uint64_t printed = 0;
  ASSERT_EQ(std::sscanf(fresh.out.c_str(), "\nRuntime signature: %" SCNu64, &printed), 1)
      << fresh.out;
  EXPECT_EQ(report.runtime_signature, printed);
}

// More than a pipe holds of saved solutions, and of text on standard output,
// before the budget runs out: the parent reads both as they come, keeps every
// solution and still finds the exhaustion line after the text.
TEST(IsolatedRun, ManySavesAndMuchOutputBeforeExhaustionAreAllRead) {
  const std::string extra = ", \"repeat\": 4000, \"noise\": 5000";
  const IsolatedRunReport returned = isolated(kSaver, saver_text("return", extra));
  ASSERT_EQ(returned.outcome, IsolatedOutcome::kOk) << returned.message.value_or("");
  const int64_t budget = (int64_t{1} << 40) - returned.counters->fuel_remaining + 5000;

  const IsolatedRunReport report = isolated(kSaver, saver_text("exhaust", extra), budget);
  EXPECT_EQ(report.outcome, IsolatedOutcome::kFuelExhausted) << report.message.value_or("");
  EXPECT_TRUE(report.runtime_signature.has_value());
  EXPECT_EQ(report.solutions.saved, 4000 * kSavedCount);
  EXPECT_EQ(report.solutions.invalid, 4000 * kInvalidCount);
  EXPECT_EQ(report.solutions.best, (vumo_host::BestSolution{kBestValue, kBestItems}));
}

// The parent stops the child where it loops and reads its meters there: the
// loop makes no call, so they hold what was written out before it, the same
// in every run.
TEST(IsolatedRun, CallThatNeverEndsIsKilledAtTheTimeoutKeepingItsSolutions) {
  const IsolatedRunReport report = isolated(kSaver, saver_text("loop"), int64_t{1} << 40, 0.25);
  EXPECT_EQ(report.outcome, IsolatedOutcome::kTimeout);
  EXPECT_EQ(report.message,
            "the call did not end within 0.25 seconds; its process group was killed");
  EXPECT_EQ(report.calls, 1u);
  ASSERT_TRUE(report.counters.has_value()) << report.meters_error.value_or("");
  EXPECT_LT(report.counters->fuel_remaining, int64_t{1} << 40) << "the saves were charged";
  EXPECT_EQ(report.runtime_signature, report.counters->runtime_signature);
  EXPECT_EQ(report.tampering, std::nullopt) << *report.tampering;
  EXPECT_GE(report.wall_seconds, 0.25);
  expect_saved_solutions_kept(report);

  const IsolatedRunReport again = isolated(kSaver, saver_text("loop"), int64_t{1} << 40, 0.1);
  ASSERT_TRUE(again.counters.has_value()) << again.meters_error.value_or("");
  EXPECT_EQ(again.counters->fuel_remaining, report.counters->fuel_remaining);
  EXPECT_EQ(again.counters->runtime_signature, report.counters->runtime_signature);
}

TEST(IsolatedRun, CrashIsReportedWithItsSignalKeepingItsSolutions) {
  const IsolatedRunReport report = isolated(kSaver, saver_text("crash"));
  EXPECT_EQ(report.outcome, IsolatedOutcome::kCrashed);
  ASSERT_TRUE(report.message.has_value());
  // In the box the kernel takes the fault, in sanitizer builds too.
  EXPECT_EQ(report.message->rfind("the plug-in's process was killed by signal 11 (SIGSEGV", 0), 0u)
      << *report.message;
  // Read at the process's end, after the fatal signal: the saves were charged.
  ASSERT_TRUE(report.counters.has_value()) << report.meters_error.value_or("");
  EXPECT_LT(report.counters->fuel_remaining, int64_t{1} << 40);
  EXPECT_EQ(report.tampering, std::nullopt) << *report.tampering;
  expect_saved_solutions_kept(report);
}

TEST(IsolatedRun, PluginThatCannotBeLoadedIsALoadError) {
  for (const char* path : {"/nonexistent/libvumo_missing.so", "/proc/self/status"}) {
    SCOPED_TRACE(path);
    IsolatedRunOptions options;
    options.plugin_path = path;
    EXPECT_THROW(vumo_host::run_isolated(small_challenge(), options), vumo_host::PluginLoadError);
  }
}

}  // namespace
