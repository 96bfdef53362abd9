// What the reference host does with the solutions a plug-in saves through the
// knapsack callback: it copies each one, scores it itself against the
// challenge (a plug-in's claim about its solution is never trusted) and keeps
// the best valid one.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_host {

// Where the host's knapsack callback delivers each saved solution. The items
// are borrowed for the call: a sink that keeps them copies them.
class SolutionSink {
 public:
  virtual void save(const uint64_t* items, uint64_t count) noexcept = 0;

 protected:
  ~SolutionSink() = default;
};

// A valid solution and the total value the host gave it.
struct BestSolution {
  uint32_t total_value = 0;
  std::vector<uint64_t> items;  // in the order they were saved
  friend bool operator==(const BestSolution&, const BestSolution&) = default;
};

struct ScoredSolutions {
  uint64_t saved = 0;                // solutions received
  uint64_t invalid = 0;              // of those, rejected by evaluate_total_value
  std::optional<BestSolution> best;  // the first of the highest value among the valid ones
};

// Scores every saved solution with Challenge::evaluate_total_value. Several
// threads may save at once; of equal values the first to be scored wins.
class SolutionScorer final : public SolutionSink {
 public:
  // `challenge` is borrowed and must outlive the scorer.
  explicit SolutionScorer(const vumo_challenges::knapsack::Challenge& challenge)
      : challenge_(challenge) {}

  void save(const uint64_t* items, uint64_t count) noexcept override;
  // A saved solution that cannot be valid and was therefore not handed over
  // (more items than the challenge has, or none to read): saved and invalid.
  void count_invalid() noexcept;

  ScoredSolutions result() const;

 private:
  const vumo_challenges::knapsack::Challenge& challenge_;
  mutable std::mutex mutex_;
  ScoredSolutions scored_;
};

// A solution of more items than the challenge has is invalid whatever they
// are: either an index repeats or one is out of range.
inline bool longer_than_any_valid(const vumo_challenges::knapsack::Challenge& challenge,
                                  uint64_t count) {
  return count > challenge.weights.size();
}

// The report fields of the best solution, each null when there is none:
// "total_value", "solution" (its Solution text form) and "items". Appended
// as `, "key": value` pairs.
void append_best_solution_fields(std::string& out, const std::optional<BestSolution>& best);

}  // namespace vumo_host
