/*
 * Answers each solve request with a fixed error and each help request with a fixed text, keeping
 * no state between calls.
 */
#include "algorithms/knapsack/quad_quick/quad_quick.h"

#include <string_view>

#include "vumo/help_text.h"

namespace vumo_algorithms::knapsack::quad_quick {
namespace {

// The tests compare both texts exactly, so they must change together.
constexpr std::string_view kRetiredMessage = "This algorithm is no longer compatible.";
constexpr std::string_view kHelpText = "No help information available.\n";

}  // namespace

vumo::ErrorPtr solve_challenge(const Challenge&, vumo::HostCallback,
                               const std::optional<vumo::HyperparameterMap>&) {
  return vumo::make_error(kRetiredMessage);
}

void help() { vumo::write_help_text(kHelpText); }

}  // namespace vumo_algorithms::knapsack::quad_quick
