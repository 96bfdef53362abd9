// vumo-sweep: many metered runs (plug-ins x tracks x seeds x hyperparameter
// sets x fuel budgets), each an isolated vumo-runtime call, on this machine or
// as a Slurm job array; resumable results, verification and an HTML report.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
  using namespace vumo_sweep;
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    const CommandLine line = parse_command_line(args);
    switch (line.kind) {
      case CommandLine::Kind::kUsage: std::fputs(kUsage, stdout); return 0;
      case CommandLine::Kind::kHelp: std::fputs(command_usage(line.command), stdout); return 0;
      case CommandLine::Kind::kPlan: return plan_command(line);
      case CommandLine::Kind::kRun: return run_command(line);
      case CommandLine::Kind::kVerify: return verify_command(line);
      case CommandLine::Kind::kSlurm: return slurm_command(line);
      case CommandLine::Kind::kMerge: return merge_command(line);
      case CommandLine::Kind::kReport: return report_command(line);
    }
  } catch (const UsageError& error) {
    std::fprintf(stderr, "vumo-sweep: %s\n", error.what());
    if (args.empty()) std::fputs(kUsage, stderr);
    return 2;
  }
  return 2;
}
