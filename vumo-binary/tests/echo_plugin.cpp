// A test plug-in on the same boundary as the real one, with an algorithm
// that shows what it received instead of solving anything.
//
// solve_challenge returns an error value whose message renders the map:
// "absent", or "present:" followed by key=value for every member in the
// order the map yields them, joined by ';' (values as compact JSON). A few
// keys make it misbehave instead, to show what the boundary contains:
//   "!fail"      raises a vumo::Failure
//   "!std"       throws a standard-library exception (std::bad_alloc)
//   "!foreign"   throws a type that is neither ours nor the standard library's
//   "!callback"  saves the solution {0, 2} through the host callback
// help raises a failure, to show that it cannot reach the caller.
#include <new>
#include <source_location>

#include "vumo-binary/src/boundary.h"
#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/json.h"

namespace echo {

// What a failure from outside the library looks like to it: a type that is
// neither vumo::Failure nor a standard exception.
struct ForeignFailure {
  int code;
};

vumo::ErrorPtr solve_challenge(const vumo_challenges::knapsack::Challenge&,
                               vumo::HostCallback callback,
                               const std::optional<vumo::HyperparameterMap>& map) {
  if (!map) return vumo::make_error("absent");
  if (map->contains("!fail")) vumo::raise_failure("echo solver failing on purpose");
  if (map->contains("!std")) throw std::bad_alloc();
  if (map->contains("!foreign")) throw ForeignFailure{7};
  if (map->contains("!callback")) {
    const uint64_t items[] = {0, 2};
    callback.save_solution(items, 2);
  }
  vumo::String rendered = vumo::make_string("present:");
  bool first = true;
  for (const vumo::json::Member& member : *map) {
    if (!first) rendered += ';';
    first = false;
    rendered += member.key;
    rendered += '=';
    vumo::json::write(member.value, rendered);
  }
  return vumo::make_error(rendered);
}

void help() { vumo::raise_failure("echo help failing on purpose"); }

}  // namespace echo

extern "C" VUMO_PLUGIN_EXPORT vumo_error* entry_point(const vumo_challenge* challenge,
                                                      void* callback_context,
                                                      const void* callback_operations,
                                                      vumo_hyperparameters_text* hyperparameters) {
  return vumo_binary::run_entry_point<vumo_challenges::knapsack::Challenge, &echo::solve_challenge>(
      challenge, callback_context, callback_operations, hyperparameters,
      std::source_location::current());
}

extern "C" VUMO_PLUGIN_EXPORT void help() { vumo_binary::run_help<&echo::help>(); }
