/*
 * Holds the length checks that make a Challenge's arrays fit to be indexed together, and the
 * conversions of seeds and solutions between their forms. The number of weights is the reference:
 * the other arrays are compared with it, and checked_challenge first ties it to num_items.
 * Failures are returned as errors that name the first mismatch, and nothing here keeps state
 * between calls.
 */
#include "vumo-challenges/src/knapsack/mod.h"

#include <optional>

#include "vumo/message.h"

namespace vumo_challenges::knapsack {
namespace {

// The one wording of a sequence of the wrong length, for the JSON reader,
// evaluation and the plug-ins alike: `field` (or row `row` of it) has
// `found` entries where `expected` belong, `per` saying why that many.
vumo::ErrorPtr length_error(std::string_view field, std::optional<std::size_t> row,
                            std::size_t found, uint64_t expected, std::string_view per) {
  if (row) {
    return vumo::join_error({"invalid length: `", field, "`[", *row, "] has ", found,
                             " entries, expected ", expected, " (", per, ") in struct Challenge"});
  }
  return vumo::join_error({"invalid length: `", field, "` has ", found, " entries, expected ",
                           expected, " (", per, ") in struct Challenge"});
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

vumo::Status check_item_lengths(const Challenge& challenge) {
  constexpr std::string_view kPerWeight = "one per weight";
  const std::size_t n = challenge.weights.size();
  if (challenge.values.size() != n) {
    return length_error("values", std::nullopt, challenge.values.size(), n, kPerWeight);
  }
  if (challenge.pair_values.size() != n) {
    return length_error("pair_values", std::nullopt, challenge.pair_values.size(), n, kPerWeight);
  }
  // The number of rows has to be settled before this loop, which indexes pair_values up to the
  // number of weights.
  for (std::size_t row = 0; row < n; ++row) {
    const std::size_t found = challenge.pair_values[row].size();
    if (found != n) return length_error("pair_values", row, found, n, kPerWeight);
  }
  return vumo::ok_status();
}

// Takes the fields by value, so a caller can move a large matrix in and get it back without a
// copy.
vumo::Result<Challenge> checked_challenge(Challenge fields) {
  if (fields.weights.size() != fields.num_items) {
    return length_error("weights", std::nullopt, fields.weights.size(), fields.num_items,
                        "num_items");
  }
  if (vumo::Status lengths = check_item_lengths(fields); !lengths)
    return std::move(lengths).error();
  return fields;
}

Solution to_solution(const SolutionData& data) { return Solution{data.items}; }

SolutionData to_solution_data(const Solution& solution) { return SolutionData{solution.items}; }

vumo::Result<Seed> read_seed_hex(std::string_view text) {
  constexpr std::string_view kExpected = "invalid seed: expected 64 hexadecimal digits, found ";
  if (text.size() != 64) return vumo::join_error({kExpected, text.size(), " characters"});
  Seed seed{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      // The offset counts characters, not bytes: a bad second digit of byte 3 is reported at
      // offset 7. If both digits are bad, the first is named.
      return vumo::join_error(
          {kExpected, "a non-hex character at offset ", high < 0 ? 2 * i : 2 * i + 1});
    }
    // The first digit is the high half, so "a7" gives 10 << 4 | 7 = 167.
    seed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return seed;
}

vumo::String write_seed_hex(const Seed& seed) {
  static constexpr char kDigits[] = "0123456789abcdef";
  vumo::String text;
  text.reserve(64);
  // Two digits per byte, zeros included, keep the text at the 64 characters read_seed_hex demands.
  for (const uint8_t byte : seed) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

}  // namespace vumo_challenges::knapsack
