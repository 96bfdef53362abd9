#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_challenges::knapsack {
namespace {

vumo::ErrorPtr length_error(std::string_view what, std::size_t found, std::size_t expected) {
  vumo::String message = vumo::make_string("Challenge is malformed: ");
  message.append(what);
  message.append(" has ");
  vumo::append_decimal(message, static_cast<unsigned long long>(found));
  message.append(" entries, expected ");
  vumo::append_decimal(message, static_cast<unsigned long long>(expected));
  message.append(" (one per weight)");
  return vumo::make_error(message);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

vumo::Status check_item_lengths(const Challenge& challenge) {
  const std::size_t n = challenge.weights.size();
  if (challenge.values.size() != n) return length_error("values", challenge.values.size(), n);
  if (challenge.pair_values.size() != n) {
    return length_error("pair_values", challenge.pair_values.size(), n);
  }
  for (std::size_t row = 0; row < n; ++row) {
    const std::size_t found = challenge.pair_values[row].size();
    if (found != n) {
      vumo::String what = vumo::make_string("row ");
      vumo::append_decimal(what, static_cast<unsigned long long>(row));
      what.append(" of pair_values");
      return length_error(what, found, n);
    }
  }
  return vumo::ok_status();
}

Solution to_solution(const SolutionData& data) { return Solution{data.items}; }

SolutionData to_solution_data(const Solution& solution) { return SolutionData{solution.items}; }

vumo::Result<Seed> read_seed_hex(std::string_view text) {
  if (text.size() != 64) {
    vumo::String message = vumo::make_string("invalid seed: expected 64 hexadecimal digits, found ");
    vumo::append_decimal(message, static_cast<unsigned long long>(text.size()));
    message.append(" characters");
    return vumo::make_error(message);
  }
  Seed seed{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      vumo::String message =
          vumo::make_string("invalid seed: expected 64 hexadecimal digits, found a non-hex character at offset ");
      vumo::append_decimal(message, static_cast<unsigned long long>(high < 0 ? 2 * i : 2 * i + 1));
      return vumo::make_error(message);
    }
    seed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return seed;
}

vumo::String write_seed_hex(const Seed& seed) {
  static constexpr char kDigits[] = "0123456789abcdef";
  vumo::String text;
  text.reserve(64);
  for (const uint8_t byte : seed) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

}  // namespace vumo_challenges::knapsack
