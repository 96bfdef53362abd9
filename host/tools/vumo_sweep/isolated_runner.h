// One planned run as one isolated call of vumo-runtime, spawned without a
// shell (every argument reaches it as given), and the record made from its
// one-line report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plan.h"
#include "vumo/json.h"

namespace vumo_sweep {

struct RunnerSettings {
  std::string runtime_path;  // vumo-runtime
  int log_fd = -1;           // standard error of every run goes here
};

struct RunResult {
  // The record, when vumo-runtime wrote a report.
  std::optional<vumo::json::Value> record;
  // Otherwise what went wrong with the runner itself (the program missing,
  // a usage error, no report): nothing to record, the run stays to do.
  std::string runner_error;
};

// The record's fields, in the order a reader meets them: the run's key and
// plan, then the report's fields, then the CPU seconds of the run's processes.
// (The JSON writer orders keys itself; this list is what a record holds.)
extern const char* const kReportFields[];

RunResult run_isolated(const PlannedRun& run, const RunnerSettings& settings);

// The record of `run` with the report `report` (a parsed vumo-runtime
// report) and the CPU seconds the run's processes used.
vumo::json::Value make_record(const PlannedRun& run, const vumo::json::Object& report,
                              double cpu_seconds);

// Runs `args` (argv[0] a path, or a name looked up in PATH when `search_path`)
// without a shell, standard input from /dev/null, standard error to `err_fd`;
// collects its standard output into `out`. Returns the wait status, or -1
// with `error` set when it could not be started.
int run_program(const std::vector<std::string>& args, int err_fd, bool search_path,
                std::string& out, std::string& error);

// The path of the program `name` in the folder of the running executable.
std::string beside_this_program(const std::string& name);

}  // namespace vumo_sweep
