// The options of vumo-runtime's commands, parsed into plain values, and the
// usage texts. Every mistake is a UsageError whose message names the option
// and what was wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "argument_reader.h"

namespace vumo_runtime {

using UsageError = vumo_tools::UsageError;

// Where the challenge comes from: generated from a seed and a track, or read
// from a file in its structured JSON form. Both stay text until the instance
// is built.
struct ChallengeInput {
  std::optional<std::string> seed_hex;
  std::optional<std::string> track;
  std::optional<std::string> challenge_file;
};

struct RunCommand {
  std::optional<std::string> plugin;
  ChallengeInput challenge;
  std::optional<int64_t> fuel;
  std::optional<std::string> hyperparameters;       // the text itself
  std::optional<std::string> hyperparameters_file;  // or a file holding it
  unsigned threads = 1;
  uint64_t calls = 1;
  bool isolate = false;                         // the call runs in a child process
  std::optional<double> timeout_seconds;        // its wall-clock limit (with isolate only)
  std::optional<double> load_timeout_seconds;   // the load's (with isolate only)
  std::optional<uint64_t> address_space_bytes;  // its RLIMIT_AS (with isolate only)
  std::optional<uint64_t> cpu_seconds;          // its RLIMIT_CPU (with isolate only)
};

struct PluginHelpCommand {
  std::optional<std::string> plugin;
};

// Each reads the command's options; --help is answered before.
RunCommand parse_run(vumo_tools::ArgumentReader& reader);
PluginHelpCommand parse_plugin_help(vumo_tools::ArgumentReader& reader);

// --plugin, or libvumo_knapsack_tabu_search.so in ../lib seen from this
// executable's own directory, wherever it was started from.
std::string plugin_path(const std::optional<std::string>& option);

extern const char kUsage[];
extern const char kRunUsage[];
extern const char kPluginHelpUsage[];

}  // namespace vumo_runtime
