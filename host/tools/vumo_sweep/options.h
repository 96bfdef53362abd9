// The command line of vumo-sweep, parsed into plain values. Every mistake is
// a UsageError whose message names the option and what was wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "argument_reader.h"
#include "plan.h"

namespace vumo_sweep {

using vumo_tools::UsageError;

struct CommandLine {
  enum class Kind { kPlan, kRun, kVerify, kSlurm, kMerge, kReport } kind = Kind::kPlan;
  std::string input;  // the sweep file (plan, run, slurm) or results folder
  std::optional<std::string> out;
  std::optional<unsigned> jobs;
  std::optional<Shard> shard;
  std::optional<std::string> runtime;  // vumo-runtime to call
  bool list = false;                   // plan --list
  double progress_every = 10;          // seconds between plain progress lines
  std::optional<uint64_t> sample;      // verify --sample K
  std::optional<uint64_t> tasks;       // slurm --tasks K
  std::optional<std::string> partition;
  std::optional<std::string> sbatch;        // the sbatch program
  std::vector<std::string> sbatch_options;  // after "--"
  std::optional<std::string> html;          // report --html FILE
  std::optional<std::string> chartjs;       // report --chartjs FILE
};

// The options of the command of `kind` (--help is answered before).
CommandLine parse_options(CommandLine::Kind kind, vumo_tools::ArgumentReader& reader);

// "I/K" with 0 <= I < K.
Shard parse_shard(const std::string& option, const std::string& text);

extern const char kUsage[];
extern const char kPlanUsage[];
extern const char kRunUsage[];
extern const char kVerifyUsage[];
extern const char kSlurmUsage[];
extern const char kMergeUsage[];
extern const char kReportUsage[];

}  // namespace vumo_sweep
