// The commands of vumo-sweep. Each prints one JSON object on standard output
// (plan --list: one line per run) and returns the exit status; usage and
// input errors are thrown as UsageError.
#pragma once

#include "isolated_runner.h"
#include "options.h"

namespace vumo_sweep {

int plan_command(const CommandLine& line);
int run_command(const CommandLine& line);
int verify_command(const CommandLine& line);
int slurm_command(const CommandLine& line);
int merge_command(const CommandLine& line);
int report_command(const CommandLine& line);

// Reads and parses the sweep file named on the command line.
SweepFile load_sweep_file(const std::string& path);

// The runner settings of `line`: its --runtime or the vumo-runtime beside
// this program, with standard error of the runs into `log_fd`.
RunnerSettings runner_settings(const CommandLine& line, int log_fd);

}  // namespace vumo_sweep
