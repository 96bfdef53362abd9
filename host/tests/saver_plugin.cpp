// A test algorithm for the host's solution channel: it saves the solutions
// its hyperparameters list, in order, through the host callback, and then
// ends the way they say:
//   "solutions": [[i, ...], ...]   the item lists to save (default: none)
//   "then": "return"    return success (the default)
//           "fail"      return the error value "saver failing on purpose"
//           "exhaust"   call a metered function until the fuel budget runs out
//           "loop"      loop forever without calls (never committing, never exhausting)
//           "crash"     write to address "crash_address" (default 0)
//   "repeat": N         save the whole list N times (default 1)
//   "noise": N          first write N lines of text to standard output
#include <unistd.h>

#include <cstdint>
#include <source_location>

#include "vumo-binary/src/boundary.h"
#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/json.h"

namespace saver {

namespace knapsack = vumo_challenges::knapsack;

__attribute__((noinline)) uint64_t burn(uint64_t x) { return x * 6364136223846793005ULL + 1; }

vumo::ErrorPtr solve_challenge(const knapsack::Challenge&, vumo::HostCallback callback,
                               const std::optional<vumo::HyperparameterMap>& map) {
  if (!map) return {};
  if (const vumo::json::Value* noise = map->find("noise")) {
    static const char kLine[] = "saver noise on standard output\n";
    for (uint64_t i = 0; i < noise->as_unsigned(); ++i)
      if (::write(STDOUT_FILENO, kLine, sizeof(kLine) - 1) < 0) break;
  }
  const vumo::json::Value* repeat = map->find("repeat");
  const uint64_t rounds = repeat ? repeat->as_unsigned() : 1;
  if (const vumo::json::Value* solutions = map->find("solutions")) {
    for (uint64_t round = 0; round < rounds; ++round) {
      for (const vumo::json::Value& list : solutions->as_array()) {
        knapsack::Solution solution;
        for (const vumo::json::Value& item : list.as_array())
          solution.items.push_back(item.as_unsigned());
        callback.save_solution(solution);
      }
    }
  }
  const vumo::json::Value* then = map->find("then");
  const std::string_view how = then ? std::string_view(then->as_string()) : "return";
  if (how == "fail") return vumo::make_error("saver failing on purpose");
  if (how == "exhaust") {
    volatile uint64_t sink = 0;
    for (uint64_t x = 1;; ++x) sink = burn(x ^ sink);
  }
  if (how == "loop") {
    // Volatile accesses keep the loop (an infinite loop without side effects
    // could be removed); assembly would be refused by the metering pass.
    volatile uint64_t spin = 0;
    for (;;) spin = spin + 1;
  }
  if (how == "crash") {
    const vumo::json::Value* address = map->find("crash_address");
    *reinterpret_cast<volatile uint64_t*>(address ? address->as_unsigned() : 0) = 1;
    return vumo::make_error("saver survived its crash");
  }
  return {};
}

void help() {}

}  // namespace saver

extern "C" VUMO_PLUGIN_EXPORT vumo_error* entry_point(const vumo_challenge* challenge,
                                                      void* callback_context,
                                                      const void* callback_operations,
                                                      vumo_hyperparameters_text* hyperparameters) {
  return vumo_binary::run_entry_point<vumo_challenges::knapsack::Challenge,
                                      &saver::solve_challenge>(challenge, callback_context,
                                                               callback_operations, hyperparameters,
                                                               std::source_location::current());
}

extern "C" VUMO_PLUGIN_EXPORT void help() { vumo_binary::run_help<&saver::help>(); }
