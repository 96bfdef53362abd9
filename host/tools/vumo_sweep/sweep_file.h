// The sweep file: a small JSON document naming what to run.
//
//   {
//     "plugins": ["../lib/libvumo_knapsack_tabu_search.so",
//                 {"name": "quick", "path": "../lib/libvumo_knapsack_quad_quick.so"}],
//     "tracks": ["num_items=100,density=25", "num_items=200,density=50"],
//     "seeds": {"base": "<64 hex digits>", "count": 10, "first": 0},   // or a list of HEX64
//     "fuel": [1000000, 10000000],
//     "hyperparameters": [null, {"tenure": 7}],                        // optional, default [null]
//     "timeout": 60                                                    // optional, seconds (> 0)
//   }
//
// Relative plug-in paths are taken from the sweep file's folder. Every
// mistake is a UsageError naming the key and what was wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_sweep {

struct PluginEntry {
  std::string name;  // shown in records and the report; default: the file name's stem
  std::string path;  // absolute
};

struct SweepFile {
  std::vector<PluginEntry> plugins;
  std::vector<vumo_challenges::knapsack::Track> tracks;
  std::vector<vumo_challenges::knapsack::Seed> seeds;  // derived or listed, in order
  std::vector<int64_t> fuel_budgets;
  // Each set is absent (null) or the compact JSON text of an object.
  std::vector<std::optional<std::string>> hyperparameter_sets;
  double timeout_seconds = 60;  // wall-clock limit of each run
};

// The seed of run `index` of a derived seed range: four HighwayHash-64 words
// keyed by the base seed's four little-endian words, over (index, lane), so
// every index gives a well-mixed seed and any one can be computed alone.
vumo_challenges::knapsack::Seed derive_seed(const vumo_challenges::knapsack::Seed& base,
                                            uint64_t index);

// Reads the document `text` of the sweep file at `path`.
SweepFile parse_sweep_file(const std::string& text, const std::string& path);

// The same document with every plug-in path made absolute, so that a copy
// placed elsewhere (a Slurm job's folder) names the same files.
std::string with_absolute_plugin_paths(const std::string& text, const std::string& path);

}  // namespace vumo_sweep
