// The command line of vumo-runtime, parsed into plain values. Every mistake
// is a UsageError whose message names the option and what was wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/argument_reader.h"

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
  bool isolate = false;                   // the call runs in a child process
  std::optional<double> timeout_seconds;  // its wall-clock limit (with isolate only)
  std::optional<uint64_t> address_space_bytes;  // its RLIMIT_AS (with isolate only)
  std::optional<uint64_t> cpu_seconds;          // its RLIMIT_CPU (with isolate only)
};

struct PluginHelpCommand {
  std::optional<std::string> plugin;
};

struct ParsedCommandLine {
  enum class Kind { kUsage, kRunHelp, kPluginHelpHelp, kRun, kPluginHelp } kind = Kind::kUsage;
  RunCommand run;
  PluginHelpCommand plugin_help;
};

// `args` excludes the program name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

extern const char kUsage[];
extern const char kRunUsage[];
extern const char kPluginHelpUsage[];

}  // namespace vumo_runtime
