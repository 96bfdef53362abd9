/*
 * Turns the texts of the challenge options into knapsack records, and each refusal into a
 * UsageError that starts with the option's name. The parsers hand back either a value or an error,
 * so each reader tests the result before it takes the value. Generation needs a parsed seed and
 * track, weighs the memory first and then builds the instance. Reading a challenge loads the file
 * whole and parses its text.
 */
#include "challenge_options.h"

#include "argument_reader.h"
#include "input_file.h"
#include "vumo-challenges/src/knapsack/instance_size.h"
#include "vumo/failure.h"
#include "vumo_host/memory_limit.h"

namespace vumo_tools {
namespace {

std::string text_of(std::string_view text) { return std::string(text); }

}  // namespace

knapsack::Seed read_seed_option(const std::string& text) {
  auto seed = knapsack::read_seed_hex(text);
  if (!seed) throw UsageError("option --seed: " + text_of(seed.error().message()));
  return seed.value();
}

knapsack::Track read_track_option(const std::string& text) {
  auto track = knapsack::read_track(text);
  if (!track) throw UsageError("option --track: " + text_of(track.error().message()));
  return track.value();
}

knapsack::Challenge generate_challenge(const knapsack::Seed& seed, const knapsack::Track& track,
                                       const std::string& track_text, InstanceFootprint footprint) {
  // An empty text means that the instance fits; any other text is the reason put in the message.
  const std::string too_large = vumo_host::memory_problem(
      knapsack::instance_bytes(track.num_items, footprint.bytes_per_pair, footprint.bytes_per_item),
      knapsack::instance_name(track.num_items));
  if (!too_large.empty()) throw UsageError("option --track: " + too_large);
  try {
    return knapsack::Challenge::generate_instance(seed, track);
  } catch (const vumo::Failure&) {
    // The failure's report (for example an invalid probability for a
    // density above 100) is already on standard error.
    throw UsageError("option --track: no instance can be generated under " + track_text);
  }
}

knapsack::Challenge read_challenge_option(const std::string& path) {
  // A file that cannot be read already throws a complete UsageError here, so only parse errors
  // need the option and path added below.
  const std::string text = read_input_file("--challenge", path);
  auto challenge = knapsack::read_challenge_json(text);
  if (!challenge) {
    throw UsageError("option --challenge: " + path + ": " + text_of(challenge.error().message()));
  }
  return std::move(challenge).value();
}

}  // namespace vumo_tools
