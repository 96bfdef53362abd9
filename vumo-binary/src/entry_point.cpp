// The plug-in's two exports: entry_point runs quad_quick on a knapsack
// challenge, help prints quad_quick's help text.
#include <source_location>

#include "algorithms/knapsack/quad_quick/quad_quick.h"
#include "vumo-binary/src/boundary.h"

namespace quad_quick = vumo_algorithms::knapsack::quad_quick;

// The record must exist even when there is no text: absence is marked by a capacity of
// VUMO_TEXT_ABSENT, not by a null pointer. The caller owns a non-null result.
extern "C" VUMO_PLUGIN_EXPORT vumo_error* entry_point(const vumo_challenge* challenge,
                                                      void* callback_context,
                                                      const void* callback_operations,
                                                      vumo_hyperparameters_text* hyperparameters) {
  // current() is evaluated here so that reports of a bad text name this function, not boundary.h.
  return vumo_binary::run_entry_point<quad_quick::Challenge, &quad_quick::solve_challenge>(
      challenge, callback_context, callback_operations, hyperparameters,
      std::source_location::current());
}

extern "C" VUMO_PLUGIN_EXPORT void help() { vumo_binary::run_help<&quad_quick::help>(); }
