/*
 * Reads the input as Challenge JSON, then either checks the wording of the refusal or takes the
 * accepted record through write, read and write again. A failed check aborts the process, so each
 * step can rely on the ones before it.
 */
#include <optional>

#include "fuzz/check_support.h"
#include "fuzz/checks.h"
#include "vumo-challenges/src/knapsack/challenge_json_typed.h"
#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_fuzz {

namespace knapsack = vumo_challenges::knapsack;

void check_challenge_json(const uint8_t* data, std::size_t size) {
  constexpr std::string_view kTarget = "challenge_json";
  // Counted before the block below opens; its closing brace destroys the records and strings, so
  // verify() sees only what leaked.
  const LiveBlocks live(kTarget);
  {
    vumo::Result<knapsack::Challenge> challenge =
        knapsack::read_challenge_json(as_text(data, size));
    if (!challenge) {
      check(contains(challenge.error().message(), "struct Challenge"), kTarget,
            "a refusal does not name the record it expected");
    } else {
      const knapsack::Challenge& read = challenge.value();
      // Evaluation relies on these lengths; the reader promises them.
      check(read.weights.size() == read.num_items, kTarget, "weights do not match num_items");
      // The check above ties the weights to num_items and this one ties the other sequences to the
      // weights, so together they fix every length.
      check(knapsack::check_item_lengths(read).ok(), kTarget,
            "an accepted Challenge has sequences of other lengths than its weights");

      const vumo::String written = knapsack::write_challenge_json(read);
      vumo::Result<knapsack::Challenge> again = knapsack::read_challenge_json(view(written));
      // Must come before the value() calls below, which need a successful result.
      check(again.ok(), kTarget, "a written Challenge does not read back");
      check(again.value() == read, kTarget, "a written Challenge reads back different");
      check(knapsack::write_challenge_json(again.value()) == written, kTarget,
            "writing the same Challenge twice gives different text");
      // Written text has the plain shape the typed reader takes, so reading
      // an instance back never builds a JSON value of its pair values.
      const std::optional<knapsack::Challenge> typed =
          knapsack::read_typed_challenge_json(view(written));
      // has_value() is tested first, so an empty optional is reported and not dereferenced.
      check(typed.has_value() && *typed == read, kTarget,
            "the typed reader does not read a written Challenge to the same fields");
    }
  }
  live.verify();
}

}  // namespace vumo_fuzz
