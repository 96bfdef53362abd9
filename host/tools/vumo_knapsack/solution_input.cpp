/*
 * Turns the two command-line forms of a solution into a knapsack::Solution and prints results as
 * single lines. Both readers throw UsageError on malformed input but check only the form;
 * duplicates, bounds and weight are left to evaluation. On the way out, print_object builds a
 * one-member object and hands its text to print_line.
 */
#include "solution_input.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "argument_reader.h"
#include "vumo-challenges/src/knapsack/solution_text.h"

namespace vumo_knapsack {
namespace {

namespace json = vumo::json;
using vumo_tools::UsageError;

std::string text_of(std::string_view view) { return std::string(view); }

}  // namespace

knapsack::Solution read_items_option(const std::string& text) {
  auto parsed = json::parse(text);
  if (!parsed) {
    const vumo::String where = parsed.error().describe();
    throw UsageError("--items is not valid JSON: " + text_of(where));
  }
  const json::Value& value = parsed.value();
  if (!value.is_array()) throw UsageError("--items must be a JSON array of item indices");
  knapsack::Solution solution;
  const json::Array& items = value.as_array();
  solution.items.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Empty for entries such as -1 or 1.5. Order and repeats are kept as given.
    const std::optional<uint64_t> index = items[i].get_integer<uint64_t>();
    if (!index) {
      throw UsageError("--items entry " + std::to_string(i) +
                       " is not an item index (an integer from 0 to 18446744073709551615)");
    }
    solution.items.push_back(*index);
  }
  return solution;
}

knapsack::Solution read_solution_text(const std::string& text) {
  // The qualifier is essential: unqualified, the name would find this function itself and recurse.
  vumo::Result<knapsack::Solution> solution = knapsack::read_solution_text(text);
  if (!solution) throw UsageError(text_of(solution.error().message()));
  return std::move(solution).value();
}

void print_line(std::string_view text) {
  // Written by length because a string_view need not end in a null character.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void print_object(std::string_view key, json::Value value) {
  json::Object object;
  object.insert(vumo::make_string(key), std::move(value));
  vumo::String out;
  json::write(json::Value(std::move(object)), out);
  print_line(out);
}

}  // namespace vumo_knapsack
