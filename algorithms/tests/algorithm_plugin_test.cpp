// An algorithm module built into a plug-in by vumo_add_algorithm_plugin():
// the module's plain build tested directly, and its plug-in (metered and
// unmetered twin) loaded and run by the reference host library.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "algorithms/tests/greedy_fill/greedy_fill.h"
#include "tests/support/challenges.h"
#include "tests/support/child_process.h"
#include "tests/support/leak_check.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/messages.h"
#include "tests/support/saved_solutions.h"
#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace {

namespace greedy_fill = vumo_algorithms::knapsack::greedy_fill;
using vumo_challenges::knapsack::Challenge;
using vumo_testing::kAmpleFuel;
using vumo_testing::kPanic;
using vumo_testing::SavedSolutions;

// Names of the two plug-in builds, as load_plugin() takes them. The second has no fuel metering.
constexpr char kGreedy[] = "vumo_test_greedy_fill";
constexpr char kGreedyTwin[] = "vumo_test_greedy_fill_unmetered";

Challenge challenge_of(std::vector<uint32_t> weights, std::vector<uint32_t> values,
                       uint32_t max_weight) {
  Challenge challenge;
  challenge.num_items = weights.size();
  challenge.weights.assign(weights.begin(), weights.end());
  challenge.values.assign(values.begin(), values.end());
  // A full square of zero pair values: the lengths agree, and a selection's worth comes from the
  // item values alone.
  for (std::size_t i = 0; i < weights.size(); ++i) {
    challenge.pair_values.emplace_back(vumo::Vector<int32_t>(weights.size(), 0));
  }
  challenge.max_weight = max_weight;
  return challenge;
}

std::optional<vumo::HyperparameterMap> map_of(const char* text) {
  // A null text stands for hyperparameters that are absent, which is a different input from "{}",
  // an object without keys.
  if (text == nullptr) return std::nullopt;
  auto parsed = vumo::parse_hyperparameters(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return std::move(parsed).value();
}

// The selection as "1,0,3", or "error: <message>".
std::string selection(const Challenge& challenge, const char* hyperparameters) {
  auto selected = greedy_fill::select_items(challenge, map_of(hyperparameters));
  if (!selected.ok()) return "error: " + std::string(selected.error().message());
  std::string text;
  // The items are listed in the order they were taken, not sorted, so the expected strings check
  // the ranking as well as the choice.
  for (uint64_t item : selected.value().items) {
    if (!text.empty()) text += ',';
    text += std::to_string(item);
  }
  return text;
}

TEST(GreedyFillModule, SelectsByRatioWithinTheLimit) {
  // ratios 2, 3, 1, 3: items 1 and 3 tie and go in index order.
  const Challenge four = challenge_of({5, 2, 4, 3}, {10, 6, 4, 9}, 10);
  Challenge uneven = challenge_of({1, 1}, {1, 1}, 2);
  // One row of pair values is now missing, so the length check has something to refuse.
  uneven.pair_values.pop_back();
  struct Row {
    const Challenge* challenge;
    const char* hyperparameters;
    std::string expected;
  };
  const Challenge empty;
  // By ratio, items 1, 3 and 0 bring the weight to 2, 5 and 10, and item 2 with weight 4 no longer
  // fits. By value, items 0, 3 and 1 bring it to 5, 8 and 10, which gives "0,3,1".
  const Row rows[] = {
      {&four, nullptr, "1,3,0"},
      {&four, "{}", "1,3,0"},
      {&four, R"({"max_items": 2})", "1,3"},
      {&four, R"({"max_items": 0})", ""},
      {&four, R"({"by_value": true})", "0,3,1"},
      {&four, R"({"by_value": true, "max_items": 2})", "0,3"},
      {&empty, nullptr, ""},
      {&four, R"({"max_items": -1})",
       "error: hyperparameter 'max_items' must be an integer from 0 to 4294967295, got -1"},
      {&four, R"({"by_value": 1})",
       "error: hyperparameter 'by_value' must be true or false, got 1"},
      {&four, R"({"max_item": 2})", "error: unknown hyperparameter 'max_item'"},
      {&uneven, nullptr, "error: " + std::string([&] {
                           // The expected text is taken from the length check itself, so this row
                           // tests that select_items passes the error on unchanged and does not
                           // pin its wording.
                           auto status = vumo_challenges::knapsack::check_item_lengths(uneven);
                           return status.ok() ? std::string("lengths agree")
                                              : std::string(status.error().message());
                         }())},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(selection(*row.challenge, row.hyperparameters), row.expected)
        << (row.hyperparameters ? row.hyperparameters : "(absent)");
  }
}

// ---- The plug-in through the reference host -----------------------------------

struct PluginRow {
  const char* name;
  // Empty means that no hyperparameters are passed at all.
  std::optional<std::string> hyperparameters;
  bool ok;
  std::string message;
};

// The parameter is the plug-in's name, so each TEST_P below runs once on the metered build and
// once on its twin.
class GreedyFillPlugin : public ::testing::TestWithParam<const char*> {};

TEST_P(GreedyFillPlugin, SavesItsSelectionThroughTheHostCallback) {
  const vumo_host::Plugin plugin = vumo_testing::load_plugin(GetParam(), kAmpleFuel);
  const Challenge challenge = Challenge::generate_instance(vumo_challenges::knapsack::Seed{9},
                                                           {.num_items = 80, .density = 50});
  const vumo_challenge* word = vumo_testing::challenge_handle(challenge);
  for (const char* hyperparameters : {"{}", R"({"by_value": true, "max_items": 7})"}) {
    // A fresh recorder for each pass, so that the size check below counts the saves of one call
    // only.
    SavedSolutions saved;
    const auto outcome =
        vumo_host::call_entry_point(plugin, word, &saved, &vumo_testing::kSavingTable,
                                    {std::optional<std::string>(hyperparameters), 0});
    ASSERT_TRUE(outcome.ok) << outcome.message;
    // This has to stop the test on failure, because solutions[0] is read below.
    ASSERT_EQ(saved.solutions.size(), 1u) << hyperparameters;
    // What the plug-in saved is what the module's plain build selects, and the
    // host's own scoring accepts it.
    auto expected = greedy_fill::select_items(challenge, map_of(hyperparameters));
    ASSERT_TRUE(expected.ok());
    vumo_challenges::knapsack::Solution solution;
    solution.items.assign(saved.solutions[0].begin(), saved.solutions[0].end());
    EXPECT_EQ(solution, expected.value()) << hyperparameters;
    auto value = challenge.evaluate_total_value(solution);
    ASSERT_TRUE(value.ok()) << value.error().message();
    // Two empty selections would also compare equal, so a positive value shows that something was
    // really selected.
    EXPECT_GT(value.value(), 0u);
  }
  // A host with no table, and one whose table predates save_solution: the
  // call succeeds and nothing is saved anywhere.
  SavedSolutions unused;
  // The first field states the table's size. At sizeof(uint64_t) it covers only that field, so the
  // save pointer behind it lies outside what the host declares and must not be called. If it were
  // called, the save would show up in unused.
  const vumo_knapsack_callback_operations too_short = {sizeof(uint64_t), &SavedSolutions::save};
  for (const void* operations :
       {static_cast<const void*>(nullptr), static_cast<const void*>(&too_short)}) {
    const auto outcome = vumo_host::call_entry_point(plugin, word, &unused, operations, {});
    EXPECT_TRUE(outcome.ok) << outcome.message;
  }
  EXPECT_TRUE(unused.solutions.empty());
}

TEST_P(GreedyFillPlugin, RunsThroughTheHostAndReturnsStatusOutcomes) {
  const vumo_host::Plugin plugin = vumo_testing::load_plugin(GetParam(), kAmpleFuel);
  const Challenge challenge = Challenge::generate_instance(vumo_challenges::knapsack::Seed{7},
                                                           {.num_items = 60, .density = 25});
  const vumo_challenge* word = vumo_testing::challenge_handle(challenge);
  // 4294967296 is 2^32, one above the largest accepted value. Bad values and unknown keys come
  // back as their own messages, while a text that isn't an object ends in the panic message.
  const PluginRow rows[] = {
      {"absent", std::nullopt, true, ""},
      {"settings", R"({"max_items": 5, "by_value": true})", true, ""},
      {"out of range", R"({"max_items": 4294967296})", false,
       "hyperparameter 'max_items' must be an integer from 0 to 4294967295, got 4294967296"},
      {"unknown key", R"({"by_value": false, "tenure": 3})", false,
       "unknown hyperparameter 'tenure'"},
      {"not an object", "[]", false, kPanic},
  };
  for (const PluginRow& row : rows) {
    // Must be created before the call, so that still_held() at the end of the row can tell what
    // the call left behind.
    const vumo_testing::LiveBlocks blocks;
    ::testing::internal::CaptureStderr();
    // With no context and no table nothing is saved. This test looks only at status, message,
    // report and memory.
    const vumo_host::CallOutcome outcome =
        vumo_host::call_entry_point(plugin, word, nullptr, nullptr, {row.hyperparameters, 0});
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.ok, row.ok) << row.name;
    EXPECT_EQ(outcome.message, row.message) << row.name;
    // A bad text is reported where the generated export source parses it.
    EXPECT_EQ(report.find("vumo_test_greedy_fill_exports.cpp:") != std::string::npos,
              row.message == kPanic)
        << row.name << ": " << report;
    EXPECT_EQ(blocks.still_held(), "") << row.name;
  }
}

// The label depends on the order of Values(): index 0 is the metered build, so swapping the two
// names would mislabel the tests.
INSTANTIATE_TEST_SUITE_P(MeteredAndTwin, GreedyFillPlugin, ::testing::Values(kGreedy, kGreedyTwin),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "metered" : "unmetered");
                         });

TEST(GreedyFillPlugin, MeteredCallsChargeTheBudgetAndTheTwinDoesNot) {
  const Challenge challenge = Challenge::generate_instance(vumo_challenges::knapsack::Seed{3},
                                                           {.num_items = 200, .density = 25});
  const vumo_challenge* word = vumo_testing::challenge_handle(challenge);
  // Fresh copies of the library in children: the counters start from load.
  auto fuel_used = [&](const char* target, const char* hyperparameters) {
    int64_t used = -1;
    // The child can't change the parent's variables, so it prints the fuel it used and the parent
    // parses that from the captured output.
    const auto end = vumo_testing::run_in_child([&] {
      const vumo_host::Plugin plugin = vumo_testing::load_plugin(target, kAmpleFuel);
      const auto outcome = vumo_host::call_entry_point(
          plugin, word, nullptr, nullptr, {std::optional<std::string>(hyperparameters), 0});
      // Exit status 5 marks a failed call. The status check in the parent then fails and no number
      // is printed.
      if (!outcome.ok) _exit(5);
      std::printf("%lld\n", static_cast<long long>(kAmpleFuel - plugin.counters().fuel_remaining));
    });
    EXPECT_TRUE(end.exited && end.status == 0) << target << end.err;
    // Without output the result is -1, which stoll can parse and which no correct run yields.
    used = std::stoll(end.out.empty() ? "-1" : end.out);
    return used;
  };
  // Both calls sort all 200 items first. The item limit acts only in the filling loop after the
  // sort, and that is where the shorter run saves its fuel.
  const int64_t all = fuel_used(kGreedy, "{}");
  const int64_t five = fuel_used(kGreedy, R"({"max_items": 5})");
  EXPECT_GT(all, five) << "filling up to the weight limit costs more than stopping at five items";
  EXPECT_GT(five, 0);
  EXPECT_EQ(fuel_used(kGreedy, "{}"), all) << "the same call costs the same fuel";
  // The twin leaves the fuel counter where it was set, so the difference is exactly 0.
  EXPECT_EQ(fuel_used(kGreedyTwin, "{}"), 0);
}

// help of the plug-in writes what the module's plain build writes.
TEST(GreedyFillPlugin, HelpWritesTheModulesText) {
  // Each help runs in its own child process, so that its standard output can be captured
  // separately and compared.
  const auto plain = vumo_testing::run_in_child([] { greedy_fill::help(); });
  const auto exported = vumo_testing::run_in_child([] {
    const vumo_host::Plugin plugin = vumo_testing::load_plugin(kGreedy);
    // The first call yields the exported function and the second pair of parentheses runs it.
    plugin.help()();
  });
  ASSERT_TRUE(plain.exited && plain.status == 0);
  ASSERT_TRUE(exported.exited && exported.status == 0) << exported.err;
  EXPECT_EQ(exported.out, plain.out);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(plain.out.rfind("greedy_fill: ", 0), 0u) << plain.out;
  EXPECT_NE(plain.out.find("max_items"), std::string::npos);
  EXPECT_NE(plain.out.find("by_value"), std::string::npos);
}

}  // namespace
