/*
 * Connects the search to a host. read_settings turns an optional hyperparameter map into
 * SearchSettings, and solve_challenge runs the search on them with a sink that forwards each
 * reported selection to the host callback. Checking is split in two: read_settings holds each
 * value to its own range and rejects unknown keys, while rules between two settings, such as
 * tenure_min against tenure_max, are left to search(). The help text takes its defaults from a
 * default-constructed SearchSettings, the same source read_settings uses for absent keys.
 */
#include "algorithms/knapsack/tabu_search/tabu_search.h"

#include <limits>
#include <string_view>

#include "vumo/containers.h"
#include "vumo/help_text.h"
#include "vumo/hyperparameter_reader.h"

namespace vumo_algorithms::knapsack::tabu_search {
namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
// A quarter of the int64_t range, 2305843009213693951, so adding step costs to a reserve has room
// before it overflows. The plug-in test spells this number out in an expected message, so the two
// change together.
constexpr int64_t kReserveMax = std::numeric_limits<int64_t>::max() / 4;

// Saves through the host callback; a host without a table ignores it.
void save_to_host(void* context, const Solution& best) {
  // The context must be the address of a HostCallback, as set up in solve_challenge; the cast
  // cannot check that.
  static_cast<const vumo::HostCallback*>(context)->save_solution(best);
}

void append_default(vumo::String& text, std::string_view before, uint64_t value,
                    std::string_view after) {
  text.append(before);
  vumo::append_decimal(text, static_cast<unsigned long long>(value));
  text.append(after);
}

}  // namespace

vumo::Result<SearchSettings> read_settings(
    const std::optional<vumo::HyperparameterMap>& hyperparameters) {
  const SearchSettings defaults;
  SearchSettings settings;
  vumo::HyperparameterReader reader(hyperparameters);
  // Each getter names its key in its error; the first error is returned.
  auto read_u64 = [&](std::string_view key, uint64_t& field, uint64_t default_value, uint64_t min,
                      uint64_t max) -> vumo::Status {
    auto value = reader.get_u64(key, default_value, min, max);
    if (!value) return std::move(value).error();
    field = value.value();
    return vumo::ok_status();
  };
  // The bounds cover each value alone. compound_candidates may be up to 64 here even when
  // candidates is 4, and search() then refuses the pair. For the same reason a map holding only
  // candidates 4 passes here but is refused later, because compound_candidates keeps its default
  // of 8.
  const struct {
    std::string_view key;
    uint64_t SearchSettings::* field;
    uint64_t min;
    uint64_t max;
  } integers[] = {
      {"max_iterations", &SearchSettings::max_iterations, 0, kU64Max},
      {"seed", &SearchSettings::seed, 0, kU64Max},
      {"tenure_min", &SearchSettings::tenure_min, 0, kMaxTenure},
      {"tenure_max", &SearchSettings::tenure_max, 0, kMaxTenure},
      {"candidates", &SearchSettings::candidates, 1, kMaxCandidates},
      {"compound_candidates", &SearchSettings::compound_candidates, 0, kMaxCandidates},
      {"stall_percent", &SearchSettings::stall_percent, 0, kMaxStallPercent},
      {"perturbation_percent", &SearchSettings::perturbation_percent, 0, 100},
      {"restart_rounds", &SearchSettings::restart_rounds, 0, kU64Max},
  };
  // Rows are read in table order, so with several bad values the error is for the earliest row,
  // not for the first key in the map.
  for (const auto& integer : integers) {
    vumo::Status read = read_u64(integer.key, settings.*integer.field, defaults.*integer.field,
                                 integer.min, integer.max);
    if (!read) return std::move(read).error();
  }
  auto reserve = reader.get_i64("fuel_reserve", defaults.fuel_reserve, 0, kReserveMax);
  if (!reserve) return std::move(reserve).error();
  settings.fuel_reserve = reserve.value();
  // Has to follow all the getters: a key none of them asked for, such as a misspelt max_iteration,
  // is reported here, and so only after the known keys have been accepted.
  if (vumo::Status done = reader.finish(); !done) return std::move(done).error();
  return settings;
}

vumo::Status solve_challenge(const Challenge& challenge, vumo::HostCallback callback,
                             const std::optional<vumo::HyperparameterMap>& hyperparameters) {
  auto settings = read_settings(hyperparameters);
  if (!settings) return std::move(settings).error();
  // The sink points at the by-value parameter callback, which lives until this function returns
  // and so outlasts the search.
  auto outcome = search(challenge, settings.value(), ImprovementSink{&callback, &save_to_host});
  if (!outcome) return std::move(outcome).error();
  // The outcome is dropped because the selections have already gone through the sink. A search
  // stopped by the budget also ends here, as a success.
  return vumo::ok_status();
}

void help() {
  const SearchSettings d;
  vumo::String text = vumo::make_string(
      "tabu_search: iterated tabu search for the quadratic knapsack.\n"
      "\n"
      "Keeps each item's contribution (its value plus its pair values with the selected\n"
      "items), builds the better of an add-greedy and a drop-greedy selection, then makes\n"
      "tabu moves: the best fitting addition of positive gain when there is one, else the\n"
      "best of additions, drops, swaps, two-out-one-in and one-out-two-in over short\n"
      "candidate lists. A round ends when it stops improving; the next starts from the\n"
      "best selection with a few items dropped, or now and then from a randomised greedy\n"
      "one. The empty selection is saved to the host first, then every better selection\n"
      "as soon as the search moves on from it. The search stops after max_iterations\n"
      "moves, or earlier while the fuel budget still covers fuel_reserve beyond its next\n"
      "step, and returns ok either way. Deterministic for a given challenge and\n"
      "hyperparameters (and budget).\n"
      "\n"
      "Hyperparameters (a JSON object; every key is optional, unknown keys are errors):\n");
  // The plug-in test looks for two spaces, the key and a space, then for "default " and the value
  // up to the line end, so each entry has to keep that shape.
  append_default(text,
                 "  max_iterations        tabu moves at most (0: construction only); default ",
                 d.max_iterations, "\n");
  append_default(
      text,
      "  seed                  mixed with the challenge seed into the random source; default ",
      d.seed, "\n");
  append_default(text, "  tenure_min            fewest moves a changed item stays put; default ",
                 d.tenure_min, "\n");
  append_default(text, "  tenure_max            most moves a changed item stays put; default ",
                 d.tenure_max, "\n");
  // The limit 64 here and the 20 under stall_percent are literal copies of kMaxCandidates and
  // kMinimumStall and do not follow them.
  append_default(text, "  candidates            length of each candidate list (1 to 64); default ",
                 d.candidates, "\n");
  append_default(text,
                 "  compound_candidates   list front-runners in two-item exchanges (0 to "
                 "candidates); default ",
                 d.compound_candidates, "\n");
  append_default(text,
                 "  stall_percent         a round ends after this percentage of the items\n"
                 "                        in moves without improvement (at least 20); default ",
                 d.stall_percent, "\n");
  append_default(text,
                 "  perturbation_percent  share of the best selection dropped for a new round\n"
                 "                        (at least 2 items, more as rounds fail); default ",
                 d.perturbation_percent, "\n");
  append_default(text,
                 "  restart_rounds        every this many rounds restart from a randomised\n"
                 "                        greedy selection (0: never); default ",
                 d.restart_rounds, "\n");
  append_default(text,
                 "  fuel_reserve          fuel left unspent when the budget stops the search,\n"
                 "                        for what runs after it; default ",
                 static_cast<uint64_t>(d.fuel_reserve), "\n");
  vumo::write_help_text(text);
}

}  // namespace vumo_algorithms::knapsack::tabu_search
