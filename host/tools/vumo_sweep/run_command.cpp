// plan and run: expanding a sweep file, and running what is not yet recorded.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "commands.h"
#include "input_file.h"
#include "json_object.h"
#include "progress.h"
#include "results_file.h"
#include "worker_pool.h"

namespace vumo_sweep {
namespace {

namespace json = vumo::json;

std::string shard_text(const Shard& shard) {
  return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

}  // namespace

// The path goes along with the text because the parser needs it for its messages and to resolve
// relative plug-in paths.
SweepFile load_sweep_file(const std::string& path) {
  return parse_sweep_file(vumo_tools::read_named_file("sweep file", path), path);
}

// Checks that the runtime can be executed before any run starts, so a wrong path gives one clear
// error. The caller still owns log_fd: run_command closes it after the runs, and slurm_command
// passes -1.
RunnerSettings runner_settings(const CommandLine& line, int log_fd) {
  RunnerSettings settings;
  settings.runtime_path = line.runtime ? *line.runtime : beside_this_program("vumo-runtime");
  settings.log_fd = log_fd;
  if (::access(settings.runtime_path.c_str(), X_OK) != 0) {
    throw UsageError("cannot run " + settings.runtime_path + ": " + std::strerror(errno) +
                     " (name vumo-runtime with --runtime)");
  }
  return settings;
}

// Prints one JSON line for each planned run when line.list is set, otherwise a single summary
// object. It does not look at recorded results, so runs already done are listed too.
int plan_command(const CommandLine& line) {
  const SweepFile sweep = load_sweep_file(line.input);
  const Shard shard = line.shard.value_or(Shard{});
  const std::vector<PlannedRun> runs = expand_plan(sweep, shard);
  if (line.list) {
    std::string out;
    for (const PlannedRun& run : runs) {
      out += json_text(ObjectBuilder()
                           .add("key", json::Value(run.key))
                           .add("index", json::Value(run.index))
                           .add("plugin", json::Value(run.plugin_name))
                           .add("plugin_hash", json::Value(run.plugin_hash))
                           .add("seed", json::Value(run.seed_hex))
                           .add("track", json::Value(run.track))
                           .add("fuel_budget", json::Value(run.fuel_budget))
                           .add("hyperparameters", optional_text(run.hyperparameters))
                           .build());
      out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  // Keys repeat when the sweep file names the same run twice. With 10 runs and 8 distinct keys,
  // run_command would start at most 8.
  std::unordered_set<std::string> keys;
  for (const PlannedRun& run : runs) keys.insert(run.key);
  ObjectBuilder summary;
  // The first two counts are for this shard; the list sizes after them describe the whole sweep
  // file.
  summary.add("runs", json::Value(static_cast<uint64_t>(runs.size())))
      .add("distinct_keys", json::Value(static_cast<uint64_t>(keys.size())))
      .add("plugins", json::Value(static_cast<uint64_t>(sweep.plugins.size())))
      .add("tracks", json::Value(static_cast<uint64_t>(sweep.tracks.size())))
      .add("seeds", json::Value(static_cast<uint64_t>(sweep.seeds.size())))
      .add("hyperparameter_sets",
           json::Value(static_cast<uint64_t>(sweep.hyperparameter_sets.size())))
      .add("fuel_budgets", json::Value(static_cast<uint64_t>(sweep.fuel_budgets.size())))
      .add("timeout", json::Value(sweep.timeout_seconds))
      .add("shard", json::Value(shard_text(shard)));
  std::printf("%s\n", json_text(summary.build()).c_str());
  return 0;
}

// Runs the part of the plan that has no record yet, so calling it again with the same output
// folder continues where the last call stopped. A run that ends in a runner error gets no record
// and is therefore tried again next time.
int run_command(const CommandLine& line) {
  const SweepFile sweep = load_sweep_file(line.input);
  const Shard shard = line.shard.value_or(Shard{});
  const std::vector<PlannedRun> runs = expand_plan(sweep, shard);
  // The output folder must be set by now; nothing here checks the optional.
  const std::string& out = *line.out;
  make_folders(out);
  write_file_atomically(
      out + "/manifest.json",
      json_text(ObjectBuilder()
                    .add("sweep_file", json::Value(line.input))
                    .add("shard", json::Value(shard_text(shard)))
                    .add("planned", json::Value(static_cast<uint64_t>(runs.size())))
                    .add("total", json::Value(count_runs(sweep)))
                    .build()) +
          "\n");

  const std::string results = results_path(out);
  ResultsWriter writer(results);  // cuts off a torn last record first
  std::unordered_set<std::string> done = recorded_keys(results);
  // Taken before the loop below adds planned keys to the set. It counts the distinct keys in the
  // file, even those outside this plan, and only the progress display uses it.
  const uint64_t already_recorded = done.size();
  // Holds pointers into runs, which must stay unchanged until run_all returns.
  std::vector<const PlannedRun*> todo;
  uint64_t recorded_of_plan = 0;
  for (const PlannedRun& run : runs) {
    // insert() also drops a run the sweep file names twice.
    if (done.insert(run.key).second) {
      todo.push_back(&run);
    } else {
      ++recorded_of_plan;
    }
  }

  // The largest budgets first: the runs still going when the others are done
  // are then short ones, so few cores sit idle at the end.
  std::stable_sort(todo.begin(), todo.end(), [](const PlannedRun* a, const PlannedRun* b) {
    // The strict comparison lets runs with equal budgets keep their plan order: 5, 9, 5 becomes 9,
    // 5, 5 with the first 5 still ahead.
    return a->fuel_budget > b->fuel_budget;
  });

  const std::string log_path = out + "/runs.log";
  // Appending keeps the log of earlier calls and stops runs that share this descriptor from
  // overwriting each other's output.
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (log_fd < 0) throw UsageError("cannot open " + log_path + ": " + std::strerror(errno));
  const RunnerSettings settings = runner_settings(line, log_fd);
  const unsigned jobs = line.jobs.value_or(usable_cores());

  Progress progress(todo.size(), already_recorded);
  std::vector<std::string> runner_errors;
  run_all(
      todo, settings, jobs,
      [&](const PlannedRun&, RunResult& result) {
        // The writer has no lock, so run_all must not make this call from two threads at once.
        if (result.record) {
          // The record is written before it is counted, so the progress count does not run ahead
          // of the file.
          writer.append(*result.record);
          progress.count(string_member(*result.record, "outcome"));
        } else {
          progress.count_runner_error();
          progress.note(result.runner_error + " (its standard error is in " + log_path + ")");
          // Only the first 20 messages go into the summary, while the count stays complete: 25
          // errors show as 25 with 20 messages.
          if (runner_errors.size() < 20) runner_errors.push_back(result.runner_error);
        }
      },
      progress.period(line.progress_every), [&] { progress.show(); });
  if (!todo.empty()) progress.show(true);
  ::close(log_fd);

  ObjectBuilder outcomes;
  for (const auto& [outcome, n] : progress.outcomes()) outcomes.add(outcome, json::Value(n));
  json::Array errors;
  for (const std::string& error : runner_errors) errors.push_back(json::Value(error));
  ObjectBuilder summary;
  summary.add("planned", json::Value(static_cast<uint64_t>(runs.size())))
      .add("already_recorded", json::Value(recorded_of_plan))
      .add("ran", json::Value(progress.done()))
      .add("runner_errors", json::Value(progress.runner_errors()))
      .add("runner_error_messages", json::Value(std::move(errors)))
      .add("outcomes", outcomes.build())
      .add("jobs", json::Value(jobs))
      .add("wall_seconds", json::Value(progress.elapsed_seconds()))
      .add("results", json::Value(results));
  std::printf("%s\n", json_text(summary.build()).c_str());
  // Only runner errors make the exit status 1. A recorded outcome of whatever kind counts as a
  // finished run.
  return progress.runner_errors() == 0 ? 0 : 1;
}

}  // namespace vumo_sweep
