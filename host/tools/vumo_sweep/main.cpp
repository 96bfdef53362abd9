// vumo-sweep: many metered runs (plug-ins x tracks x seeds x hyperparameter
// sets x fuel budgets), each an isolated vumo-runtime call, on this machine or
// as a Slurm job array; resumable results, verification and an HTML report.
#include "commands.h"
#include "tool_main.h"

namespace {

using vumo_sweep::CommandLine;
using vumo_tools::ArgumentReader;

// The command of `kind` on its parsed options.
template <CommandLine::Kind kind, int (*command)(const CommandLine&)>
int parsed_and_run(ArgumentReader& arguments) {
  return command(vumo_sweep::parse_options(kind, arguments));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vumo_sweep;
  using Kind = CommandLine::Kind;
  static constexpr vumo_tools::Command kCommands[] = {
      {"plan", kPlanUsage, &parsed_and_run<Kind::kPlan, &plan_command>},
      {"run", kRunUsage, &parsed_and_run<Kind::kRun, &run_command>},
      {"verify", kVerifyUsage, &parsed_and_run<Kind::kVerify, &verify_command>},
      {"slurm", kSlurmUsage, &parsed_and_run<Kind::kSlurm, &slurm_command>},
      {"merge", kMergeUsage, &parsed_and_run<Kind::kMerge, &merge_command>},
      {"report", kReportUsage, &parsed_and_run<Kind::kReport, &report_command>},
  };
  return vumo_tools::run_tool({"vumo-sweep", kUsage, kCommands}, argc, argv);
}
