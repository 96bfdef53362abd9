// slurm: the sweep as a Slurm job array, one shard a task.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "input_file.h"
#include "json_object.h"
#include "results_file.h"

namespace vumo_sweep {
namespace {

namespace json = vumo::json;

// `text` as one word for sh: in single quotes, each quote written '\''.
std::string shell_word(const std::string& text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

// sbatch reads %x in --output as a pattern; %% is a plain percent sign.
std::string sbatch_literal(const std::string& text) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string absolute(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) throw UsageError("cannot resolve " + path);
  return resolved;
}

}  // namespace

int slurm_command(const CommandLine& line) {
  // Reading the sweep file checks it (and every plug-in) before anything is submitted.
  const SweepFile sweep = load_sweep_file(line.input);
  const uint64_t tasks = *line.tasks;
  make_folders(*line.out);
  const std::string out = absolute(*line.out);
  const std::string sweep_copy = out + "/sweep.json";
  write_file_atomically(
      sweep_copy, with_absolute_plugin_paths(vumo_tools::read_named_file("sweep file", line.input),
                                             line.input));
  const std::string self = beside_this_program("vumo-sweep");
  const RunnerSettings settings = runner_settings(line, -1);
  const std::string runtime = absolute(settings.runtime_path);

  // Task i runs shard i. Without --jobs a task runs as many runs at once as
  // Slurm gave it CPUs.
  std::string script =
      "#!/bin/sh\n"
      "# Written by vumo-sweep slurm: task i of the array runs shard i of " +
      std::to_string(tasks) +
      ".\n"
      "set -eu\n"
      "task=\"$SLURM_ARRAY_TASK_ID\"\n";
  script += line.jobs ? "jobs=" + std::to_string(*line.jobs) + "\n"
                      : std::string("jobs=\"${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-1}}\"\n");
  script += "exec " + shell_word(self) + " run " + shell_word(sweep_copy) + " --shard \"$task/" +
            std::to_string(tasks) + "\" --out " + shell_word(out) +
            "/shard-\"$task\" --jobs \"$jobs\"" + " --runtime " + shell_word(runtime) +
            " --progress-every 60\n";
  const std::string script_path = out + "/job.sh";
  write_file_atomically(script_path, script);
  ::chmod(script_path.c_str(), 0755);

  std::vector<std::string> args = {line.sbatch.value_or("sbatch"), "--parsable",
                                   "--job-name=vumo-sweep",
                                   "--array=0-" + std::to_string(tasks - 1),
                                   "--output=" + sbatch_literal(out) + "/slurm-%A_%a.out"};
  if (line.partition) args.push_back("--partition=" + *line.partition);
  for (const std::string& option : line.sbatch_options) args.push_back(option);
  args.push_back(script_path);

  std::string job_output;
  std::string error;
  const int status = run_program(args, STDERR_FILENO, !line.sbatch, job_output, error);
  if (status < 0) throw UsageError(error + " (is Slurm installed? name sbatch with --sbatch)");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "vumo-sweep slurm: sbatch failed; the job script is %s\n",
                 script_path.c_str());
    return 1;
  }
  // --parsable prints "JOBID" or "JOBID;CLUSTER" (with --wait, after the job ended).
  std::string job_id = job_output.substr(0, job_output.find_first_of(";\n"));
  std::printf("%s\n", json_text(ObjectBuilder()
                                    .add("job_id", json::Value(job_id))
                                    .add("tasks", json::Value(tasks))
                                    .add("runs", json::Value(count_runs(sweep)))
                                    .add("out", json::Value(out))
                                    .add("script", json::Value(script_path))
                                    .build())
                          .c_str());
  return 0;
}

}  // namespace vumo_sweep
