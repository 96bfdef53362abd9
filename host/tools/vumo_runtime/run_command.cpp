// vumo-runtime run: runs the plug-in's entry_point on host threads, or once
// in an isolated child, and prints the JSON report.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "challenge_input.h"
#include "commands.h"
#include "input_file.h"
#include "options.h"
#include "vumo_host/isolated_run.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace vumo_runtime {
namespace {

// Takes its argument by value so the newline can be appended, then writes both in one fwrite by
// size, so a zero byte inside the report would not cut it short.
void print_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// The plug-in is not loaded here; only its path and the limits go into the options.
// command.threads and command.calls are not read on this path.
void run_isolated(const RunCommand& command, const BuiltChallenge& built,
                  vumo_host::HyperparameterText hyperparameters) {
  vumo_host::IsolatedRunOptions options;
  options.plugin_path = plugin_path(command.plugin);
  options.fuel = command.fuel;
  options.hyperparameters = std::move(hyperparameters);
  options.timeout_seconds = command.timeout_seconds;
  options.load_timeout_seconds = command.load_timeout_seconds;
  options.address_space_bytes = command.address_space_bytes;
  options.cpu_seconds = command.cpu_seconds;
  const vumo_host::IsolatedRunReport report = vumo_host::run_isolated(built.challenge, options);
  print_line(vumo_host::isolated_report_json(report, built.challenge.seed, built.track));
}

void run_in_process(const RunCommand& command, const BuiltChallenge& built,
                    vumo_host::HyperparameterText hyperparameters) {
  const vumo_host::Plugin plugin = vumo_host::Plugin::load(plugin_path(command.plugin));
  vumo_host::SolutionScorer scorer(built.challenge);
  vumo_host::RunOptions options;
  options.threads = command.threads;
  options.calls_per_thread = command.calls;
  options.fuel = command.fuel;
  options.hyperparameters = std::move(hyperparameters);
  // options holds a plain pointer, so scorer has to live until run returns; its result is read
  // only after that and put into the report by hand.
  options.solutions = &scorer;
  vumo_host::RunReport report =
      vumo_host::run(plugin, vumo::challenge_handle(built.challenge), options);
  report.solutions = scorer.result();
  print_line(vumo_host::report_json(report));
}

}  // namespace

// Reading the options and building the challenge happen before the try block, so an error from
// those steps reaches the caller as it was thrown, in either mode.
int run_command(vumo_tools::ArgumentReader& arguments) {
  const RunCommand command = parse_run(arguments);
  vumo_host::HyperparameterText hyperparameters;
  // The inline text wins when both forms are set, and an empty inline text still counts as given.
  // With neither, the text keeps its default.
  if (command.hyperparameters) {
    hyperparameters.text = *command.hyperparameters;
  } else if (command.hyperparameters_file) {
    hyperparameters.text =
        vumo_tools::read_input_file("--hyperparameters-file", *command.hyperparameters_file);
  }
  const BuiltChallenge built = build_challenge(command.challenge);
  // PluginLoadError has the first handler, so it becomes a UsageError in both modes before the
  // runtime_error handler can turn it into exit status 1.
  try {
    if (command.isolate) {
      run_isolated(command, built, std::move(hyperparameters));
    } else {
      run_in_process(command, built, std::move(hyperparameters));
    }
  } catch (const vumo_host::PluginLoadError& error) {
    throw UsageError(error.what());
  } catch (const std::runtime_error& error) {
    // The isolated call could not be made on this machine (no tracing, no
    // process): no report, and not a fault of the input.
    if (!command.isolate) throw;
    std::fprintf(stderr, "vumo-runtime run: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace vumo_runtime
