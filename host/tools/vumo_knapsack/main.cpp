// vumo-knapsack: generates knapsack instances, scores solutions and converts
// solutions between their forms, from the command line.
//
//   vumo-knapsack generate --seed HEX64 --track num_items=N,density=D
//   vumo-knapsack evaluate --challenge FILE (--solution TEXT | --items JSON_ARRAY)
//   vumo-knapsack encode-solution --items JSON_ARRAY
//   vumo-knapsack decode-solution TEXT
//
// Every command prints one JSON object on standard output. Usage and input
// errors go to standard error with exit status 2; a solution that evaluation
// rejects prints {"error": ...} with exit status 1.
#include "commands.h"
#include "tool_main.h"

namespace {

constexpr char kUsage[] =
    "usage: vumo-knapsack COMMAND [OPTIONS]\n"
    "\n"
    "Generates knapsack instances, scores solutions and converts them between\n"
    "their forms. Every command prints one JSON object on standard output.\n"
    "\n"
    "Commands:\n"
    "  generate         print the instance of a seed and a track\n"
    "  evaluate         score a solution against an instance\n"
    "  encode-solution  turn a list of item indices into solution text\n"
    "  decode-solution  turn solution text into its list of item indices\n"
    "\n"
    "Run 'vumo-knapsack COMMAND --help' for the options of a command.\n"
    "Exit status: 0 success, 1 solution rejected by evaluate, 2 usage or input error.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace vumo_knapsack;
  static constexpr vumo_tools::Command kCommands[] = {
      {"generate", kGenerateUsage, &generate_command},
      {"evaluate", kEvaluateUsage, &evaluate_command},
      {"encode-solution", kEncodeSolutionUsage, &encode_solution_command},
      {"decode-solution", kDecodeSolutionUsage, &decode_solution_command},
  };
  return vumo_tools::run_tool({"vumo-knapsack", kUsage, kCommands}, argc, argv);
}
