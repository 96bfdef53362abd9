/*
 * Calls a plug-in's entry point once in-process and turns the saves it reports into a RecordedRun.
 * run_recorded puts a Recorder on its stack and passes its address along as an opaque context;
 * record_save gets it back with each save and appends to run.saves, which is searched for the best
 * value after the call has returned. The budget is written before the call and read again after
 * it.
 */
#include "bench/solver/recorded_run.h"

#include <chrono>

#include "vumo/plugin.h"
#include "vumo_host/run.h"

namespace vumo_bench::solver {

namespace {

struct Recorder {
  const vumo_host::Plugin* plugin;
  const vumo_challenges::knapsack::Challenge* challenge;
  int64_t budget;
  bool record_fuel;
  std::vector<SavedSolution>* saves;
};

// The item array is copied, so no saved entry points into the caller's memory. An invalid solution
// is still appended, with total_value left empty, and fuel_used stays 0 when record_fuel is off.
void record_save(void* context, const uint64_t* items, uint64_t count) {
  const Recorder& recorder = *static_cast<const Recorder*>(context);
  SavedSolution saved;
  if (recorder.record_fuel)
    saved.fuel_used = recorder.budget - recorder.plugin->counters().fuel_remaining;
  saved.items.assign(items, items + count);
  vumo_challenges::knapsack::Solution solution;
  solution.items.assign(saved.items.begin(), saved.items.end());
  vumo::Result<uint32_t> value = recorder.challenge->evaluate_total_value(solution);
  if (value.ok()) saved.total_value = value.value();
  recorder.saves->push_back(std::move(saved));
}

constexpr vumo_knapsack_callback_operations kRecorderOperations = {
    sizeof(vumo_knapsack_callback_operations), &record_save};

}  // namespace

std::optional<int64_t> RecordedRun::fuel_to_reach(uint32_t value) const {
  for (const SavedSolution& saved : saves)
    if (saved.total_value && *saved.total_value >= value) return saved.fuel_used;
  return std::nullopt;
}

RecordedRun run_recorded(const vumo_host::Plugin& plugin,
                         const vumo_challenges::knapsack::Challenge& challenge,
                         const std::optional<std::string>& hyperparameters, int64_t fuel,
                         bool record_fuel) {
  RecordedRun run;
  Recorder recorder{&plugin, &challenge, fuel, record_fuel, &run.saves};
  plugin.set_fuel_remaining(fuel);
  const auto start = std::chrono::steady_clock::now();
  vumo_host::CallOutcome outcome = vumo_host::call_entry_point(
      plugin, vumo::challenge_handle(challenge), &recorder, &kRecorderOperations,
      vumo_host::HyperparameterText{hyperparameters, 0});
  run.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.fuel_used = fuel - plugin.counters().fuel_remaining;
  run.ok = outcome.ok;
  run.message = std::move(outcome.message);
  for (const SavedSolution& saved : run.saves) {
    // The strict comparison keeps the earliest of equal values: for saves worth 40, 55 and 55, the
    // second one's items are kept.
    if (saved.total_value && (!run.best_value || *saved.total_value > *run.best_value)) {
      run.best_value = saved.total_value;
      run.best_items = saved.items;
    }
  }
  return run;
}

}  // namespace vumo_bench::solver
