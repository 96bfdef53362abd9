#include "vumo_host/isolated_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "child_channel.h"
#include "child_messages.h"
#include "isolated_child.h"
#include "isolated_tracer.h"
#include "sandbox.h"
#include "vumo/json_string.h"
#include "vumo/metering/contract.h"
#include "vumo/plugin.h"

namespace vumo_host {

namespace {

using detail::ChildMessages;
using Clock = std::chrono::steady_clock;

// How much of the child's standard output and error is kept: their ends,
// where the exhaustion line and the store guard's stop line are.
constexpr std::size_t kKeptOutputBytes = std::size_t{1} << 16;
// SIGCHLD wakes the parent at each of the child's stops; should another
// thread of the host take the signal instead, the parent still looks this
// often.
constexpr std::chrono::milliseconds kStopCheckInterval{100};

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_fd(fds_[0]); }
  void close_write() { close_fd(fds_[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// The value of the plug-in's exhaustion line ("\nRuntime signature: N\n"),
// the last one in the output, if there is one.
std::optional<uint64_t> printed_signature(const std::string& output) {
  constexpr std::string_view kPrefix = VUMO_EXHAUSTED_LINE_PREFIX;
  const std::size_t at = output.rfind(kPrefix);
  if (at == std::string::npos) return std::nullopt;
  const char* first = output.data() + at + kPrefix.size();
  const char* last = output.data() + output.size();
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end == first || end == last || *end != '\n') return std::nullopt;
  return value;
}

// The address on a stop line ("<prefix>0x<16 hex digits> ..."), the last
// line with that prefix in the output, if there is one.
std::optional<uint64_t> stop_line_address(const std::string& errors, std::string_view prefix) {
  constexpr std::size_t kDigits = 16;
  const std::string marker = std::string(prefix) + "0x";
  const std::size_t at = errors.rfind(marker);
  if (at == std::string::npos || errors.size() - at - marker.size() < kDigits) return std::nullopt;
  const char* first = errors.data() + at + marker.size();
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(first, first + kDigits, value, 16);
  if (error != std::errc() || end != first + kDigits) return std::nullopt;
  return value;
}

// What the last line starting with `prefix` says after its address, up to
// the end of the line (empty when there is none).
std::string stop_line_rest(const std::string& errors, std::string_view prefix) {
  const std::string marker = std::string(prefix) + "0x";
  const std::size_t at = errors.rfind(marker);
  if (at == std::string::npos) return "";
  const std::size_t rest = at + marker.size() + 16;
  if (rest >= errors.size()) return "";
  const std::size_t end = errors.find('\n', rest);
  return errors.substr(rest, end == std::string::npos ? std::string::npos : end - rest);
}

// Appends to `kept` what a child wrote, keeping only its end.
void keep_end(std::string& kept, const char* bytes, std::size_t length) {
  kept.append(bytes, length);
  if (kept.size() > 2 * kKeptOutputBytes) kept.erase(0, kept.size() - kKeptOutputBytes);
}

// Passes the child's standard error on to this process's, as if the child
// wrote there itself.
void pass_on_errors(const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(STDERR_FILENO, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

std::string hex_text(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "%#llx", static_cast<unsigned long long>(value));
  return text;
}

// Reads what is there now; false once the pipe is at its end.
bool read_available(int fd, const std::function<void(const char*, std::size_t)>& sink) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got > 0) {
      sink(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

std::string describe_exit(int status) {
  if (WIFSIGNALED(status)) {
    const int signal_number = WTERMSIG(status);
    const char* name = ::sigabbrev_np(signal_number);
    const char* text = ::strsignal(signal_number);
    std::string described =
        "the plug-in's process was killed by signal " + std::to_string(signal_number) +
        (name ? std::string(" (SIG") + name + ": " + (text ? text : "") + ")" : std::string());
    // A trap instruction (ud2) raises it: the compiler's own checks end the
    // process so, an indirect call whose target is not of the called type
    // among them.
    if (signal_number == SIGILL)
      described +=
          ", at an illegal instruction: a trap of a check the compiler put in the code (such as "
          "an indirect call to a target of the wrong type) or code that is not code";
    return described;
  }
  return "the plug-in's process exited with status " + std::to_string(WEXITSTATUS(status));
}

// Why the box or its limits killed the child, or nothing for any other end.
// `system_call` is the one the child was in at its end, when known.
std::optional<std::string> box_kill(int status, const IsolatedRunOptions& options,
                                    std::optional<long> system_call) {
  if (!WIFSIGNALED(status)) return std::nullopt;
  switch (WTERMSIG(status)) {
    case SIGSYS:
      return "the box killed the plug-in's process (SIGSYS) at a system call it does not allow" +
             (system_call ? " (" + detail::system_call_name(*system_call) + ")" : std::string()) +
             ": a plug-in may only write to its standard output and error, use memory that is "
             "never executable, and end itself (no files, processes, threads or sockets)" +
             detail::refusal_note();
    case SIGXCPU:
      return "the CPU-time limit of " +
             (options.cpu_seconds ? std::to_string(*options.cpu_seconds) : std::string("?")) +
             " seconds ran out (SIGXCPU)";
    case SIGKILL:
      if (options.cpu_seconds)
        return "the plug-in's process was killed (SIGKILL), at the hard CPU-time limit of " +
               std::to_string(*options.cpu_seconds + 1) + " seconds or from outside";
      return std::string(
          "the plug-in's process was killed (SIGKILL) from outside, by the "
          "kernel's out-of-memory killer or another process");
    default:
      return std::nullopt;
  }
}

std::string seconds_text(double seconds) {
  char text[64];
  std::snprintf(text, sizeof(text), "%g", seconds);
  return text;
}

// A routine of the runtime that ends the process itself: it writes a line
// on standard error (its prefix, then an address as 0x and 16 hex digits)
// and exits with its status. A process ended so is stopped only when the
// status, the line and the traced thread's end inside the routine's code
// all say so: the plug-in shares the process, and could write the line or
// exit with the status itself.
struct StopRoutine {
  int status;
  std::string_view prefix;
  const char* name;
  std::optional<detail::CodeRange> detail::StopRoutines::* code;
  const char* line;     // how the messages name its line
  const char* writer;   // and who writes it
  const char* forgery;  // what an end that claims the stop without being one is
  // Another routine whose code the same stop may end in, if any.
  std::optional<detail::CodeRange> detail::StopRoutines::* also = nullptr;
};

// The store guard's stop of a metered write into the counters. (The
// address on its line is where the stopped write starts, which for a long
// fill or copy may lie before the counters: it is reported, not checked.)
// The runtime stops a metered write to a record the C++ runtime reads the
// same way, from a routine of its own, when it finds the record changed.
const StopRoutine kCounterWriteStop = {VUMO_METERING_STOPPED_STATUS,
                                       VUMO_METERING_STOPPED_PREFIX,
                                       vumo::metering::names::stop_counter_store,
                                       &detail::StopRoutines::stop_counter_store,
                                       "the store guard's stop line",
                                       "the guard",
                                       "a forged stop of a counter write",
                                       &detail::StopRoutines::stop_record};
// The runtime's stop of a metered call of a host function entry_point was
// not handed (a callback table the plug-in forged); the address on its line
// is the function's.
const StopRoutine kHostCallStop = {VUMO_METERING_CALL_STOPPED_STATUS,
                                   VUMO_METERING_CALL_STOPPED_PREFIX,
                                   vumo::metering::names::save_solution,
                                   &detail::StopRoutines::save_solution,
                                   "the runtime's stop line of a host call",
                                   "the runtime",
                                   "a forged stop of a host call"};

// The host allocator's stop of a release or resize of anything but a live
// block with its size and alignment; the address on its line is the
// pointer handed back.
const StopRoutine kAllocatorStop = {
    VUMO_HOST_ALLOCATOR_STOPPED_STATUS,     VUMO_HOST_ALLOCATOR_STOPPED_PREFIX,
    "vumo_host_allocator_stop_exit",        &detail::StopRoutines::host_allocator_stop,
    "the host allocator's stop line",       "the host's allocator",
    "a forged stop of the host's allocator"};

// What the parent makes of one stop routine's signs in a process's end.
struct StopVerdict {
  // The address on the line, when the routine stopped the process.
  std::optional<uint64_t> stopped_at;
  // Why an end that shows its status or its line is not its stop (words
  // that follow describe_exit).
  std::optional<std::string> doubt;
};

// Judges the end `status` (and the standard error `errors`) of a process
// against `routine`: neither its status nor its line is no claim; one
// without the other, unreadable meters or an end outside its code is a
// doubt.
// Whether `address` lies in the code of the routine `which` (none: no).
bool ends_in(const detail::StopRoutines& routines,
             std::optional<detail::CodeRange> detail::StopRoutines::* which, uint64_t address) {
  if (which == nullptr || !(routines.*which)) return false;
  const detail::CodeRange& code = *(routines.*which);
  return address - code.start < code.size;
}

StopVerdict judge_stop(const StopRoutine& routine, int status, const std::string& errors,
                       const std::optional<detail::ChildMeters>& meters) {
  StopVerdict verdict;
  const bool exit_status = WIFEXITED(status) && WEXITSTATUS(status) == routine.status;
  const std::optional<uint64_t> address = stop_line_address(errors, routine.prefix);
  const std::string line = routine.line;
  if (!exit_status && !address) return verdict;
  if (!address)
    verdict.doubt = "without " + line + " on its standard error";
  else if (!exit_status)
    verdict.doubt = "after writing " + line + " on its standard error, which " + routine.writer +
                    " follows with exit status " + std::to_string(routine.status);
  else if (!meters)
    verdict.doubt = "with " + line + ", but its meters could not be read";
  else if (!(meters->stop_routines.*routine.code))
    verdict.doubt =
        "with " + line + ", but the plug-in file has no " + routine.name + " to confirm it by";
  else if (const detail::CodeRange& code = *(meters->stop_routines.*routine.code);
           meters->instruction_pointer - code.start >= code.size &&
           !ends_in(meters->stop_routines, routine.also, meters->instruction_pointer))
    verdict.doubt = "with " + line + ", but it ended at " + hex_text(meters->instruction_pointer) +
                    ", outside " + routine.writer + "'s stop routine " + routine.name;
  else
    verdict.stopped_at = address;
  return verdict;
}

// The meters as the report gives them, from the child's memory, and what the
// child claimed that disagrees with them.
struct MeterVerdict {
  std::optional<MeteringCounters> counters;
  // Status 87, the exhaustion line, and a spent budget in memory.
  bool exhausted = false;
  // The store guard's stop of a write into the counters, and the runtime's
  // stop of a call of a host function.
  StopVerdict counter_write;
  StopVerdict host_call;
  StopVerdict allocator;
  // Why a stop the process claimed is not one, and which stop it claimed
  // ("...: a forged stop of ..."), when it did.
  std::optional<std::string> forged_stop;
  std::optional<std::string> forged;
};

template <class T>
void append_claim(std::string& text, const char* name, T claimed, T held) {
  if (claimed == held) return;
  if (!text.empty()) text += ", ";
  text +=
      std::string(name) + " " + std::to_string(claimed) + " (memory: " + std::to_string(held) + ")";
}

// The fields of `claimed` that differ from `held`, or nothing.
std::string counter_differences(const MeteringCounters& claimed, const MeteringCounters& held) {
  std::string text;
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) \
  append_claim(text, #id, claimed.id, held.id);
#include "vumo/boundary.def"
  return text;
}

MeterVerdict judge_meters(const detail::TracedChild& child, const ChildMessages& messages,
                          const IsolatedRunOptions& options, const std::string& output,
                          const std::string& errors, int status) {
  MeterVerdict verdict;
  std::vector<std::string> claims;
  verdict.counter_write = judge_stop(kCounterWriteStop, status, errors, child.meters());
  verdict.host_call = judge_stop(kHostCallStop, status, errors, child.meters());
  verdict.allocator = judge_stop(kAllocatorStop, status, errors, child.meters());
  for (const auto& [routine, stop] : {std::pair{&kCounterWriteStop, &verdict.counter_write},
                                      std::pair{&kHostCallStop, &verdict.host_call},
                                      std::pair{&kAllocatorStop, &verdict.allocator}}) {
    if (!stop->doubt) continue;
    claims.push_back(describe_exit(status) + " " + *stop->doubt);
    if (!verdict.forged_stop) verdict.forged_stop = *stop->doubt + ": " + routine->forgery;
  }
  const bool status_87 = WIFEXITED(status) && WEXITSTATUS(status) == VUMO_EXHAUSTED_EXIT_STATUS;
  const std::optional<uint64_t> printed = printed_signature(output);
  if (const auto& read = child.meters()) {
    const bool spent = read->committed.fuel_remaining < 0;
    verdict.exhausted = status_87 && printed && spent;
    MeteringCounters counters = read->committed;
    // The commit that overdraws the budget has charged the thread's pending
    // fuel already and leaves its pending signature out (the printed line
    // shows the signature without it): on exhaustion the committed meters
    // are the whole story. Otherwise the thread's pending counts belong to
    // the call too.
    if (!verdict.exhausted) {
      counters.fuel_remaining =
          static_cast<int64_t>(static_cast<uint64_t>(counters.fuel_remaining) -
                               static_cast<uint64_t>(read->pending_fuel));
      counters.runtime_signature ^= read->pending_signature;
    }
    verdict.counters = counters;
    if (const auto& claimed = messages.final_counters()) {
      const std::string differences = counter_differences(*claimed, counters);
      if (!differences.empty())
        claims.push_back("the child's end-of-call message claims " + differences);
    }
    if (status_87 && printed && !spent)
      claims.push_back("the process printed the exhaustion line and exited with status 87 with " +
                       std::to_string(counters.fuel_remaining) + " fuel left");
    else if (status_87 && printed && *printed != counters.runtime_signature)
      claims.push_back("the exhaustion line shows runtime_signature " + std::to_string(*printed) +
                       " (memory: " + std::to_string(counters.runtime_signature) + ")");
  }
  if (options.fuel && messages.budget() && *messages.budget() != *options.fuel)
    claims.push_back("the child's start message claims a budget of " +
                     std::to_string(*messages.budget()) +
                     " (set: " + std::to_string(*options.fuel) + ")");
  if (!claims.empty()) {
    std::string text;
    for (const std::string& claim : claims) text += (text.empty() ? "" : "; ") + claim;
    verdict.forged = text;
  }
  return verdict;
}

}  // namespace

IsolatedRunReport run_isolated(const vumo_challenges::knapsack::Challenge& challenge,
                               const IsolatedRunOptions& options) {
  if (options.timeout_seconds && !(*options.timeout_seconds > 0))
    throw std::invalid_argument("run_isolated: the timeout must be a positive number of seconds");
  if (options.load_timeout_seconds && !(*options.load_timeout_seconds > 0))
    throw std::invalid_argument(
        "run_isolated: the load's timeout must be a positive number of seconds");
  SolutionScorer scorer(challenge);
  ChildMessages messages(scorer, challenge.weights.size());
  std::string output;  // the ends of the child's standard output and error
  std::string errors;
  // Where the plug-in keeps its meters, from the file itself. A file the
  // parent cannot read is left to the child's loader to report; should it
  // load all the same, the report says why its meters are unknown.
  std::optional<detail::MeterLayout> layout;
  std::string layout_error;
  try {
    layout = detail::read_meter_layout(options.plugin_path);
  } catch (const std::exception& error) {
    layout_error = std::string("the plug-in file cannot be read for its meters: ") + error.what();
  }

  Pipe message_pipe;
  Pipe output_pipe;
  Pipe error_pipe;
  Pipe go_pipe;
  const Clock::time_point start = Clock::now();
  // The timeout is the call's: it counts from the call's start, which the
  // child announces, so the time the loader takes (longer the busier the
  // machine) is not taken from the plug-in's. The load has its own limit.
  auto duration_of = [](double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  std::optional<Clock::duration> limit;
  if (options.timeout_seconds) limit = duration_of(*options.timeout_seconds);
  const std::optional<double> load_seconds =
      options.load_timeout_seconds ? options.load_timeout_seconds : options.timeout_seconds;
  std::optional<Clock::time_point> deadline;  // of the load, then of the call
  if (load_seconds) deadline = start + duration_of(*load_seconds);
  bool call_timed = false;

  std::fflush(nullptr);  // nothing buffered here comes out twice
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
  if (pid == 0) {
    message_pipe.close_read();
    output_pipe.close_read();
    error_pipe.close_read();
    go_pipe.close_write();
    detail::run_isolated_child(challenge, options, message_pipe.write_end(),
                               output_pipe.write_end(), error_pipe.write_end(), go_pipe.read_end());
  }
  // Either side may set the group first; both set the same one.
  ::setpgid(pid, pid);
  message_pipe.close_write();
  output_pipe.close_write();
  error_pipe.close_write();
  go_pipe.close_read();
  const detail::ChildSignalWait child_signals;
  // Traced before it does anything: the child waits for the go.
  detail::TracedChild child(pid, std::move(layout), layout_error);
  if (::write(go_pipe.write_end(), "g", 1) != 1)
    throw std::runtime_error(std::string("cannot start the child: ") + std::strerror(errno));
  go_pipe.close_write();
  for (const int fd : {message_pipe.read_end(), output_pipe.read_end(), error_pipe.read_end()})
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  auto take_message_bytes = [&](const char* bytes, std::size_t length) {
    messages.feed(bytes, length);
  };
  auto take_output_bytes = [&](const char* bytes, std::size_t length) {
    keep_end(output, bytes, length);
  };
  auto take_error_bytes = [&](const char* bytes, std::size_t length) {
    pass_on_errors(bytes, length);
    keep_end(errors, bytes, length);
  };
  bool message_open = true;
  bool output_open = true;
  bool errors_open = true;
  bool timed_out = false;
  for (;;) {
    if (child.reached_end() || messages.fault()) break;
    if (!call_timed && messages.budget()) {
      // Read after the child sent it: the call has run at least this long.
      deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
      call_timed = true;
    }
    std::chrono::milliseconds wait_ms = kStopCheckInterval;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = std::min(wait_ms, left);
    }
    const timespec wait{static_cast<time_t>(wait_ms.count() / 1000),
                        static_cast<long>(wait_ms.count() % 1000) * 1000000};
    pollfd fds[3] = {{message_open ? message_pipe.read_end() : -1, POLLIN, 0},
                     {output_open ? output_pipe.read_end() : -1, POLLIN, 0},
                     {errors_open ? error_pipe.read_end() : -1, POLLIN, 0}};
    // Returns at the child's every stop and end too (SIGCHLD).
    if (::ppoll(fds, 3, &wait, child_signals.wait_mask()) < 0 && errno != EINTR)
      throw std::runtime_error(std::string("cannot wait for the child: ") + std::strerror(errno));
    if (message_open && fds[0].revents != 0)
      message_open = read_available(message_pipe.read_end(), take_message_bytes);
    if (output_open && fds[1].revents != 0)
      output_open = read_available(output_pipe.read_end(), take_output_bytes);
    if (errors_open && fds[2].revents != 0)
      errors_open = read_available(error_pipe.read_end(), take_error_bytes);
  }
  // After a timeout or a fault the child is stopped where it is, for its
  // meters; then its whole group goes (after its end, whatever it left
  // running), and what it wrote is read to the end.
  child.stop_here();
  const int status = child.finish();
  if (message_open && !messages.fault())
    read_available(message_pipe.read_end(), take_message_bytes);
  if (output_open) read_available(output_pipe.read_end(), take_output_bytes);
  if (errors_open) read_available(error_pipe.read_end(), take_error_bytes);

  IsolatedRunReport report;
  report.wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  report.solutions = scorer.result();
  // From the child's end-of-call message, or where the child ended inside
  // the call (its exhaustion runs no code of the host's), from its memory.
  report.host_memory = messages.host_memory() ? messages.host_memory() : child.host_memory_at_end();
  report.calls = messages.budget() ? 1 : 0;
  // The budget is the parent's own when it set one; otherwise the plug-in's
  // starting value, as the child read it.
  report.fuel_budget = options.fuel ? options.fuel : messages.budget();
  const bool exited = WIFEXITED(status);
  const int exit_status = exited ? WEXITSTATUS(status) : -1;
  if (exited && exit_status == 0 && messages.load_error())
    throw PluginLoadError(*messages.load_error());

  const MeterVerdict meters = judge_meters(child, messages, options, output, errors, status);
  report.counters = meters.counters;
  report.runtime_signature =
      meters.counters ? std::optional<uint64_t>(meters.counters->runtime_signature) : std::nullopt;
  report.tampering = meters.forged;
  report.meters_error = child.meters_error();
  if (timed_out) {
    report.outcome = IsolatedOutcome::kTimeout;
    report.message = call_timed
                         ? "the call did not end within " + seconds_text(*options.timeout_seconds) +
                               " seconds; its process group was killed"
                         : "the plug-in was not loaded within " + seconds_text(*load_seconds) +
                               " seconds, so the call never started; its process "
                               "group was killed";
  } else if (messages.fault()) {
    report.outcome = IsolatedOutcome::kCrashed;
    report.message = "the plug-in's process sent " + *messages.fault() + "; it was killed";
  } else if (exited && exit_status == 0 && messages.finished()) {
    report.outcome = messages.call_ok() ? IsolatedOutcome::kOk : IsolatedOutcome::kError;
    if (!messages.call_ok()) report.message = messages.error_message();
  } else if (meters.exhausted) {
    report.outcome = IsolatedOutcome::kFuelExhausted;
    report.message = "the fuel budget ran out";
  } else if (const auto& write = meters.counter_write.stopped_at) {
    report.outcome = IsolatedOutcome::kCounterWriteStopped;
    report.message =
        "the store guard stopped a metered write to " + hex_text(*write) +
        " that would have reached the metering counters, and ended the process (status " +
        std::to_string(VUMO_METERING_STOPPED_STATUS) + "); the meters are as the write found them";
  } else if (const auto& callee = meters.host_call.stopped_at) {
    report.outcome = IsolatedOutcome::kHostCallStopped;
    report.message = "the runtime stopped a metered call of " + hex_text(*callee) +
                     ", which is not a host callback entry_point was handed, and ended the "
                     "process (status " +
                     std::to_string(VUMO_METERING_CALL_STOPPED_STATUS) +
                     "); the meters are as the call found them";
  } else if (const auto& handed_back = meters.allocator.stopped_at) {
    report.outcome = IsolatedOutcome::kAllocatorStopped;
    report.message = "the host's allocator stopped a release or resize of " +
                     hex_text(*handed_back) + stop_line_rest(errors, kAllocatorStop.prefix) +
                     "; it ended the process (status " +
                     std::to_string(VUMO_HOST_ALLOCATOR_STOPPED_STATUS) + ")";
  } else if (const auto killed = box_kill(status, options, child.exit_system_call())) {
    report.outcome = IsolatedOutcome::kKilled;
    report.message = killed;
  } else {
    report.outcome = IsolatedOutcome::kCrashed;
    report.message = describe_exit(status);
    if (exited && exit_status == VUMO_EXHAUSTED_EXIT_STATUS) {
      if (!printed_signature(output))
        *report.message += ", without the exhaustion line on its standard output";
      else if (meters.counters)
        *report.message += " and printed the exhaustion line, but its budget was not spent (" +
                           std::to_string(meters.counters->fuel_remaining) +
                           " fuel left in its memory): a forged exhaustion";
      else
        *report.message += " and printed the exhaustion line, but its meters could not be read";
    } else if (meters.forged_stop) {
      *report.message += " " + *meters.forged_stop;
    } else if (exited && messages.budget()) {
      *report.message += " before the call returned";
    }
  }
  return report;
}

namespace {

void append_key(std::string& out, const char* key) {
  out += ", \"";
  out += key;
  out += "\": ";
}

void append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (text)
    vumo::json::append_json_string(out, *text);
  else
    out += "null";
}

template <class T>
void append_number(std::string& out, const char* key, const std::optional<T>& value) {
  append_key(out, key);
  out += value ? std::to_string(*value) : "null";
}

}  // namespace

std::string isolated_report_json(const IsolatedRunReport& report,
                                 const vumo_challenges::knapsack::Seed& seed,
                                 const std::optional<vumo_challenges::knapsack::Track>& track) {
  namespace knapsack = vumo_challenges::knapsack;
  std::string out = "{\"outcome\": \"";
  out += outcome_name(report.outcome);
  out += '"';
  append_key(out, "message");
  if (report.message)
    vumo::json::append_json_string(out, *report.message);
  else
    out += "null";
  append_number(out, "calls", std::optional<uint64_t>(report.calls));
  const auto& counters = report.counters;
  std::optional<int64_t> used;
  // The budget less what is left, in wrapping arithmetic: both are the
  // plug-in's own numbers.
  if (report.fuel_budget && counters)
    used = static_cast<int64_t>(static_cast<uint64_t>(*report.fuel_budget) -
                                static_cast<uint64_t>(counters->fuel_remaining));
  append_number(out, "fuel_budget", report.fuel_budget);
  append_number(out, "fuel_used", used);
  // The shared counters of the boundary list, under their own names.
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) \
  append_number(out, #id, counters ? std::optional<type>(counters->id) : std::nullopt);
#include "vumo/boundary.def"
  append_number(out, "solutions_saved", std::optional<uint64_t>(report.solutions.saved));
  append_number(out, "invalid_solutions", std::optional<uint64_t>(report.solutions.invalid));
  append_best_solution_fields(out, report.solutions.best);
  append_key(out, "seed");
  const vumo::String seed_text = knapsack::write_seed_hex(seed);
  out += '"';
  out.append(seed_text.data(), seed_text.size());
  out += '"';
  append_key(out, "track");
  if (track) {
    const vumo::String track_text = knapsack::write_track(*track);
    out += '"';
    out.append(track_text.data(), track_text.size());
    out += '"';
  } else {
    out += "null";
  }
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%.6f", report.wall_seconds);
  append_key(out, "wall_seconds");
  out += seconds;
  const auto& host = report.host_memory;
  append_number(out, "host_live_blocks",
                host ? std::optional<int64_t>(host->live_blocks) : std::nullopt);
  append_number(out, "host_live_bytes",
                host ? std::optional<int64_t>(host->live_bytes) : std::nullopt);
  append_number(out, "host_refusals",
                host ? std::optional<uint64_t>(host->refusals) : std::nullopt);
  append_key(out, "memory_disagreement");
  append_optional_text(out, memory_disagreement(report));
  append_key(out, "tampering");
  append_optional_text(out, report.tampering);
  append_key(out, "meters_error");
  append_optional_text(out, report.meters_error);
  out += '}';
  return out;
}

std::optional<std::string> memory_disagreement(const IsolatedRunReport& report) {
  if (!report.host_memory) return std::nullopt;
  const HostMemoryCheck& host = *report.host_memory;
  if (host.plugin_bytes == host.live_bytes) return std::nullopt;
  std::string text = "the plug-in counts " + std::to_string(host.plugin_bytes) +
                     " bytes held over the call, the host's allocator " +
                     std::to_string(host.live_bytes) + " bytes in " +
                     std::to_string(host.live_blocks) + " blocks";
  if (host.refusals > 0)
    text += " (the allocator refused " + std::to_string(host.refusals) +
            " requests, which the plug-in counts as held)";
  return text;
}

}  // namespace vumo_host
