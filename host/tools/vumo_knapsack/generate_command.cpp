// vumo-knapsack generate: the instance of a seed and a track, in its
// structured JSON form.
#include <optional>
#include <string>

#include "challenge_options.h"
#include "commands.h"
#include "solution_input.h"

namespace vumo_knapsack {

const char kGenerateUsage[] =
    "usage: vumo-knapsack generate --seed HEX64 --track num_items=N,density=D\n"
    "\n"
    "Prints the instance generated from the seed and the track as a Challenge\n"
    "JSON object (seed, num_items, weights, values, pair_values, max_weight).\n"
    "\n"
    "  --seed HEX64    the 32-byte seed as 64 hexadecimal digits, byte 0 first\n"
    "  --track TEXT    num_items=N,density=D (density is a percentage, 0 to 100)\n";

namespace {

// What generate holds for an instance: the pair values (4 bytes an entry) and
// their JSON text (at most 4 bytes an entry, "100,"), which may be held twice
// while the text grows; per item a weight, a value, a row record and their text.
constexpr vumo_tools::InstanceFootprint kFootprint = {
    4 + 2 * 4, 2 * sizeof(uint32_t) + sizeof(vumo::Vector<int32_t>) + 2 * 2 * 4};

}  // namespace

int generate_command(vumo_tools::ArgumentReader& arguments) {
  std::optional<std::string> seed_text;
  std::optional<std::string> track_text;
  vumo_tools::read_text_options(arguments, {{"--seed", &seed_text}, {"--track", &track_text}});
  const std::string& seed_option = vumo_tools::required(seed_text, "--seed");
  const std::string& track_option = vumo_tools::required(track_text, "--track");
  const knapsack::Seed seed = vumo_tools::read_seed_option(seed_option);
  const knapsack::Track track = vumo_tools::read_track_option(track_option);
  const knapsack::Challenge challenge =
      vumo_tools::generate_challenge(seed, track, track_option, kFootprint);
  print_line(knapsack::write_challenge_json(challenge));
  return 0;
}

}  // namespace vumo_knapsack
