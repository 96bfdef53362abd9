#include "challenge_input.h"

#include <string>

#include "input_file.h"
#include "vumo-challenges/src/knapsack/instance_size.h"
#include "vumo_host/memory_limit.h"

namespace vumo_runtime {
namespace {

namespace knapsack = vumo_challenges::knapsack;

// The instance `run` generates when neither --track nor --challenge is given.
constexpr knapsack::Track kDefaultTrack = {50, 25};

// What the instance holds: 4 bytes a pair value; a weight, a value and a row
// record per item.
constexpr uint64_t kBytesPerPair = sizeof(int32_t);
constexpr uint64_t kBytesPerItem = 2 * sizeof(uint32_t) + sizeof(vumo::Vector<int32_t>);

std::string as_std(std::string_view text) { return std::string(text); }

}  // namespace

BuiltChallenge build_challenge(const ChallengeInput& input) {
  if (input.challenge_file) {
    const std::string text = read_input_file("--challenge", *input.challenge_file);
    auto challenge = knapsack::read_challenge_json(text);
    if (!challenge.ok()) {
      throw UsageError("option --challenge: " + *input.challenge_file + ": " +
                       as_std(challenge.error().message()));
    }
    return {std::move(challenge).value(), std::nullopt};
  }
  knapsack::Seed seed{};
  if (input.seed_hex) {
    auto parsed = knapsack::read_seed_hex(*input.seed_hex);
    if (!parsed.ok()) throw UsageError("option --seed: " + as_std(parsed.error().message()));
    seed = parsed.value();
  }
  knapsack::Track track = kDefaultTrack;
  if (input.track) {
    auto parsed = knapsack::read_track(*input.track);
    if (!parsed.ok()) throw UsageError("option --track: " + as_std(parsed.error().message()));
    track = parsed.value();
  }
  const std::string too_large =
      vumo_host::memory_problem(knapsack::instance_bytes(track.num_items, kBytesPerPair, kBytesPerItem),
                                knapsack::instance_name(track.num_items));
  if (!too_large.empty()) throw UsageError("option --track: " + too_large);
  try {
    return {knapsack::Challenge::generate_instance(seed, track), track};
  } catch (const vumo::Failure&) {
    // The failure's report is already on standard error.
    throw UsageError("option --track: no instance can be generated under " +
                     (input.track ? *input.track : std::string("the default track")));
  }
}

}  // namespace vumo_runtime
