// What the commands of vumo-knapsack read and print besides the instance:
// solutions given as item indices or as text, and one-member JSON objects.
#pragma once

#include <string>
#include <string_view>

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/json.h"

namespace vumo_knapsack {

namespace knapsack = vumo_challenges::knapsack;

// --items: a JSON array of unsigned 64-bit item indices.
knapsack::Solution read_items_option(const std::string& text);

// A solution in its text form.
knapsack::Solution read_solution_text(const std::string& text);

// `text` and a line feed on standard output.
void print_line(std::string_view text);

// {"KEY": VALUE} on one line.
void print_object(std::string_view key, vumo::json::Value value);

}  // namespace vumo_knapsack
