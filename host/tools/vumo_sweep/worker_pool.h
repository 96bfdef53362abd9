// Runs planned runs on N threads, each run an isolated vumo-runtime process,
// and hands every result to one callback at a time.
#pragma once

#include <functional>
#include <vector>

#include "isolated_runner.h"

namespace vumo_sweep {

// The number of cores this process may run on.
unsigned usable_cores();

// Calls `finished(run, result)` under a lock for each run as it ends, and
// `tick()` (under the same lock) every `tick_seconds` while runs remain.
void run_all(const std::vector<const PlannedRun*>& runs, const RunnerSettings& settings,
             unsigned jobs, const std::function<void(const PlannedRun&, RunResult&)>& finished,
             double tick_seconds, const std::function<void()>& tick);

}  // namespace vumo_sweep
