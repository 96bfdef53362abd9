/*
 * Starts programs without a shell, collects their standard output through a pipe and turns a
 * vumo-runtime report into a record. run_isolated builds the argument list, spawns, reads until
 * end of file or a deadline, reaps the child and only then judges the outcome: deadline first,
 * then wait status, then the report text. Each of these failures fills runner_error and leaves the
 * record empty. run_program shares the spawning and reading but waits without a practical time
 * limit and hands the wait status to its caller. Each call has its own pipe and child process.
 */
#include "isolated_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vumo_host/isolated_outcome.h"

// POSIX leaves this declaration to the program; through it the children get this process's
// environment.
extern char** environ;

namespace vumo_sweep {
namespace {

namespace json = vumo::json;

// Time vumo-runtime may take beyond the run's own timeout (loading, building
// the instance, reporting) before the runner gives up on it.
constexpr int kGraceSeconds = 120;

// WEXITSTATUS and WTERMSIG have a meaning only after their matching test, so the tests come first
// and the raw number is the last resort.
std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return std::string("was killed by signal ") + strsignal(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

// Seconds in plain decimal notation, to the nanosecond at most.
std::string seconds_text(double seconds) {
  char text[32];
  // Tries more decimals until the text reads back as the same double: 2.25 gives "2", then "2.2",
  // then "2.25" and stops, while 30 stops at "30". A value that needs more than nine decimals
  // keeps nine.
  for (int digits = 0; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*f", digits, seconds);
    if (std::strtod(text, nullptr) == seconds) break;
  }
  return text;
}

// Each value is an argument of its own and no shell splits or expands it, so hyperparameter text
// with quotes or spaces needs no escaping.
std::vector<std::string> runtime_arguments(const PlannedRun& run, const std::string& runtime) {
  std::vector<std::string> args = {runtime,
                                   "run",
                                   "--isolate",
                                   "--plugin",
                                   run.plugin_path,
                                   "--seed",
                                   run.seed_hex,
                                   "--track",
                                   run.track,
                                   "--fuel",
                                   std::to_string(run.fuel_budget),
                                   "--timeout",
                                   seconds_text(run.timeout_seconds)};
  // Left out altogether when the run has none; an empty but present text is still passed, so the
  // two cases stay distinct.
  if (run.hyperparameters) {
    args.push_back("--hyperparameters");
    args.push_back(*run.hyperparameters);
  }
  return args;
}

// Spawns `args` with standard output into a pipe whose read end is returned
// in `out_fd`; standard error goes to `err_fd`, standard input is /dev/null.
int spawn(const std::vector<std::string>& args, int err_fd, int& out_fd, pid_t& pid,
          bool search_path = false) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of other children started meanwhile. One that inherited
  // the write end would hold the pipe open and delay end of file here. Errors come back as errno
  // numbers, like those of posix_spawn.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  // With a negative err_fd the child keeps this process's standard error.
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until the spawn call
  // returns. The cast only fits the signature, and the null pointer added below ends the list.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int error = search_path
                        ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                        : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The write end has to be closed in this process too, whether or not the spawn worked: while it
  // stays open, read_until_end cannot see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (error != 0) {
    ::close(pipe_fds[0]);
    return error;
  }
  out_fd = pipe_fds[0];
  return 0;
}

// Reads `fd` to its end, or until `deadline`; false when the deadline came.
bool read_until_end(int fd, std::string& out, std::chrono::steady_clock::time_point deadline) {
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked before every poll, so a child that keeps writing cannot push the deadline back. The
    // count is cut to whole milliseconds, so less than one left already counts as expired.
    if (left.count() <= 0) return false;
    pollfd poll_fd = {fd, POLLIN, 0};
    const int ready =
        ::poll(&poll_fd, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that timed out does not decide anything: its wait is capped at INT_MAX milliseconds,
    // about 24.8 days, so the check at the top of the loop tells whether the deadline has really
    // come.
    if (ready == 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// The report's object, or an explanation of why `text` is not one.
std::optional<json::Value> parse_report(const std::string& text, std::string& why) {
  // A view is enough for trimming the trailing newlines; the text itself is not copied.
  std::string_view line = text;
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  json::ParseOptions options;
  options.require_object = true;
  auto parsed = json::parse(line, options);
  if (!parsed.ok()) {
    why = "its report is not a JSON object (" + std::string(parsed.error().describe()) + ")";
    return std::nullopt;
  }
  // The outcome must be a string from vumo_host's own list, so a JSON object of some other shape
  // is refused here instead of becoming a record.
  const json::Value* outcome = parsed.value().as_object().find("outcome");
  bool known = false;
  if (outcome != nullptr && outcome->is_string()) {
    for (const char* name : vumo_host::kIsolatedOutcomeNames)
      known = known || outcome->as_string() == name;
  }
  if (!known) {
    why = "its report has no known outcome";
    return std::nullopt;
  }
  return std::move(parsed).value();
}

}  // namespace

// The null pointer at the end stops the loop in make_record, which has no count to go by; new
// names must go before it.
const char* const kReportFields[] = {"outcome",
                                     "message",
                                     "fuel_used",
                                     "fuel_remaining",
                                     "runtime_signature",
                                     "curr_memory_usage",
                                     "total_memory_usage",
                                     "max_memory_usage",
                                     "solutions_saved",
                                     "invalid_solutions",
                                     "total_value",
                                     "solution",
                                     "wall_seconds",
                                     nullptr};

// A record has 24 members whatever the report holds: ten from the plan, thirteen named in
// kReportFields and the CPU seconds.
json::Value make_record(const PlannedRun& run, const json::Object& report, double cpu_seconds) {
  vumo::Vector<json::Member> members;
  const auto add = [&](std::string_view name, json::Value value) {
    members.push_back(json::Member{vumo::make_string(name), std::move(value)});
  };
  add("key", json::Value(run.key));
  add("index", json::Value(run.index));
  add("plugin", json::Value(run.plugin_name));
  add("plugin_path", json::Value(run.plugin_path));
  add("plugin_hash", json::Value(run.plugin_hash));
  add("seed", json::Value(run.seed_hex));
  add("track", json::Value(run.track));
  add("fuel_budget", json::Value(run.fuel_budget));
  add("hyperparameters", run.hyperparameters ? json::Value(*run.hyperparameters) : json::Value());
  add("timeout", json::Value(run.timeout_seconds));
  for (const char* const* field = kReportFields; *field != nullptr; ++field) {
    // A field the report lacks is still added, with the same default value that a null field gets,
    // so readers find every name in each record.
    const json::Value* value = report.find(*field);
    json::Value copy;
    if (value != nullptr) {
      // Report fields are scalars: copy by kind.
      switch (value->kind()) {
        case json::Kind::null:
          break;
        case json::Kind::boolean:
          copy = json::Value(value->as_bool());
          break;
        // Signed and unsigned integers have their own cases so that large 64-bit counts do not
        // pass through a double and lose digits.
        case json::Kind::unsigned_integer:
          copy = json::Value(value->as_unsigned());
          break;
        case json::Kind::signed_integer:
          copy = json::Value(value->as_signed());
          break;
        case json::Kind::floating:
          copy = json::Value(value->as_floating());
          break;
        case json::Kind::string:
          copy = json::Value(std::string_view(value->as_string()));
          break;
        case json::Kind::array:
        case json::Kind::object: {
          // A nested value is stored as a string holding its JSON text, not as a nested value.
          vumo::String text;
          json::write(*value, text);
          copy = json::Value(std::move(text));
          break;
        }
      }
    }
    add(*field, std::move(copy));
  }
  add("cpu_seconds", json::Value(cpu_seconds));
  return json::Value(json::Object::from_members(std::move(members)));
}

RunResult run_isolated(const PlannedRun& run, const RunnerSettings& settings) {
  RunResult result;
  const std::vector<std::string> args = runtime_arguments(run, settings.runtime_path);
  int out_fd = -1;
  pid_t pid = -1;
  if (const int error = spawn(args, settings.log_fd, out_fd, pid); error != 0) {
    result.runner_error = "cannot start " + settings.runtime_path + ": " + std::strerror(error);
    return result;
  }
  // vumo-runtime enforces the run's timeout itself; this later limit covers it hanging around
  // that. A timeout of 30 s gives a deadline 150 s after the spawn.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(run.timeout_seconds + kGraceSeconds));
  std::string out;
  const bool ended = read_until_end(out_fd, out, deadline);
  ::close(out_fd);
  // The kill must precede the wait below, which would otherwise block on a child that is still
  // running. The child is reaped on this path too, so no zombie remains.
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const std::string what = "vumo-runtime for run " + run.key;
  if (!ended) {
    result.runner_error = what + " wrote no report within " +
                          seconds_text(run.timeout_seconds + kGraceSeconds) + " s; killed";
    return result;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.runner_error = what + " " + describe_status(status);
    return result;
  }
  std::string why;
  std::optional<json::Value> report = parse_report(out, why);
  if (!report) {
    result.runner_error = what + ": " + why;
    return result;
  }
  // wait4 reports the child's usage together with that of the descendants it has waited for, so an
  // isolated process reaped by vumo-runtime is counted.
  const double cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  result.record = make_record(run, report->as_object(), cpu_seconds);
  return result;
}

int run_program(const std::vector<std::string>& args, int err_fd, bool search_path,
                std::string& out, std::string& error) {
  int out_fd = -1;
  pid_t pid = -1;
  if (const int code = spawn(args, err_fd, out_fd, pid, search_path); code != 0) {
    error = "cannot start " + args[0] + ": " + std::strerror(code);
    return -1;
  }
  // The largest time point stands for no deadline: poll wakes after each capped wait and the loop
  // goes on until the program closes its output.
  read_until_end(out_fd, out, std::chrono::steady_clock::time_point::max());
  ::close(out_fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string beside_this_program(const std::string& name) {
  char self[PATH_MAX];
  // readlink adds no terminating zero, so the path is built from the returned length. On failure
  // the bare name is returned.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  std::string path(self, static_cast<std::size_t>(n));
  // Keeps everything up to and including the last slash: for /opt/bin/vumo-sweep that is the first
  // 9 characters, "/opt/bin/", with name added after them.
  return path.substr(0, path.rfind('/') + 1) + name;
}

}  // namespace vumo_sweep
