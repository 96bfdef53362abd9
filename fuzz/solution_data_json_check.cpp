/*
 * Reads the input as SolutionData JSON and checks either the refusal's wording or that the
 * accepted record survives writing and reading back. An accepted record must also survive
 * conversion to a Solution and back.
 */
#include "fuzz/check_support.h"
#include "fuzz/checks.h"
#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_fuzz {

namespace knapsack = vumo_challenges::knapsack;

void check_solution_data_json(const uint8_t* data, std::size_t size) {
  constexpr std::string_view kTarget = "solution_data_json";
  // Taken before any record exists and verified after the block has destroyed them all, so live
  // records are not counted as leaks.
  const LiveBlocks live(kTarget);
  {
    vumo::Result<knapsack::SolutionData> solution =
        knapsack::read_solution_data_json(as_text(data, size));
    if (!solution) {
      check(contains(solution.error().message(), "struct SolutionData"), kTarget,
            "a refusal does not name the record it expected");
    } else {
      const vumo::String written = knapsack::write_solution_data_json(solution.value());
      vumo::Result<knapsack::SolutionData> again = knapsack::read_solution_data_json(view(written));
      check(again.ok(), kTarget, "written SolutionData does not read back");
      check(again.value() == solution.value(), kTarget,
            "written SolutionData reads back different");
      // Equal records must also give equal text, which comparing the records alone would not show.
      check(knapsack::write_solution_data_json(again.value()) == written, kTarget,
            "writing the same SolutionData twice gives different text");
      // The record and its plain form carry the same items.
      check(knapsack::to_solution_data(knapsack::to_solution(solution.value())) == solution.value(),
            kTarget, "SolutionData changes on its way through Solution");
    }
  }
  live.verify();
}

}  // namespace vumo_fuzz
