/*
 * Holds the usage texts and turns a command's arguments into a CommandLine. parse_options walks
 * the reader once, sorting each argument into the end marker, an operand or an option, and checks
 * that an option belongs to the command before reading its value. Plain text options come from one
 * table that pairs a name with a CommandLine member; options that need a number, a range or a flag
 * have their own branches. What a command requires is checked after the walk, so arguments may
 * come in any order before '--'. Mistakes found here are thrown as UsageError.
 */
#include "options.h"

namespace vumo_sweep {

// Lists the same six commands as the table in main, which pairs each name with its own usage text;
// a new command needs an entry in both.
const char kUsage[] =
    "usage: vumo-sweep <command> [options]\n"
    "\n"
    "commands:\n"
    "  plan SWEEPFILE            expand the sweep file into its runs and count them\n"
    "  run SWEEPFILE --out DIR   run them, each as an isolated vumo-runtime call;\n"
    "                            resumes: recorded keys are skipped\n"
    "  verify DIR                re-run recorded runs and compare them bit for bit\n"
    "  slurm SWEEPFILE --out DIR --tasks K\n"
    "                            submit the sweep as a Slurm job array of K shards\n"
    "  merge DIR                 combine the shards of DIR into DIR/results.jsonl\n"
    "  report DIR --html FILE    write a self-contained HTML page of the results\n"
    "\n"
    "Run 'vumo-sweep <command> --help' for the options of a command.\n";

// The options shown are those parse_options accepts for kPlan. As an example of the modulo rule,
// --shard 2/5 keeps the runs with index 2, 7, 12 and so on.
const char kPlanUsage[] =
    "usage: vumo-sweep plan SWEEPFILE [--shard I/K] [--list]\n"
    "\n"
    "Expands the sweep file (plug-ins x tracks x seeds x hyperparameter sets x fuel\n"
    "budgets) and prints one JSON object with the number of runs. With --list it\n"
    "prints instead one JSON line per run: key, index, plugin, seed, track,\n"
    "fuel_budget, hyperparameters. --shard I/K keeps the runs whose index is I\n"
    "modulo K (0 <= I < K).\n";

// The default interval quoted here is not set by parse_options, which changes progress_every only
// when the option was given; text and default have to be kept in step.
const char kRunUsage[] =
    "usage: vumo-sweep run SWEEPFILE --out DIR [--jobs N] [--shard I/K]\n"
    "                      [--runtime PATH] [--progress-every SECONDS]\n"
    "\n"
    "Runs every run of the sweep (or of shard I of K) as one isolated call of\n"
    "'vumo-runtime run --isolate', N at a time (default: the cores this process may\n"
    "use). Each finished run is appended to DIR/results.jsonl as one JSON line,\n"
    "written whole at once; a run whose key is already recorded there is skipped,\n"
    "so the same command resumes a sweep that was stopped. Standard error of the\n"
    "runs goes to DIR/runs.log. A progress line goes to standard error: redrawn in\n"
    "place on a terminal, otherwise one line every SECONDS (default 10).\n"
    "\n"
    "  --runtime PATH   vumo-runtime to call (default: the one beside vumo-sweep)\n"
    "\n"
    "Prints a JSON summary. Exit status 0 when every run was recorded, 1 when the\n"
    "runner itself failed for some (they stay to do), 2 for usage errors.\n";

// Both --sample and --jobs refuse 0 in parse_options, so running all recorded runs is asked for by
// leaving --sample out.
const char kVerifyUsage[] =
    "usage: vumo-sweep verify DIR [--sample K] [--jobs N] [--runtime PATH]\n"
    "\n"
    "Runs recorded runs of DIR/results.jsonl again (all, or K spread evenly over\n"
    "the file) and checks that outcome, fuel, signature, memory counters and the\n"
    "solution come out bit for bit as recorded, and that each plug-in file still\n"
    "has its recorded hash. Timed-out runs are not compared (they stop at a time,\n"
    "not at a point of the computation). Every mismatch is printed; exit status 1\n"
    "when there is any.\n";

// This is the one command for which parse_options accepts '--'; the sweep file has to stand before
// it, since all that follows is handed on as sbatch options.
const char kSlurmUsage[] =
    "usage: vumo-sweep slurm SWEEPFILE --out DIR --tasks K [--partition P] [--jobs N]\n"
    "                        [--runtime PATH] [--sbatch PATH] [-- SBATCH_OPTION ...]\n"
    "\n"
    "Writes DIR/sweep.json (the sweep file with absolute plug-in paths) and the job\n"
    "script DIR/job.sh, then submits a Slurm array job of K tasks with sbatch: task\n"
    "i runs 'vumo-sweep run DIR/sweep.json --shard i/K --out DIR/shard-i'. DIR,\n"
    "the plug-ins and the programs must be reachable under the same paths on every\n"
    "node. Arguments after '--' go to sbatch unchanged. Slurm writes each task's\n"
    "output to DIR/slurm-JOB_TASK.out. Prints the job id; combine the shards with\n"
    "'vumo-sweep merge DIR' once the job has ended.\n";

// Takes nothing but the folder: no branch of parse_options accepts an option for kMerge, so each
// one is reported as unknown.
const char kMergeUsage[] =
    "usage: vumo-sweep merge DIR\n"
    "\n"
    "Combines DIR/shard-*/results.jsonl (and records already in DIR/results.jsonl)\n"
    "into DIR/results.jsonl, one record per key in plan order; duplicates by key are\n"
    "dropped. Merging again gives the same file. Shards with fewer records than\n"
    "planned, or missing, are reported; the exit status is then 1.\n";

// --html is required and checked at the end of parse_options, while --chartjs may stay unset.
const char kReportUsage[] =
    "usage: vumo-sweep report DIR --html FILE [--chartjs FILE]\n"
    "\n"
    "Writes one self-contained HTML page of DIR/results.jsonl: solution value\n"
    "against fuel budget per track (one line per plug-in and hyperparameter set,\n"
    "with the spread over seeds), fuel used against the number of items, outcome\n"
    "counts, and a sortable table of the runs. Chart.js is read from FILE (default:\n"
    "Debian's libjs-chart.js) and copied into the page, so viewing it needs no\n"
    "network.\n";

namespace {

// Upper bound for --jobs, checked on the 64-bit number before it is narrowed to unsigned.
constexpr unsigned kMaxJobs = 4096;

using vumo_tools::ArgumentReader;
using vumo_tools::parse_integer;
using vumo_tools::set_once;

// The options that take a text value, and the commands that take them.
struct TextOption {
  const char* name;
  // A pointer to member, so a single assignment in parse_options serves every row of the table,
  // whichever field it fills.
  std::optional<std::string> CommandLine::* value;
  std::initializer_list<CommandLine::Kind> commands;
};

// Returns the table row for name, or null when it is not a text option; the caller then tries the
// other options. Whether the command takes the option is left to the caller.
const TextOption* text_option(const std::string& name) {
  using Kind = CommandLine::Kind;
  // Static because the returned pointer, and the arrays behind the command lists, have to outlast
  // the call.
  static const TextOption kTextOptions[] = {
      {"--out", &CommandLine::out, {Kind::kRun, Kind::kSlurm}},
      {"--runtime", &CommandLine::runtime, {Kind::kRun, Kind::kVerify, Kind::kSlurm}},
      {"--partition", &CommandLine::partition, {Kind::kSlurm}},
      {"--sbatch", &CommandLine::sbatch, {Kind::kSlurm}},
      {"--html", &CommandLine::html, {Kind::kReport}},
      {"--chartjs", &CommandLine::chartjs, {Kind::kReport}},
  };
  for (const TextOption& option : kTextOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// Used both for permitted options and, at the end of parse_options, for required arguments.
bool takes(CommandLine::Kind kind, std::initializer_list<CommandLine::Kind> kinds) {
  for (const CommandLine::Kind k : kinds) {
    if (k == kind) return true;
  }
  return false;
}

}  // namespace

// Splits at the first slash: "3/8" gives index 3 and count 8, and "0/1" is the whole sweep. option
// serves only to name the source in messages, so read_manifest can pass a file path.
Shard parse_shard(const std::string& option, const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) {
    throw UsageError("option " + option + " needs I/K (shard I of K, 0 <= I < K), got '" + text +
                     "'");
  }
  Shard shard;
  shard.index = parse_integer<uint64_t>(option, text.substr(0, slash), "I/K with a decimal I");
  shard.count = parse_integer<uint64_t>(option, text.substr(slash + 1), "I/K with a decimal K");
  // Refusing a count of 0 keeps a later modulo by K defined, and an index equal to K, as in "8/8",
  // would select no run.
  if (shard.count == 0 || shard.index >= shard.count) {
    throw UsageError("option " + option + " needs 0 <= I < K, got '" + text + "'");
  }
  return shard;
}

// Each turn of the loop consumes at least one argument or leaves by break or an exception. A text
// option of another command gets the same error as a misspelled one, even when its value is
// missing.
CommandLine parse_options(CommandLine::Kind kind, ArgumentReader& reader) {
  using Kind = CommandLine::Kind;
  CommandLine line;
  line.kind = kind;
  std::optional<std::string> input;
  // Kept as an optional during the walk, so that the default in line.progress_every survives when
  // the option is absent.
  std::optional<double> progress_every;
  while (!reader.done()) {
    // Tested before operands and options, because everything after the marker belongs to sbatch
    // and must not be interpreted here.
    if (reader.at_end_of_options()) {
      if (kind != Kind::kSlurm) throw UsageError("unexpected argument '--'");
      line.sbatch_options = reader.rest_after_end_of_options();
      break;
    }
    if (reader.at_operand()) {
      const std::string operand = reader.next_operand();
      // Every command takes exactly one operand: a second is refused here, and none at all is
      // caught after the loop.
      if (input) throw UsageError("unexpected argument '" + operand + "'");
      input = operand;
      continue;
    }
    const std::string option = reader.next_option();
    // Only builds the error; the branches throw it themselves, so it is clear at each of them that
    // control leaves.
    const auto unknown = [&] { return vumo_tools::unknown_option(option); };
    if (const TextOption* text = text_option(option)) {
      if (!takes(kind, text->commands)) throw unknown();
      set_once(line.*text->value, reader.value(option), option);
    } else if (option == "--jobs") {
      if (!takes(kind, {Kind::kRun, Kind::kVerify, Kind::kSlurm})) throw unknown();
      const auto jobs = parse_integer<uint64_t>(option, reader.value(option), "a job count");
      // The range test has to come before the cast: with a 32-bit unsigned, 4294967297 would
      // otherwise turn into 1 job.
      if (jobs < 1 || jobs > kMaxJobs) {
        throw UsageError("option --jobs needs a job count from 1 to " + std::to_string(kMaxJobs) +
                         ", got " + std::to_string(jobs));
      }
      set_once(line.jobs, static_cast<unsigned>(jobs), option);
    } else if (option == "--shard") {
      if (!takes(kind, {Kind::kPlan, Kind::kRun})) throw unknown();
      set_once(line.shard, parse_shard(option, reader.value(option)), option);
    } else if (option == "--list") {
      if (kind != Kind::kPlan) throw unknown();
      // A flag without a value: text attached to it is handed to reject_value and not silently
      // dropped.
      reader.reject_value(option);
      line.list = true;
    } else if (option == "--progress-every") {
      if (kind != Kind::kRun) throw unknown();
      const double seconds = vumo_tools::parse_seconds(option, reader.value(option));
      set_once(progress_every, seconds, option);
    } else if (option == "--sample") {
      if (kind != Kind::kVerify) throw unknown();
      const auto sample = parse_integer<uint64_t>(option, reader.value(option), "a run count");
      if (sample < 1) throw UsageError("option --sample needs at least 1 run, got 0");
      set_once(line.sample, sample, option);
    } else if (option == "--tasks") {
      if (kind != Kind::kSlurm) throw unknown();
      const auto tasks = parse_integer<uint64_t>(option, reader.value(option), "a task count");
      // The bounds are inclusive, so a single task is allowed and makes one shard, 0/1.
      if (tasks < 1 || tasks > 1'000'000) {
        throw UsageError("option --tasks needs a task count from 1 to 1000000, got " +
                         std::to_string(tasks));
      }
      set_once(line.tasks, tasks, option);
    } else {
      throw unknown();
    }
  }
  // Decides only the wording of the error below: these three commands read a sweep file, the other
  // three a results folder.
  const bool takes_sweep_file = takes(kind, {Kind::kPlan, Kind::kRun, Kind::kSlurm});
  if (!input) {
    throw UsageError(std::string("missing ") +
                     (takes_sweep_file ? "sweep file" : "results folder DIR"));
  }
  line.input = *input;
  // The checks run in a fixed order, so when several arguments are missing the operand is named
  // first, then --out, then --tasks.
  if (takes(kind, {Kind::kRun, Kind::kSlurm}) && !line.out) {
    throw UsageError("missing --out DIR");
  }
  if (kind == Kind::kSlurm && !line.tasks) throw UsageError("missing --tasks K");
  if (kind == Kind::kReport && !line.html) throw UsageError("missing --html FILE");
  if (progress_every) line.progress_every = *progress_every;
  return line;
}

}  // namespace vumo_sweep
