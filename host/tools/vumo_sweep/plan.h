// A sweep file expanded into its runs: plug-ins x tracks x seeds x
// hyperparameter sets x fuel budgets, in that nesting order, each run with a
// stable key.
//
// The key is a 128-bit HighwayHash (32 hex digits) of the plug-in file's own
// hash, the seed, the track, the budget and the hyperparameter text: the same
// run gets the same key in every process, on every machine and in every
// sweep file that contains it, so a results file can be resumed, merged and
// verified by key alone. The plug-in's name, path and the timeout are not part
// of the key: renaming or moving the file does not make a run new.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sweep_file.h"

namespace vumo_sweep {

struct PlannedRun {
  uint64_t index = 0;  // position in the whole plan
  std::string key;
  std::string plugin_name;
  std::string plugin_path;
  std::string plugin_hash;
  std::string seed_hex;
  std::string track;  // "num_items=N,density=D"
  int64_t fuel_budget = 0;
  std::optional<std::string> hyperparameters;
  double timeout_seconds = 0;
};

// One part of K: runs whose index is I modulo K.
struct Shard {
  uint64_t index = 0;
  uint64_t count = 1;
};

// 128-bit HighwayHash of `bytes` as 32 lower-case hex digits (two 64-bit
// hashes under two fixed keys).
std::string hash_hex(std::span<const uint8_t> bytes);

// The hash of a plug-in file's bytes; a file that cannot be read is a
// UsageError naming it.
std::string hash_file(const std::string& path);

std::string run_key(const std::string& plugin_hash, const std::string& seed_hex,
                    const std::string& track, int64_t fuel_budget,
                    const std::optional<std::string>& hyperparameters);

// Every run of the sweep, or only the shard's. Hashes each plug-in file once.
std::vector<PlannedRun> expand_plan(const SweepFile& sweep, const Shard& shard = {});

// The total number of runs, without expanding them.
uint64_t count_runs(const SweepFile& sweep);

}  // namespace vumo_sweep
