// Challenge::evaluate_total_value: the scoring rule. The tests run in a fixed
// order and the first failing one decides the message: duplicates, then
// indices out of range, then the weight limit.

#include <cstdint>

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/hash_table.h"
#include "vumo/message.h"
#include "vumo/sort.h"

namespace vumo_challenges::knapsack {

vumo::Result<uint32_t> Challenge::evaluate_total_value(const Solution& solution) const {
  // Indices are tested against weights only, and values and the matrix are
  // read at those indices: a challenge whose lengths disagree is refused
  // rather than read out of bounds.
  if (vumo::Status shape = check_item_lengths(*this); !shape) return std::move(shape).error();

  const vumo::Vector<uint64_t>& items = solution.items;
  vumo::HashSet<uint64_t> distinct;
  distinct.reserve(items.size());
  for (const uint64_t index : items) {
    if (!distinct.insert(index)) return vumo::make_error("Duplicate items selected.");
  }

  uint32_t total_weight = 0;
  for (const uint64_t index : distinct) {
    if (index >= weights.size()) return vumo::join_error({"Item (", index, ") is out of bounds"});
    total_weight += weights[index];
  }
  if (total_weight > max_weight) {
    return vumo::join_error(
        {"Total weight (", total_weight, ") exceeded max weight (", max_weight, ")"});
  }

  // Ascending order, so each pair is read once, in the upper triangle (sorted
  // in one loop: std::sort's recursion would be a commit per return).
  vumo::Vector<uint64_t> ordered(distinct.begin(), distinct.end());
  vumo::sort_ascending(ordered.data(), ordered.size());

  // Wrapping 32-bit arithmetic on the two's-complement pattern of the total.
  uint32_t total = 0;
  for (const uint64_t index : ordered) total += values[index];
  const std::size_t k = ordered.size();
  for (std::size_t i = 0; i + 1 < k; ++i) {
    const int32_t* row = pair_values[ordered[i]].data();
    for (std::size_t j = i + 1; j < k; ++j) total += static_cast<uint32_t>(row[ordered[j]]);
  }
  return static_cast<int32_t>(total) < 0 ? 0u : total;
}

}  // namespace vumo_challenges::knapsack
