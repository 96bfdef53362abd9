#include "challenge_input.h"

#include <string>

#include "challenge_options.h"

namespace vumo_runtime {
namespace {

namespace knapsack = vumo_challenges::knapsack;

// The instance `run` generates when neither --track nor --challenge is given.
constexpr knapsack::Track kDefaultTrack = {50, 25};

// What the instance holds: 4 bytes a pair value; a weight, a value and a row
// record per item.
constexpr vumo_tools::InstanceFootprint kFootprint = {
    sizeof(int32_t), 2 * sizeof(uint32_t) + sizeof(vumo::Vector<int32_t>)};

}  // namespace

BuiltChallenge build_challenge(const ChallengeInput& input) {
  if (input.challenge_file) {
    return {vumo_tools::read_challenge_option(*input.challenge_file), std::nullopt};
  }
  const knapsack::Seed seed =
      input.seed_hex ? vumo_tools::read_seed_option(*input.seed_hex) : knapsack::Seed{};
  const knapsack::Track track =
      input.track ? vumo_tools::read_track_option(*input.track) : kDefaultTrack;
  return {vumo_tools::generate_challenge(
              seed, track, input.track ? *input.track : "the default track", kFootprint),
          track};
}

}  // namespace vumo_runtime
