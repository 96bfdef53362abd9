/*
 * Scores saved solutions against the challenge, keeps the counts and the best solution under a
 * mutex, and writes that best one out as JSON fields.
 */
#include "vumo_host/solution_scorer.h"

#include "vumo-challenges/src/knapsack/solution_text.h"

namespace vumo_host {

namespace knapsack = vumo_challenges::knapsack;

void SolutionScorer::save(const uint64_t* items, uint64_t count) noexcept {
  std::optional<uint32_t> value;
  // The length is checked first so that an absurd count is not copied. Null items pass only with a
  // count of 0, the empty solution.
  if (!longer_than_any_valid(challenge_, count) && (items != nullptr || count == 0)) {
    // The host's own copy, scored outside the lock: evaluation only reads.
    knapsack::Solution solution;
    if (count > 0) solution.items.assign(items, items + count);
    auto scored = challenge_.evaluate_total_value(solution);
    if (scored.ok()) value = scored.value();
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  ++scored_.saved;
  if (!value) {
    ++scored_.invalid;
    return;
  }
  // A tie keeps the earlier solution: after 50, 70, 70 the first 70 stays.
  if (scored_.best && scored_.best->total_value >= *value) return;
  scored_.best = BestSolution{*value, std::vector<uint64_t>(items, items + count)};
}

// Raises both counts, as an invalid save does, so that invalid stays a part of saved.
void SolutionScorer::count_invalid() noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++scored_.saved;
  ++scored_.invalid;
}

ScoredSolutions SolutionScorer::result() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return scored_;
}

// The output starts with a comma, so the caller must already have written a field.
void append_best_solution_fields(std::string& out, const std::optional<BestSolution>& best) {
  if (!best) {
    out += ", \"total_value\": null, \"solution\": null, \"items\": null";
    return;
  }
  out += ", \"total_value\": ";
  out += std::to_string(best->total_value);
  knapsack::Solution solution;
  solution.items.assign(best->items.begin(), best->items.end());
  const vumo::String text = knapsack::write_solution_text(solution);
  // Base64 text: nothing in it needs escaping.
  out += ", \"solution\": \"";
  out.append(text.data(), text.size());
  out += "\", \"items\": [";
  for (std::size_t i = 0; i < best->items.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(best->items[i]);
  }
  out += ']';
}

}  // namespace vumo_host
