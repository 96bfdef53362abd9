// The commands of vumo-knapsack, one file each with its usage text;
// main.cpp lists them.
#pragma once

#include "argument_reader.h"

namespace vumo_knapsack {

// A solution that evaluation rejects: {"error": ...} on standard output.
inline constexpr int kRejectedStatus = 1;

// The help line of --items, in the usage of each command that takes it.
#define VUMO_KNAPSACK_ITEMS_HELP \
  "  --items JSON_ARRAY   the selected item indices, for example [0,3,7]\n"

extern const char kGenerateUsage[];
extern const char kEvaluateUsage[];
extern const char kEncodeSolutionUsage[];
extern const char kDecodeSolutionUsage[];

int generate_command(vumo_tools::ArgumentReader& arguments);
int evaluate_command(vumo_tools::ArgumentReader& arguments);
int encode_solution_command(vumo_tools::ArgumentReader& arguments);
int decode_solution_command(vumo_tools::ArgumentReader& arguments);

}  // namespace vumo_knapsack
