/*
 * Feeds one byte stream to two readers, one taking it at once and one in pieces, each with its own
 * scorer over the same challenge. Their state and scores must match. The result is then tested
 * against rules of its own, and the best solution is valued again by the challenge itself.
 */
#include <algorithm>
#include <optional>

#include "fuzz/check_support.h"
#include "fuzz/checks.h"
#include "host/src/child_messages.h"
#include "host/tests/solution_fixture.h"
#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_fuzz {

namespace knapsack = vumo_challenges::knapsack;

void check_child_messages(const uint8_t* data, std::size_t size) {
  constexpr std::string_view kTarget = "child_messages";
  // An empty input has no byte to give the piece size, and size - 1 below would wrap around.
  if (size == 0) return;
  // The range is 1 to 256; the added one keeps the loop below advancing when the byte is 0.
  const std::size_t piece = std::size_t{data[0]} + 1;
  const char* stream = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  const LiveBlocks live(kTarget);
  {
    const knapsack::Challenge challenge = vumo_host_testing::small_challenge();
    vumo_host::SolutionScorer whole_scorer(challenge);
    vumo_host::SolutionScorer pieces_scorer(challenge);
    vumo_host::detail::ChildMessages whole(whole_scorer, challenge.weights.size());
    vumo_host::detail::ChildMessages pieces(pieces_scorer, challenge.weights.size());
    whole.feed(stream, length);
    // With a first byte of 3 and 10 stream bytes, the pieces are 4, 4 and 2 long.
    for (std::size_t at = 0; at < length; at += piece)
      pieces.feed(stream + at, std::min(piece, length - at));

    check(whole.fault() == pieces.fault(), kTarget, "the pieces decide whether a frame is faulty");
    check(whole.budget() == pieces.budget() && whole.finished() == pieces.finished() &&
              whole.call_ok() == pieces.call_ok() &&
              whole.error_message() == pieces.error_message() &&
              whole.load_error() == pieces.load_error() &&
              whole.final_counters() == pieces.final_counters(),
          kTarget, "the pieces change what the stream says");
    const vumo_host::ScoredSolutions a = whole_scorer.result();
    const vumo_host::ScoredSolutions b = pieces_scorer.result();
    check(a.saved == b.saved && a.invalid == b.invalid && a.best == b.best, kTarget,
          "the pieces change the scored solutions");
    // Both readings are known to agree here, so testing the one fed at once covers both.
    check(a.invalid <= a.saved, kTarget, "more invalid solutions than saved ones");
    check(!whole.finished() || whole.budget().has_value(), kTarget,
          "a call ended that never started");
    check(a.saved == 0 || whole.budget().has_value(), kTarget,
          "a solution before the call started");
    // No best solution means there is nothing to value again.
    if (a.best) {
      knapsack::Solution solution;
      solution.items.assign(a.best->items.begin(), a.best->items.end());
      vumo::Result<uint32_t> value = challenge.evaluate_total_value(solution);
      check(value.ok() && value.value() == a.best->total_value, kTarget,
            "the best solution is not valid at its value");
    }
  }
  live.verify();
}

}  // namespace vumo_fuzz
