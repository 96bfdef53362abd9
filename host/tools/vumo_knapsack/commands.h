// The commands of vumo-knapsack, one file each with its usage text;
// main.cpp lists them.
#pragma once

#include "argument_reader.h"

namespace vumo_knapsack {

// A solution that evaluation rejects: {"error": ...} on standard output.
inline constexpr int kRejectedStatus = 1;

extern const char kGenerateUsage[];
extern const char kEvaluateUsage[];
extern const char kEncodeSolutionUsage[];
extern const char kDecodeSolutionUsage[];

int generate_command(vumo_tools::ArgumentReader& arguments);
int evaluate_command(vumo_tools::ArgumentReader& arguments);
int encode_solution_command(vumo_tools::ArgumentReader& arguments);
int decode_solution_command(vumo_tools::ArgumentReader& arguments);

}  // namespace vumo_knapsack
