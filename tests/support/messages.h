// The literal messages a call of the knapsack plug-ins returns, as tests and
// fuzz checks expect them.
#pragma once

namespace vumo_testing {

// quad_quick's answer to every call whose hyperparameters parse.
inline constexpr char kRetired[] = "This algorithm is no longer compatible.";
// A failure contained in entry_point (its report goes to standard error).
inline constexpr char kPanic[] = "Panic occurred calling solve_challenge";

}  // namespace vumo_testing
