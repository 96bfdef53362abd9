// The knapsack challenge: its records, the generation of an instance from a
// seed, the scoring of a solution, and the serialised forms of the records.
//
// A Challenge is a set of items, each with a weight and a value, a value for
// every pair of items (earned only when both are selected) and a weight
// limit. Challenge crosses the plug-in boundary as this very record (host and
// plug-in are built from the same headers), so it stays a plain aggregate of
// fixed-width integers and vumo containers.
//
// The Solution text form (base64 of zlib-compressed bytes) lives apart, in
// solution_text.h, so that code linking only this header's operations never
// pulls in zlib.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "vumo/containers.h"
#include "vumo/error.h"

namespace vumo_challenges::knapsack {

using Seed = std::array<uint8_t, 32>;

// The parameters an instance is generated under.
struct Track {
  uint64_t num_items = 0;
  // A percentage 0..100: the chance that an item's value, and that a pair
  // value, is non-zero. Above 100 generation of a non-empty instance fails.
  uint32_t density = 0;

  friend bool operator==(const Track&, const Track&) = default;
};

// A solver's answer: indices of the selected items, unchecked (they may be
// out of range or repeated; evaluation rejects such solutions).
struct Solution {
  vumo::Vector<uint64_t> items;

  friend bool operator==(const Solution&, const Solution&) = default;
};

// The structured (JSON) form of a solution: the same content, with named
// fields.
struct SolutionData {
  vumo::Vector<uint64_t> items;

  friend bool operator==(const SolutionData&, const SolutionData&) = default;
};

// One generated instance. Invariants of every generated instance:
//  - weights, values and pair_values have num_items entries, and every row of
//    pair_values has num_items entries (a square matrix);
//  - weights lie in 1..50, values are 0 or in 1..100;
//  - pair_values is symmetric with a zero diagonal, other entries 0 or 1..100;
//  - max_weight is the wrapping u32 sum of weights, halved and rounded down.
struct Challenge {
  Seed seed{};
  uint64_t num_items = 0;
  vumo::Vector<uint32_t> weights;
  vumo::Vector<uint32_t> values;
  vumo::Vector<vumo::Vector<int32_t>> pair_values;
  uint32_t max_weight = 0;

  // Builds the instance of `seed` and `track`, deterministic bit for bit.
  // Raises vumo::Failure for a density above 100 (with at least one item) and
  // for sizes that cannot be addressed; nothing partial is ever returned.
  static Challenge generate_instance(const Seed& seed, const Track& track);

  // Checks `solution` (no duplicates, indices in range, total weight within
  // max_weight) and returns its total value: item values plus the pair value
  // of every two selected items, floored at zero. A challenge whose sequence
  // lengths disagree with its number of weights is reported as an error.
  vumo::Result<uint32_t> evaluate_total_value(const Solution& solution) const;

  friend bool operator==(const Challenge&, const Challenge&) = default;
};

// An error unless values, pair_values and every row of pair_values have as
// many entries as weights; evaluation relies on it, and so do the solvers.
vumo::Status check_item_lengths(const Challenge& challenge);

// The one checked way to a Challenge from its fields: weights must have
// num_items entries, and values, pair_values and each of its rows as many as
// weights. The error names the first sequence that does not, in the wording
// check_item_lengths uses. The JSON reader returns only what passed it.
vumo::Result<Challenge> checked_challenge(Challenge fields);

Solution to_solution(const SolutionData& data);
SolutionData to_solution_data(const Solution& solution);

// ---- Serialised forms ------------------------------------------------------

// Track text: "num_items=N,density=D", both keys exactly once in any order,
// decimal digits only, no whitespace.
vumo::Result<Track> read_track(std::string_view text);
vumo::String write_track(const Track& track);

// Seeds as text: 64 hexadecimal digits (either case), byte 0 first. Writing
// gives lower case.
vumo::Result<Seed> read_seed_hex(std::string_view text);
vumo::String write_seed_hex(const Seed& seed);

// Challenge as a JSON object keyed by its field names, the seed as 64 hex
// digits. Reading rejects a challenge whose lengths break the invariants.
vumo::Result<Challenge> read_challenge_json(std::string_view text);
vumo::String write_challenge_json(const Challenge& challenge);

// SolutionData as a JSON object {"items": [...]}.
vumo::Result<SolutionData> read_solution_data_json(std::string_view text);
vumo::String write_solution_data_json(const SolutionData& data);

}  // namespace vumo_challenges::knapsack
