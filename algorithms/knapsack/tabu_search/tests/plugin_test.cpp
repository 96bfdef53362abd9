// The tabu_search plug-in loaded and run in-process by the reference host
// library: solutions saved through the callback table, determinism of
// solution, fuel and signature on one and on eight threads, hyperparameter
// errors, hosts without a table, and stopping on the fuel budget.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "algorithms/knapsack/tabu_search/tabu_search.h"
#include "tests/support/challenges.h"
#include "tests/support/child_process.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/saved_solutions.h"
#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/plugin.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace {

namespace tabu = vumo_algorithms::knapsack::tabu_search;
using vumo_challenges::knapsack::Challenge;
using vumo_challenges::knapsack::Seed;
using vumo_challenges::knapsack::Solution;
using vumo_testing::challenge_handle;
using vumo_testing::kAmpleFuel;
using vumo_testing::SavedSolutions;

constexpr char kTabu[] = "vumo_knapsack_tabu_search";

// Byte k is first * 13 + k modulo 256, so seed_of(1) holds the bytes 13 to 44. Because 13 is odd,
// byte 0 already differs between any two values of first.
Seed seed_of(uint8_t first) {
  Seed seed{};
  for (int k = 0; k < 32; ++k) seed[k] = static_cast<uint8_t>(first * 13 + k);
  return seed;
}

// What one call left behind.
struct Call {
  bool ok = false;
  std::string message;
  int64_t fuel = 0;        // charged to the budget
  uint64_t signature = 0;  // the call's part of the signature
  std::vector<std::vector<uint64_t>> saved;
  std::vector<int64_t> scores;  // the host's scoring of each saved selection (-1: rejected)
};

// Measures one call by reading the plug-in's counters before and after it. The counters are shared
// by all calls on the plug-in, so nothing else may run on it meanwhile; the thread test below
// therefore uses call_entry_point directly.
Call call(const vumo_host::Plugin& plugin, const Challenge& challenge,
          std::optional<std::string> text, const void* table = &vumo_testing::kSavingTable) {
  SavedSolutions solutions;
  const vumo_host::MeteringCounters before = plugin.counters();
  const vumo_host::CallOutcome outcome = vumo_host::call_entry_point(
      plugin, challenge_handle(challenge), &solutions, table, {text, 0});
  const vumo_host::MeteringCounters after = plugin.counters();
  // Fuel counts down, so before minus after is the amount spent. Calls are combined into the
  // signature by XOR, so before ^ after cancels what earlier calls left and keeps this call's
  // part.
  Call result{outcome.ok,
              outcome.message,
              before.fuel_remaining - after.fuel_remaining,
              before.runtime_signature ^ after.runtime_signature,
              std::move(solutions.solutions),
              {}};
  // The challenge values each selection afresh, independently of the total that the search keeps
  // for itself.
  for (const auto& items : result.saved) {
    Solution solution;
    solution.items.assign(items.begin(), items.end());
    auto score = challenge.evaluate_total_value(solution);
    result.scores.push_back(score.ok() ? static_cast<int64_t>(score.value()) : -1);
  }
  return result;
}

// Saves begin with the empty selection and each later one scores more.
void expect_improving_saves(const Call& c) {
  // A failed ASSERT leaves only this helper, not the test that called it; here it keeps front()
  // from being used on an empty list.
  ASSERT_FALSE(c.saved.empty());
  EXPECT_TRUE(c.saved.front().empty());
  // The comparison is strict, so saving an equally good selection twice fails, and so does a later
  // save that the challenge rejects, since it scores -1.
  for (size_t k = 1; k < c.scores.size(); ++k)
    EXPECT_GT(c.scores[k], c.scores[k - 1]) << "save " << k;
}

TEST(TabuSearchPlugin, SameCallGivesTheSameSolutionFuelAndSignature) {
  const vumo_host::Plugin plugin = vumo_testing::load_plugin(kTabu, kAmpleFuel);
  const Challenge challenge =
      Challenge::generate_instance(seed_of(1), {.num_items = 80, .density = 25});
  const std::string text = R"({"max_iterations": 2000})";
  const Call first = call(plugin, challenge, text);
  const Call second = call(plugin, challenge, text);
  ASSERT_TRUE(first.ok) << first.message;
  expect_improving_saves(first);
  EXPECT_GT(first.saved.size(), 1u) << "the search found something better than nothing";
  EXPECT_EQ(second.saved, first.saved);
  EXPECT_EQ(second.fuel, first.fuel);
  EXPECT_EQ(second.signature, first.signature);
  // Two zero signatures would also compare equal, so the check above means something only if the
  // signature was really updated.
  EXPECT_NE(first.signature, 0u);

  // The plain library finds the same best selection.
  tabu::SearchSettings settings;
  // Repeats the one setting given in the text; the others keep their defaults on both sides, which
  // makes the two runs comparable.
  settings.max_iterations = 2000;
  auto plain = tabu::search(challenge, settings);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(std::vector<uint64_t>(plain.value().best.items.begin(), plain.value().best.items.end()),
            first.saved.back());
  // Compares the total the search computed itself with the challenge's own valuation of the last
  // saved selection.
  EXPECT_EQ(plain.value().best_value, first.scores.back());

  // Another seed setting walks another path.
  const Call reseeded = call(plugin, challenge, R"({"max_iterations": 2000, "seed": 5})");
  ASSERT_TRUE(reseeded.ok);
  EXPECT_NE(reseeded.signature, first.signature);
}

TEST(TabuSearchPlugin, EightThreadsGiveEachCallWhatOneThreadGives) {
  const vumo_host::Plugin plugin = vumo_testing::load_plugin(kTabu, kAmpleFuel);
  constexpr int kThreads = 8;
  std::vector<Challenge> challenges;
  // Sizes run from 40 to 75 items in steps of 5, each with its own seed, so the threads work on
  // different problems and state leaking between them can show in the results.
  for (int t = 0; t < kThreads; ++t) {
    challenges.push_back(Challenge::generate_instance(
        seed_of(static_cast<uint8_t>(10 + t)),
        {.num_items = 40 + 5 * static_cast<uint64_t>(t), .density = 50}));
  }
  const std::string text = R"({"max_iterations": 1500})";
  std::vector<Call> alone;
  int64_t fuel_sum = 0;
  uint64_t signature_xor = 0;
  // The reference run, one call at a time. Sum and XOR do not depend on order, so these totals can
  // be held against a parallel run whose calls finish in any order.
  for (const Challenge& challenge : challenges) {
    alone.push_back(call(plugin, challenge, text));
    ASSERT_TRUE(alone.back().ok) << alone.back().message;
    fuel_sum += alone.back().fuel;
    signature_xor ^= alone.back().signature;
  }

  // One slot per thread, allocated before any thread starts: no two threads write the same
  // element, and no growth of the vector moves one that is in use.
  std::vector<SavedSolutions> together(kThreads);
  std::vector<vumo_host::CallOutcome> outcomes(kThreads);
  const vumo_host::MeteringCounters before = plugin.counters();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads are running. Everything
    // captured by reference outlives the join below.
    threads.emplace_back([&, t] {
      outcomes[t] =
          vumo_host::call_entry_point(plugin, challenge_handle(challenges[t]), &together[t],
                                      &vumo_testing::kSavingTable, {text, 0});
    });
  }
  // The counters and slots are read only after the joins; reading earlier would miss fuel still
  // being spent and race with the writes.
  for (std::thread& thread : threads) thread.join();
  const vumo_host::MeteringCounters after = plugin.counters();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(outcomes[t].ok) << outcomes[t].message;
    EXPECT_EQ(together[t].solutions, alone[t].saved) << "thread " << t;
  }
  // The shared counters cannot be split by thread, so only the totals are compared, while the
  // saved selections above are checked per thread.
  EXPECT_EQ(before.fuel_remaining - after.fuel_remaining, fuel_sum);
  EXPECT_EQ(before.runtime_signature ^ after.runtime_signature, signature_xor);
}

TEST(TabuSearchPlugin, HyperparameterErrorsNameTheKey) {
  const vumo_host::Plugin plugin = vumo_testing::load_plugin(kTabu, kAmpleFuel);
  const Challenge challenge =
      Challenge::generate_instance(seed_of(2), {.num_items = 10, .density = 50});
  // The first seven rows fail in read_settings. The last two hold values that are each within
  // range and break a rule between two settings, so their errors come from search() and must pass
  // through solve_challenge unchanged.
  const struct {
    const char* text;
    std::string message;
  } rows[] = {
      {R"({"max_iteration": 5})", "unknown hyperparameter 'max_iteration'"},
      {R"({"seed": 1, "tenure": 3})", "unknown hyperparameter 'tenure'"},
      {R"({"max_iterations": "many"})",
       "hyperparameter 'max_iterations' must be an integer from 0 to "
       "18446744073709551615, got \"many\""},
      {R"({"seed": 1.5})",
       "hyperparameter 'seed' must be an integer from 0 to 18446744073709551615, got 1.5"},
      {R"({"candidates": 0})",
       "hyperparameter 'candidates' must be an integer from 1 to 64, got 0"},
      {R"({"perturbation_percent": 101})",
       "hyperparameter 'perturbation_percent' must be an integer from 0 to 100, got 101"},
      {R"({"fuel_reserve": -1})",
       "hyperparameter 'fuel_reserve' must be an integer from 0 to 2305843009213693951, got -1"},
      {R"({"tenure_min": 9, "tenure_max": 8})",
       "hyperparameter 'tenure_min' must not exceed 'tenure_max'"},
      {R"({"compound_candidates": 5, "candidates": 4})",
       "hyperparameter 'compound_candidates' must not exceed 'candidates'"},
  };
  for (const auto& row : rows) {
    const Call c = call(plugin, challenge, std::string(row.text));
    EXPECT_FALSE(c.ok) << row.text;
    EXPECT_EQ(c.message, row.message) << row.text;
    EXPECT_TRUE(c.saved.empty()) << row.text << ": nothing is searched with bad settings";
  }
}

TEST(TabuSearchPlugin, HostsWithoutAUsableTableStillGetOk) {
  const vumo_host::Plugin plugin = vumo_testing::load_plugin(kTabu, kAmpleFuel);
  const Challenge challenge =
      Challenge::generate_instance(seed_of(3), {.num_items = 30, .density = 50});
  // A table too short to hold save_solution, and one whose entry is null.
  const vumo_knapsack_callback_operations short_table = {sizeof(uint64_t), &SavedSolutions::save};
  const vumo_knapsack_callback_operations null_entry = {sizeof(vumo_knapsack_callback_operations),
                                                        nullptr};
  const std::string text = R"({"max_iterations": 300})";
  for (const void* table :
       {static_cast<const void*>(nullptr), static_cast<const void*>(&short_table),
        static_cast<const void*>(&null_entry)}) {
    const Call c = call(plugin, challenge, text, table);
    EXPECT_TRUE(c.ok) << c.message;
    EXPECT_TRUE(c.saved.empty());
    // Spent fuel shows that the call did some work and did not simply return ok because it had no
    // usable table.
    EXPECT_GT(c.fuel, 0);
  }
}

// In a child with a fresh copy of the plug-in: a budget of `budget` fuel,
// then one call; prints "ok <saves> <best score> <fuel left>" or the error.
vumo_testing::ChildEnd run_on_budget(const Challenge& challenge, int64_t budget,
                                     const std::string& text) {
  // The result leaves the child as text on standard output, since its memory is not shared with
  // the test. A score of -1 stands for no saves at all.
  return vumo_testing::run_in_child([&] {
    const vumo_host::Plugin plugin = vumo_testing::load_plugin(kTabu);
    plugin.set_fuel_remaining(budget);
    const Call c = call(plugin, challenge, text);
    std::printf("%s %zu %lld %lld\n", c.ok ? "ok" : c.message.c_str(), c.saved.size(),
                static_cast<long long>(c.scores.empty() ? -1 : c.scores.back()),
                static_cast<long long>(plugin.counters().fuel_remaining));
  });
}

TEST(TabuSearchPlugin, TightBudgetsEndOkWithTheBestSaved) {
  const Challenge challenge =
      Challenge::generate_instance(seed_of(4), {.num_items = 100, .density = 25});
  const vumo_host::Plugin plugin = vumo_testing::load_plugin(kTabu, kAmpleFuel);
  // With no tabu moves the call covers setup and construction only. Its fuel becomes the unit for
  // the budgets below, and its score is the least that a longer search has to reach.
  const Call construction = call(plugin, challenge, R"({"max_iterations": 0})");
  ASSERT_TRUE(construction.ok);
  const int64_t construction_fuel = construction.fuel;
  const int64_t construction_score = construction.scores.back();

  struct Row {
    const char* name;
    int64_t budget;
    std::string text;
    bool searched;  // more than the empty selection saved
  };
  // The two rows marked true leave room for tabu moves. In the third the budget does not cover the
  // setup, and in the fourth the reserve equals the whole budget, so the stop condition holds from
  // the start and only the empty selection is saved.
  const Row rows[] = {
      {"a few constructions' worth, default reserve", 4 * construction_fuel, "{}", true},
      {"a few constructions' worth, no reserve", 4 * construction_fuel, R"({"fuel_reserve": 0})",
       true},
      {"less than the setup", 20000, R"({"fuel_reserve": 0})", false},
      {"a reserve as large as the budget", 4 * construction_fuel,
       "{\"fuel_reserve\": " + std::to_string(4 * construction_fuel) + "}", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const vumo_testing::ChildEnd end = run_on_budget(challenge, row.budget, row.text);
    // A child that ran its budget down to the point of being ended would fail here, so this checks
    // that the search stopped by itself.
    ASSERT_TRUE(end.exited && end.status == 0)
        << "status " << end.status << " out " << end.out << end.err;
    char word[64] = {};
    unsigned long saves = 0;
    long long best = 0;
    long long left = 0;
    // An error message printed in place of "ok" contains spaces, so the number after the first
    // word fails to parse, fewer than 4 fields are read, and the raw output is shown. The width 63
    // leaves room for the terminator in word.
    ASSERT_EQ(std::sscanf(end.out.c_str(), "%63s %lu %lld %lld", word, &saves, &best, &left), 4)
        << end.out;
    EXPECT_STREQ(word, "ok");
    EXPECT_GE(left, 0);
    if (row.searched) {
      EXPECT_GE(best, construction_score) << "the budget covers construction and some moves";
      // With a budget of four constructions, less than three must be left, so more than one
      // construction's worth was spent.
      EXPECT_LT(left, row.budget - construction_fuel) << "it searched on after construction";
    } else {
      EXPECT_EQ(saves, 1u) << "only the empty selection";
      EXPECT_EQ(best, 0);
    }
  }
}

// help names every hyperparameter read_settings accepts, with its default,
// and the plug-in writes what the plain module writes.
TEST(TabuSearchPlugin, HelpListsEveryHyperparameterWithItsDefault) {
  // help() writes to standard output, so each variant runs in a child whose output can be
  // captured.
  const auto plain = vumo_testing::run_in_child([] { tabu::help(); });
  const auto exported = vumo_testing::run_in_child([] {
    const vumo_host::Plugin plugin = vumo_testing::load_plugin(kTabu);
    plugin.help()();
  });
  ASSERT_TRUE(plain.exited && plain.status == 0) << plain.err;
  ASSERT_TRUE(exported.exited && exported.status == 0) << exported.err;
  EXPECT_EQ(exported.out, plain.out);
  const tabu::SearchSettings d;
  // This list is kept by hand: a new hyperparameter needs a row here before the test covers it.
  const std::pair<const char*, uint64_t> keys[] = {
      {"max_iterations", d.max_iterations}, {"seed", d.seed},
      {"tenure_min", d.tenure_min},         {"tenure_max", d.tenure_max},
      {"candidates", d.candidates},         {"compound_candidates", d.compound_candidates},
      {"stall_percent", d.stall_percent},   {"perturbation_percent", d.perturbation_percent},
      {"restart_rounds", d.restart_rounds}, {"fuel_reserve", static_cast<uint64_t>(d.fuel_reserve)},
  };
  for (const auto& [key, value] : keys) {
    // The key is accepted...
    auto map = vumo::parse_hyperparameters("{\"" + std::string(key) +
                                           "\": " + std::to_string(value) + "}");
    ASSERT_TRUE(map.ok());
    // Each key is passed alone, so the others take their defaults and a misspelt or removed key is
    // reported as unknown.
    EXPECT_TRUE(
        tabu::read_settings(std::optional<vumo::HyperparameterMap>(std::move(map).value())).ok())
        << key;
    // ...and documented on a line that ends with its default.
    const size_t at = plain.out.find("  " + std::string(key) + " ");
    // The two leading spaces and the trailing one keep "candidates" from matching inside
    // "compound_candidates" or in the prose of another entry.
    ASSERT_NE(at, std::string::npos) << key;
    const size_t end = plain.out.find("default ", at);
    ASSERT_NE(end, std::string::npos) << key;
    // A description may wrap, so the default can stand on a later line than the key. Comparing up
    // to the line end means a printed 100 does not pass for an expected 10.
    EXPECT_EQ(plain.out.substr(end, plain.out.find('\n', end) - end),
              "default " + std::to_string(value))
        << key;
  }
}

}  // namespace
