// vumo-runtime plugin-help: calls the plug-in's help, whose text is all that
// reaches standard output.
#include <cstdio>

#include "commands.h"
#include "options.h"
#include "vumo_host/plugin.h"

namespace vumo_runtime {

int plugin_help_command(vumo_tools::ArgumentReader& arguments) {
  const PluginHelpCommand command = parse_plugin_help(arguments);
  try {
    const vumo_host::Plugin plugin = vumo_host::Plugin::load(plugin_path(command.plugin));
    // The plug-in writes with write(2), past stdio: nothing of ours may be
    // left in the buffer to come out after (or before) its text.
    std::fflush(stdout);
    plugin.help()();
  } catch (const vumo_host::PluginLoadError& error) {
    throw UsageError(error.what());
  }
  return 0;
}

}  // namespace vumo_runtime
