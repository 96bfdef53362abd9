// vumo-runtime: the reference host. Loads a solver plug-in, runs its
// entry_point (or its help) and reports what came back and what the plug-in's
// meters show. Usage and input errors go to standard error, exit status 2.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "challenge_input.h"
#include "input_file.h"
#include "options.h"
#include "vumo_host/allocator.h"
#include "vumo_host/isolated_run.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr char kDefaultPlugin[] = "libvumo_knapsack_tabu_search.so";

// libvumo_knapsack_tabu_search.so in ../lib, seen from this executable's own
// directory, wherever it was started from.
std::string default_plugin_path() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw vumo_runtime::UsageError("cannot find this program's own directory (" +
                                   error.message() + "); give --plugin");
  }
  return (self.parent_path() / ".." / "lib" / kDefaultPlugin).lexically_normal().string();
}

// A block the process cannot have (for the instance, or for the plug-in while
// it runs) ends the run as an input error: the request was too large.
[[noreturn]] void report_out_of_memory(const char* what) {
  std::fprintf(stderr, "vumo-runtime: out of memory: %s\n", what);
  std::_Exit(kUsageStatus);
}

[[noreturn]] void allocation_refused(uint64_t size, uint64_t) {
  const std::string what = "a block of " + std::to_string(size) + " bytes could not be had";
  report_out_of_memory(what.c_str());
}

void print_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

int run_command(const vumo_runtime::RunCommand& command) {
  vumo_host::HyperparameterText hyperparameters;
  if (command.hyperparameters) {
    hyperparameters.text = *command.hyperparameters;
  } else if (command.hyperparameters_file) {
    hyperparameters.text =
        vumo_runtime::read_input_file("--hyperparameters-file", *command.hyperparameters_file);
  }
  const vumo_runtime::BuiltChallenge built = vumo_runtime::build_challenge(command.challenge);
  const std::string plugin_path = command.plugin ? *command.plugin : default_plugin_path();

  if (command.isolate) {
    vumo_host::IsolatedRunOptions options;
    options.plugin_path = plugin_path;
    options.fuel = command.fuel;
    options.hyperparameters = std::move(hyperparameters);
    options.timeout_seconds = command.timeout_seconds;
    options.address_space_bytes = command.address_space_bytes;
    options.cpu_seconds = command.cpu_seconds;
    const vumo_host::IsolatedRunReport report = vumo_host::run_isolated(built.challenge, options);
    print_line(vumo_host::isolated_report_json(report, built.challenge.seed, built.track));
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  const vumo_host::Plugin plugin = vumo_host::Plugin::load(plugin_path);
  vumo_host::SolutionScorer scorer(built.challenge);
  vumo_host::RunOptions options;
  options.threads = command.threads;
  options.calls_per_thread = command.calls;
  options.fuel = command.fuel;
  options.hyperparameters = std::move(hyperparameters);
  options.solutions = &scorer;
  vumo_host::RunReport report = vumo_host::run(
      plugin, reinterpret_cast<const vumo_challenge*>(&built.challenge), options);
  report.solutions = scorer.result();
  print_line(vumo_host::report_json(report));
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int plugin_help_command(const vumo_runtime::PluginHelpCommand& command) {
  const vumo_host::Plugin plugin =
      vumo_host::Plugin::load(command.plugin ? *command.plugin : default_plugin_path());
  // The plug-in writes with write(2), past stdio: nothing of ours may be
  // left in the buffer to come out after (or before) its text.
  std::fflush(stdout);
  plugin.help()();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vumo_host::set_allocation_failure_handler(&allocation_refused);
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const vumo_runtime::ParsedCommandLine parsed = vumo_runtime::parse_command_line(args);
    using Kind = vumo_runtime::ParsedCommandLine::Kind;
    switch (parsed.kind) {
      case Kind::kUsage:
        std::fputs(vumo_runtime::kUsage, stdout);
        return 0;
      case Kind::kRunHelp:
        std::fputs(vumo_runtime::kRunUsage, stdout);
        return 0;
      case Kind::kPluginHelpHelp:
        std::fputs(vumo_runtime::kPluginHelpUsage, stdout);
        return 0;
      case Kind::kRun:
        return run_command(parsed.run);
      case Kind::kPluginHelp:
        return plugin_help_command(parsed.plugin_help);
    }
  } catch (const vumo_runtime::UsageError& error) {
    std::fprintf(stderr, "vumo-runtime: %s\n", error.what());
    if (argc < 2) std::fputs(vumo_runtime::kUsage, stderr);
    return kUsageStatus;
  } catch (const vumo_host::PluginLoadError& error) {
    std::fprintf(stderr, "vumo-runtime: %s\n", error.what());
    return kUsageStatus;
  } catch (const std::bad_alloc&) {
    report_out_of_memory("the run needs more memory than it can have");
  }
  return kUsageStatus;
}
