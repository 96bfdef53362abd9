// The plain search against exhaustive enumeration, on generated and
// hand-made challenges.
#include "algorithms/knapsack/tabu_search/search.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace {

namespace tabu = vumo_algorithms::knapsack::tabu_search;
using vumo_challenges::knapsack::Challenge;
using vumo_challenges::knapsack::Seed;
using vumo_challenges::knapsack::Solution;
using vumo_challenges::knapsack::Track;

// The best total value over every subset, by Gray code: one item changes per
// step, and its contribution is kept for every item. Pairs are read from the
// upper triangle, as scoring reads them.
int64_t exhaustive_optimum(const Challenge& challenge) {
  // The cost is about n times 2^n steps, and the shift below needs n under 64. The tests here call
  // it with at most 20 items.
  const uint64_t n = challenge.weights.size();
  auto pair = [&](uint64_t a, uint64_t b) -> int64_t {
    return a < b ? challenge.pair_values[a][b] : challenge.pair_values[b][a];
  };
  // Invariant: contribution[i] is item i's own value plus its pair values with every other
  // selected item, whether or not i is selected. With nothing selected that is just the item
  // values.
  std::vector<int64_t> contribution(challenge.values.begin(), challenge.values.end());
  std::vector<bool> selected(n, false);
  int64_t value = 0;
  int64_t weight = 0;
  int64_t best = 0;
  // Step g flips the item at g's lowest set bit, which visits each non-empty subset once. For n =
  // 2, g = 1 flips item 0 giving {0}, g = 2 flips item 1 giving {0, 1}, and g = 3 flips item 0
  // giving {1}. The empty subset is covered by best starting at 0.
  for (uint64_t g = 1; g < (uint64_t{1} << n); ++g) {
    const uint64_t i = static_cast<uint64_t>(std::countr_zero(g));
    // The sign must be read before selected[i] is flipped. Since contribution[i] leaves out i
    // itself, the same number is right for adding the item and for taking it out.
    const int64_t sign = selected[i] ? -1 : 1;
    value += sign * contribution[i];
    weight += sign * challenge.weights[i];
    selected[i] = !selected[i];
    for (uint64_t j = 0; j < n; ++j) {
      // The other items gain or lose their pair with i, which keeps the invariant for the next
      // step.
      if (j != i) contribution[j] += sign * pair(i, j);
    }
    if (weight <= challenge.max_weight && value > best) best = value;
  }
  return best;
}

Seed seed_of(uint8_t first) {
  Seed seed{};
  // The cast wraps modulo 256. With first = 40 the last byte is 40 + 217 = 257, stored as 1.
  for (int k = 0; k < 32; ++k) seed[k] = static_cast<uint8_t>(first + 7 * k);
  return seed;
}

// Records every saved selection with the host's scoring of it.
struct Recorder {
  // Not owned: the challenge must outlive the recorder.
  const Challenge* challenge;
  std::vector<std::vector<uint64_t>> saved;
  std::vector<int64_t> scores;  // -1 for a solution scoring rejects

  static void save(void* context, const Solution& best) {
    auto& self = *static_cast<Recorder*>(context);
    // The items are copied in their saved order, so the record stays valid whatever happens to
    // best after the call.
    self.saved.emplace_back(best.items.begin(), best.items.end());
    auto score = self.challenge->evaluate_total_value(best);
    self.scores.push_back(score.ok() ? static_cast<int64_t>(score.value()) : -1);
  }
  // The sink carries this object's address, so the recorder must stay in place for as long as the
  // search may save.
  tabu::ImprovementSink sink() { return {this, &Recorder::save}; }
};

// Runs the search and checks what every run must show: the first save is
// the empty selection, each later one scores strictly more, the last is the
// outcome, whose value scoring confirms.
tabu::SearchOutcome run_checked(const Challenge& challenge, const tabu::SearchSettings& settings) {
  Recorder recorder{&challenge, {}, {}};
  auto result = tabu::search(challenge, settings, recorder.sink());
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : std::string(result.error().message()));
  // A refused run has already failed the expectation above. The default outcome lets the caller go
  // on without reading a missing value.
  if (!result.ok()) return {};
  tabu::SearchOutcome outcome = std::move(result).value();
  EXPECT_FALSE(recorder.saved.empty());
  // EXPECT does not stop the function, so this return keeps front() and back() off an empty
  // vector.
  if (recorder.saved.empty()) return outcome;
  EXPECT_TRUE(recorder.saved.front().empty()) << "the empty selection comes first";
  for (size_t k = 1; k < recorder.scores.size(); ++k) {
    // A rejected save scores -1, which can't exceed the score before it, so this check catches
    // invalid selections as well as saves that don't improve.
    EXPECT_GT(recorder.scores[k], recorder.scores[k - 1]) << "save " << k;
  }
  // The vectors are compared element by element, so the order of the items has to match too.
  EXPECT_EQ(recorder.saved.back(),
            std::vector<uint64_t>(outcome.best.items.begin(), outcome.best.items.end()));
  EXPECT_EQ(recorder.scores.back(), outcome.best_value);
  EXPECT_EQ(recorder.saved.size(), outcome.saves);
  return outcome;
}

tabu::SearchSettings quick_settings() {
  tabu::SearchSettings settings;
  // The iteration limit bounds each run. The other settings keep their defaults.
  settings.max_iterations = 3000;
  return settings;
}

TEST(TabuSearch, FindsTheOptimumOfSmallGeneratedInstances) {
  struct Case {
    uint64_t num_items;
    uint32_t density;
    uint8_t seed;
  };
  // Sizes stop at 20 so that the enumeration needs at most 2^20 - 1 = 1048575 steps per case.
  const Case cases[] = {
      {1, 50, 1}, {2, 100, 2}, {5, 10, 3},   {8, 5, 4},     {8, 100, 5},  {12, 25, 6},  {12, 75, 7},
      {15, 1, 8}, {16, 50, 9}, {18, 10, 10}, {18, 100, 11}, {20, 25, 12}, {20, 50, 13}, {20, 5, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.num_items) + " density=" + std::to_string(c.density) +
                 " seed=" + std::to_string(c.seed));
    const Challenge challenge =
        Challenge::generate_instance(seed_of(c.seed), Track{c.num_items, c.density});
    const tabu::SearchOutcome outcome = run_checked(challenge, quick_settings());
    EXPECT_EQ(outcome.best_value, exhaustive_optimum(challenge));
  }
}

// A challenge from rows of pair values, as given (not necessarily symmetric).
Challenge hand_made(std::vector<uint32_t> weights, std::vector<uint32_t> values,
                    std::vector<std::vector<int32_t>> pairs, uint32_t max_weight) {
  Challenge challenge;
  // The item count comes from the weights alone and no lengths are compared, so a test can also
  // build a challenge whose parts disagree.
  challenge.num_items = weights.size();
  challenge.weights.assign(weights.begin(), weights.end());
  challenge.values.assign(values.begin(), values.end());
  for (const auto& row : pairs) challenge.pair_values.emplace_back(row.begin(), row.end());
  challenge.max_weight = max_weight;
  return challenge;
}

TEST(TabuSearch, FindsTheOptimumOfHandMadeChallenges) {
  struct Case {
    const char* name;
    Challenge challenge;
    int64_t optimum;
  };
  // Some optima by hand: in the first case items 0 and 3 give 10 + 1 + 5 = 16, while items 0 and 1
  // give only 20 - 15 = 5. In the asymmetric case all three items give 3 + 10 - 3 + 2 = 12. In the
  // last case items 1 and 2 give 20 + 20 + 25 = 65 at weight 8, while adding item 0 brings the
  // total down to 15.
  const Case cases[] = {
      {"negative pairs: the two best items spoil each other",
       hand_made({1, 1, 1, 1}, {10, 10, 10, 1},
                 {{0, -15, -15, 5}, {-15, 0, -15, 0}, {-15, -15, 0, 0}, {5, 0, 0, 0}}, 3),
       16},
      {"every pair negative and no item value: nothing beats the empty selection",
       hand_made({1, 2, 3}, {0, 0, 0}, {{0, -5, -1}, {-5, 0, -7}, {-1, -7, 0}}, 6), 0},
      {"zero capacity, items of weight", hand_made({1, 2}, {9, 9}, {{0, 3}, {3, 0}}, 0), 0},
      {"zero capacity, weightless items still fit",
       hand_made({0, 3, 0}, {4, 9, 0}, {{0, 1, 6}, {1, 0, 1}, {6, 1, 0}}, 0), 10},
      {"a pair that pays only together, items worth nothing alone",
       hand_made({2, 2, 3}, {0, 0, 1}, {{0, 7, 0}, {7, 0, 0}, {0, 0, 0}}, 4), 7},
      {"a heavy item worth most can never fit",
       hand_made({5, 1, 1}, {100, 2, 3}, {{0, 50, 50}, {50, 0, 1}, {50, 1, 0}}, 4), 6},
      {"asymmetric rows and a diagonal: scoring reads the upper triangle only",
       hand_made({1, 1, 1}, {1, 1, 1}, {{40, 10, -3}, {-100, 40, 2}, {9, -50, 40}}, 3), 12},
      {"an improving drop after filling: the lightest best ratio item hurts the rest",
       hand_made({1, 4, 4}, {30, 20, 20}, {{0, -40, -40}, {-40, 0, 25}, {-40, 25, 0}}, 9), 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stated optimum is checked first, so that a mistake in the table isn't reported as a
    // failure of the search.
    ASSERT_EQ(exhaustive_optimum(c.challenge), c.optimum) << "the case's stated optimum";
    const tabu::SearchOutcome outcome = run_checked(c.challenge, quick_settings());
    EXPECT_EQ(outcome.best_value, c.optimum);
    // Saves must improve strictly, so a selection that only ties at 0 can't replace the empty one.
    // A single item in the second case is such a tie.
    if (c.optimum == 0) EXPECT_TRUE(outcome.best.items.empty());
  }
}

TEST(TabuSearch, SameChallengeAndSettingsGiveTheSameRun) {
  // At 120 items enumeration is out of reach, so this test compares two runs with each other, not
  // with an optimum.
  const Challenge challenge = Challenge::generate_instance(seed_of(40), Track{120, 30});
  tabu::SearchSettings settings = quick_settings();
  settings.max_iterations = 4000;
  const tabu::SearchOutcome first = run_checked(challenge, settings);
  const tabu::SearchOutcome second = run_checked(challenge, settings);
  EXPECT_EQ(first.best, second.best);
  EXPECT_EQ(first.best_iteration, second.best_iteration);
  // Both runs are expected to use up the whole limit, not to end early.
  EXPECT_EQ(first.iterations, 4000u);
  EXPECT_EQ(second.iterations, 4000u);
  EXPECT_EQ(first.rounds, second.rounds);
  EXPECT_GT(first.rounds, 0u) << "the limit covers several rounds";
  EXPECT_FALSE(first.stopped_by_budget) << "a plain build has no budget";
}

TEST(TabuSearch, RefusesChallengesAndSettingsItCannotUse) {
  Challenge short_values = hand_made({1, 2}, {1, 2}, {{0, 0}, {0, 0}}, 3);
  short_values.values.pop_back();
  const auto mismatch = tabu::search(short_values, tabu::SearchSettings{});
  ASSERT_FALSE(mismatch.ok());

  const Challenge fine = hand_made({1}, {1}, {{0}}, 1);
  struct Case {
    tabu::SearchSettings settings;
    const char* names;
  };
  // Each case starts from the default settings and changes only the fields its lambda names, so
  // the refusal can be tied to them.
  auto with = [](auto change) {
    tabu::SearchSettings s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {with([](auto& s) { s.tenure_min = 9, s.tenure_max = 8; }), "'tenure_min'"},
      {with([](auto& s) { s.candidates = 0; }), "'candidates'"},
      {with([](auto& s) { s.candidates = 65; }), "'candidates'"},
      {with([](auto& s) { s.compound_candidates = 17; }), "'compound_candidates'"},
      {with([](auto& s) { s.perturbation_percent = 101; }), "'perturbation_percent'"},
      {with([](auto& s) { s.tenure_max = 2000000; }), "'tenure_max'"},
      {with([](auto& s) { s.fuel_reserve = -1; }), "'fuel_reserve'"},
  };
  for (const Case& c : cases) {
    const auto result = tabu::search(fine, c.settings);
    ASSERT_FALSE(result.ok()) << c.names;
    // The message must contain the quoted name of the setting at fault, and the rest of its
    // wording is left open.
    EXPECT_NE(result.error().message().find(c.names), std::string_view::npos)
        << result.error().message();
  }
}

}  // namespace
