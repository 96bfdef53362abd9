/*
 * Parses arbitrary bytes as a Track: a refusal must name the expected form, and an accepted Track
 * must survive being written and read back.
 */
#include <optional>

#include "fuzz/check_support.h"
#include "fuzz/checks.h"
#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_fuzz {

namespace knapsack = vumo_challenges::knapsack;

void check_track_text(const uint8_t* data, std::size_t size) {
  constexpr std::string_view kTarget = "track_text";
  const LiveBlocks live(kTarget);
  {
    vumo::Result<knapsack::Track> track = knapsack::read_track(as_text(data, size));
    if (!track) {
      check(contains(track.error().message(), "a string of the form 'key=value,key=value'"),
            kTarget, "a refusal does not name the form it expected");
    } else {
      // The written text is never compared with the input, only with a second writing.
      const vumo::String written = knapsack::write_track(track.value());
      vumo::Result<knapsack::Track> again = knapsack::read_track(view(written));
      check(again.ok(), kTarget, "a written Track does not read back");
      check(again.value() == track.value(), kTarget, "a written Track reads back different");
      check(knapsack::write_track(again.value()) == written, kTarget,
            "writing the same Track twice gives different text");
    }
  }
  // The inner scope has closed, so its results and strings are destroyed before this runs.
  live.verify();
}

}  // namespace vumo_fuzz
