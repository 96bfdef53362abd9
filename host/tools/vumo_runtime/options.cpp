/*
 * Turns the arguments of vumo-runtime into command records and holds the usage texts. parse_run
 * works in two phases: a loop stores the options and checks single values, then the rules between
 * options are applied once everything has been read, so the order on the command line does not
 * matter. Optional fields keep "not given" apart from a given value, which those later rules and
 * the defaults depend on. Bad input ends in a UsageError. File options are only recorded as names
 * here; plugin_path separately turns an absent --plugin into the default location.
 */
#include "options.h"

#include <charconv>
#include <filesystem>
#include <limits>
#include <string_view>
#include <utility>

namespace vumo_runtime {

const char kUsage[] =
    "usage: vumo-runtime <command> [options]\n"
    "\n"
    "commands:\n"
    "  run          run the plug-in's entry_point and print a JSON report\n"
    "  plugin-help  call the plug-in's help; standard output carries its text only\n"
    "\n"
    "Run 'vumo-runtime <command> --help' for the options of a command.\n";

// Limits and defaults appear here as plain text, so they have to be changed together with the
// code: the thread maximum and plug-in name below, the 64 MiB minimum in parse_run, and the
// default track of 50 items at density 25, which build_challenge supplies.
const char kRunUsage[] =
    "usage: vumo-runtime run [--plugin P] [--seed HEX64]\n"
    "                        [--track num_items=N,density=D | --challenge FILE]\n"
    "                        [--fuel N] [--hyperparameters TEXT | --hyperparameters-file FILE]\n"
    "                        [--threads T] [--calls C]\n"
    "                        [--isolate [--timeout SECONDS] [--load-timeout SECONDS]\n"
    "                                   [--cpu-seconds S] [--address-space BYTES]]\n"
    "\n"
    "Loads the plug-in, runs entry_point C times on each of T threads and prints one\n"
    "JSON object: outcome, message, calls, fuel_remaining, runtime_signature,\n"
    "curr_memory_usage, total_memory_usage, max_memory_usage, then solutions_saved,\n"
    "total_value, solution, items. Every solution a call saves through the host\n"
    "callback is scored by this program with the challenge's own evaluation; the\n"
    "report shows the best valid one (the first of equal value): its total_value,\n"
    "its Solution text form and its item indices as saved (null when none).\n"
    "\n"
    "  --plugin P                  the plug-in (default: libvumo_knapsack_tabu_search.so\n"
    "                              in ../lib beside this program)\n"
    "  --seed HEX64                32-byte seed as 64 hexadecimal digits, byte 0 first\n"
    "                              (default: all zero)\n"
    "  --track num_items=N,density=D\n"
    "                              generate the instance from the seed under this\n"
    "                              track (default: num_items=50,density=25)\n"
    "  --challenge FILE            read the instance from FILE (structured JSON form)\n"
    "  --fuel N                    set the fuel budget before the first call\n"
    "  --hyperparameters TEXT      hyperparameter text handed to every call\n"
    "  --hyperparameters-file FILE the same, read from FILE\n"
    "  --threads T                 number of calling threads, 1 to 4096 (default 1)\n"
    "  --calls C                   calls per thread, at least 1 (default 1)\n"
    "  --isolate                   make one call in a child process and report from\n"
    "                              this one (see below)\n"
    "  --timeout SECONDS           with --isolate: kill the child when the call has\n"
    "                              run this many seconds of wall-clock time, counted\n"
    "                              from its start (default: no limit)\n"
    "  --load-timeout SECONDS      with --isolate: kill the child when loading the\n"
    "                              plug-in takes longer (default: the --timeout)\n"
    "  --cpu-seconds S             with --isolate: the child's CPU-time limit, whole\n"
    "                              seconds from 1 (default: no limit)\n"
    "  --address-space BYTES       with --isolate: the child's address-space limit, from\n"
    "                              64 MiB (default: no limit; not applied in sanitizer\n"
    "                              builds)\n"
    "\n"
    "Without --hyperparameters or --hyperparameters-file the text is absent.\n"
    "The outcome is \"ok\" (message null) when every call succeeded; otherwise\n"
    "\"error\" with the message of the first failed call, threads in order.\n"
    "When the budget runs out the plug-in ends the process with its signature line\n"
    "and exit status 87; a metered write into the metering counters ends it with\n"
    "the store guard's line on standard error and exit status 88. Neither prints a\n"
    "report without --isolate. Usage errors exit with status 2.\n"
    "\n"
    "With --isolate the child loads the plug-in and makes the call, sending every\n"
    "saved solution here as it is saved, so nothing saved is lost however the call\n"
    "ends. The child runs in a box: once the plug-in is loaded it may only write to\n"
    "its standard output and error, use memory that is never executable and end\n"
    "itself; any other system call (a file, a process, a thread, a socket,\n"
    "executable memory) kills it.\n"
    "The report then has the keys outcome, message, calls, fuel_budget,\n"
    "fuel_used, fuel_remaining, runtime_signature, curr_memory_usage,\n"
    "total_memory_usage, max_memory_usage, solutions_saved, invalid_solutions,\n"
    "total_value, solution, items, seed, track, wall_seconds, host_live_blocks,\n"
    "host_live_bytes, host_refusals, memory_disagreement (what the host's allocator\n"
    "counted in the child against the plug-in's curr_memory_usage, null when they\n"
    "agree), tampering (what the child claimed that its memory contradicts, null\n"
    "when nothing) and meters_error (why the meters could not be read, null when\n"
    "they were), and the outcome is one of\n"
    "  ok              the call returned success\n"
    "  error           the call returned an error value (message: its text)\n"
    "  fuel_exhausted  the budget ran out: status 87, the exhaustion line and a budget\n"
    "                  overdrawn in memory (fuel_remaining shows the overdraft)\n"
    "  counter_write_stopped  the store guard stopped a metered write that would have\n"
    "                  reached the metering counters: status 88, the guard's line on\n"
    "                  standard error and the child's end inside the runtime's stop\n"
    "                  routine (the run is void; the meters are as the write found them)\n"
    "  host_call_stopped  the runtime stopped a metered call of a host function\n"
    "                  entry_point was not handed (a forged callback table): status 89,\n"
    "                  the runtime's line on standard error and the child's end inside\n"
    "                  __vumo_save_solution (the run is void)\n"
    "  crashed         the child died of a signal or exited otherwise (message says how;\n"
    "                  status 87 with fuel left is a forged exhaustion, status 88 or 89\n"
    "                  or its line without the other or elsewhere a forged stop)\n"
    "  timeout         the --timeout or --load-timeout limit passed; the child was\n"
    "                  stopped, its meters read, and its process group killed\n"
    "  killed          the box (a refused system call, SIGSYS) or the CPU-time limit\n"
    "                  (SIGXCPU) killed the child, or SIGKILL came from outside\n"
    "The parent traces the child and reads the meters from its memory as it ends,\n"
    "never from what the child sends. The exit status is 0 whenever a report is\n"
    "printed, 1 when the child cannot be traced here (ptrace refused), 2 for usage\n"
    "and input errors (a plug-in that cannot be loaded too).\n";

// Repeats the default plug-in name and its ../lib location, which plugin_path puts together; keep
// the two in step.
const char kPluginHelpUsage[] =
    "usage: vumo-runtime plugin-help [--plugin P]\n"
    "\n"
    "Loads the plug-in and calls its help; standard output carries the plug-in's\n"
    "help text and nothing else.\n"
    "\n"
    "  --plugin P   the plug-in (default: libvumo_knapsack_tabu_search.so in ../lib\n"
    "               beside this program)\n";

namespace {

// Inclusive upper bound for --threads. It also guarantees that the checked value fits an unsigned
// int.
constexpr unsigned kMaxThreads = 4096;
// A bare file name; plugin_path supplies the directory.
constexpr char kDefaultPlugin[] = "libvumo_knapsack_tabu_search.so";

using vumo_tools::ArgumentReader;
using vumo_tools::parse_integer;
using vumo_tools::parse_seconds;
using vumo_tools::set_once;

}  // namespace

// On return, threads is from 1 to 4096, calls is at least 1 and their product fits in 64 bits.
// With isolate set both are 1, and the limits that need a child process are set only together with
// isolate.
RunCommand parse_run(ArgumentReader& reader) {
  RunCommand run;
  // Held as optionals until the end, because the record itself takes plain numbers that could not
  // tell an explicit 1 from the default.
  std::optional<unsigned> threads;
  std::optional<uint64_t> calls;
  // Each pass takes one option name and then either reads its value or, for a flag, rejects one. A
  // new branch has to do the same so that the next pass starts at an option name.
  while (!reader.done()) {
    const std::string option = reader.next_option();
    if (option == "--plugin") {
      set_once(run.plugin, reader.value(option), option);
    } else if (option == "--seed") {
      set_once(run.challenge.seed_hex, reader.value(option), option);
    } else if (option == "--track") {
      set_once(run.challenge.track, reader.value(option), option);
    } else if (option == "--challenge") {
      set_once(run.challenge.challenge_file, reader.value(option), option);
    } else if (option == "--fuel") {
      // Signed, unlike the other counts, and with no range check afterwards: what parses as a
      // 64-bit integer is stored as the budget.
      set_once(run.fuel, parse_integer<int64_t>(option, reader.value(option), "a 64-bit integer"),
               option);
    } else if (option == "--hyperparameters") {
      set_once(run.hyperparameters, reader.value(option), option);
    } else if (option == "--hyperparameters-file") {
      set_once(run.hyperparameters_file, reader.value(option), option);
    } else if (option == "--threads") {
      // Parsed at 64 bits so the range check sees the number as typed. Narrowed first, 4294967297
      // would wrap to 1 in a 32-bit unsigned and pass.
      const auto value = parse_integer<uint64_t>(option, reader.value(option), "a thread count");
      if (value < 1 || value > kMaxThreads) {
        throw UsageError("option --threads needs a thread count from 1 to " +
                         std::to_string(kMaxThreads) + ", got " + std::to_string(value));
      }
      set_once(threads, static_cast<unsigned>(value), option);
    } else if (option == "--isolate") {
      // A flag without a value, stored as a plain bool. A bool has no "not given" state for
      // set_once to work with, so the repeat check is written out here.
      reader.reject_value(option);
      if (run.isolate) throw UsageError("option --isolate given more than once");
      run.isolate = true;
    } else if (option == "--timeout") {
      // Whatever parse_seconds returns is stored as it is; the need for --isolate is checked after
      // the loop, since that flag may still follow.
      set_once(run.timeout_seconds, parse_seconds(option, reader.value(option)), option);
    } else if (option == "--load-timeout") {
      set_once(run.load_timeout_seconds, parse_seconds(option, reader.value(option)), option);
    } else if (option == "--cpu-seconds") {
      const auto value =
          parse_integer<uint64_t>(option, reader.value(option), "a number of seconds");
      // A year is taken as 366 days, which makes the highest accepted value 31,622,400 seconds.
      // The ull suffix keeps the comparison in unsigned 64-bit arithmetic.
      if (value < 1 || value > 366ull * 24 * 3600)
        throw UsageError("option --cpu-seconds needs whole seconds from 1 to a year, got " +
                         std::to_string(value));
      set_once(run.cpu_seconds, value, option);
    } else if (option == "--address-space") {
      const auto value = parse_integer<uint64_t>(option, reader.value(option), "a number of bytes");
      // 64 shifted left by 20 is 67,108,864 bytes, and exactly that many is accepted. The operand
      // is widened before the shift so that the arithmetic is done in 64 bits.
      constexpr uint64_t kMinimum = uint64_t{64} << 20;  // the loader and the C++ runtime need room
      if (value < kMinimum)
        throw UsageError("option --address-space needs at least " + std::to_string(kMinimum) +
                         " bytes, got " + std::to_string(value));
      set_once(run.address_space_bytes, value, option);
    } else if (option == "--calls") {
      const auto value = parse_integer<uint64_t>(option, reader.value(option), "a call count");
      // The value is unsigned, so below 1 can only mean 0, which is why the message can spell the
      // number out. The upper limit depends on the thread count and is checked once both are
      // known.
      if (value < 1) throw UsageError("option --calls needs at least 1 call, got 0");
      set_once(calls, value, option);
    } else {
      throw vumo_tools::unknown_option(option);
    }
  }
  // From here on the rules concern combinations and can only be judged with the whole command line
  // read. Both options name a source for the instance; build_challenge looks at the file first, so
  // without this check the track would be dropped silently.
  if (run.challenge.track && run.challenge.challenge_file) {
    throw UsageError("options --track and --challenge exclude each other");
  }
  // build_challenge returns as soon as it has read the file and never looks at the seed, so
  // accepting both would let a user believe that the seed had an effect.
  if (run.challenge.seed_hex && run.challenge.challenge_file) {
    throw UsageError("option --seed does not apply to --challenge: the file holds its own seed");
  }
  if (run.hyperparameters && run.hyperparameters_file) {
    throw UsageError("options --hyperparameters and --hyperparameters-file exclude each other");
  }
  // One check serves both limits. When both are given without --isolate, the message names
  // --timeout. The usage text makes --timeout the default for --load-timeout, but that
  // substitution is not made here: the two fields stay as given.
  if ((run.timeout_seconds || run.load_timeout_seconds) && !run.isolate) {
    throw UsageError(std::string("option ") +
                     (run.timeout_seconds ? "--timeout" : "--load-timeout") +
                     " applies only with --isolate");
  }
  // The same rule for the limits placed on the child process; --cpu-seconds is the one named when
  // both are present.
  if ((run.cpu_seconds || run.address_space_bytes) && !run.isolate) {
    throw UsageError(std::string("option ") +
                     (run.cpu_seconds ? "--cpu-seconds" : "--address-space") +
                     " applies only with --isolate");
  }
  // Only a value other than 1 conflicts: "--isolate --threads 1" passes, and so does leaving both
  // options out. Running this after the defaults are filled in would work too, but running it
  // before --isolate has been seen would not.
  if (run.isolate && ((threads && *threads != 1) || (calls && *calls != 1))) {
    throw UsageError("option --isolate makes exactly one call: --threads and --calls must be 1");
  }
  // Defaults are applied last, after the checks that ask whether an option was given.
  run.threads = threads.value_or(1);
  run.calls = calls.value_or(1);
  // Divides instead of multiplying, because the product itself could wrap and look small. The
  // divisor is at least 1 by the range check or the default. With 2 threads the most allowed is
  // 9223372036854775807 calls each; one more would make the total 2^64, which does not fit.
  if (run.calls > std::numeric_limits<uint64_t>::max() / run.threads) {
    throw UsageError("options --threads and --calls ask for more than 2^64 calls");
  }
  return run;
}

// Without --plugin the field stays empty, and plugin_path accepts an empty option as a request for
// the default.
PluginHelpCommand parse_plugin_help(ArgumentReader& reader) {
  PluginHelpCommand command;
  vumo_tools::read_text_options(reader, {{"--plugin", &command.plugin}});
  return command;
}

// A path given by the user is returned unchanged, with no check that it exists. The default is
// found relative to the executable and not to the working directory, so the tool can be started
// from elsewhere.
std::string plugin_path(const std::optional<std::string>& option) {
  if (option) return *option;
  std::error_code error;
  // On Linux this link points to the running executable. The error_code overload keeps a failure
  // from surfacing as a filesystem_error, so it can be reported as a usage error that tells the
  // user the way out.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw UsageError("cannot find this program's own directory (" + error.message() +
                     "); give --plugin");
  }
  // For a program at /opt/demo/bin/vumo-runtime this gives
  // /opt/demo/lib/libvumo_knapsack_tabu_search.so. The normalisation works on the text alone: it
  // removes the ".." without touching the disk, so a missing library goes unnoticed until
  // something tries to load it.
  return (self.parent_path() / ".." / "lib" / kDefaultPlugin).lexically_normal().string();
}

}  // namespace vumo_runtime
