// vumo-runtime: the reference host. Loads a solver plug-in, runs its
// entry_point (or its help) and reports what came back and what the plug-in's
// meters show. Usage and input errors go to standard error, exit status 2.
#include "commands.h"
#include "options.h"
#include "tool_main.h"

int main(int argc, char** argv) {
  static constexpr vumo_tools::Command kCommands[] = {
      {"run", vumo_runtime::kRunUsage, &vumo_runtime::run_command},
      {"plugin-help", vumo_runtime::kPluginHelpUsage, &vumo_runtime::plugin_help_command},
  };
  return vumo_tools::run_tool({"vumo-runtime", vumo_runtime::kUsage, kCommands}, argc, argv);
}
