// One entry_point call in a child process, reported by the parent.
//
// Running out of fuel ends the process by design, and a plug-in may crash or
// never return; none of that may take the host down or lose what the call
// saved. The child loads the plug-in and makes the call; every solution it
// saves goes to the parent through a pipe the moment it is saved, and at the
// end the child sends its counters. The parent treats everything from the
// child as untrusted (sizes bounded, messages checked), scores every solution
// itself, enforces the wall-clock limit, and tells how the call ended from the
// child's exit: a report, exhaustion (status 87 and the plug-in's signature
// line on its standard output), a signal or any other exit (a crash), or the
// limit (the child's process group is killed).
//
// The child runs in a box: address-space and CPU-time limits from the load
// on, and from the end of the load a seccomp filter that lets it write only
// to its standard output and error and to the parent's pipe, use memory that
// is never executable, and end itself; any other system call (opening a
// file, starting a process or a thread, mapping executable memory) kills it.
// A child the box or its limits killed comes back as "killed", apart from a
// crash. The parent also compares the plug-in's count of bytes held with
// what the host's allocator handed out in the child and did not get back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"
#include "vumo_host/solution_scorer.h"

namespace vumo_host {

enum class IsolatedOutcome { kOk, kError, kFuelExhausted, kCrashed, kTimeout, kKilled };

// "ok", "error", "fuel_exhausted", "crashed", "timeout", "killed".
const char* outcome_name(IsolatedOutcome outcome);

struct IsolatedRunOptions {
  std::string plugin_path;
  std::optional<int64_t> fuel;  // written to __fuel_remaining before the call, when set
  HyperparameterText hyperparameters;
  std::optional<double> timeout_seconds;  // wall-clock limit of the child; none when unset
  // The child's address space (RLIMIT_AS), in bytes; none when unset. Not
  // applied in sanitizer builds, whose shadow memory needs the address space.
  std::optional<uint64_t> address_space_bytes;
  // The child's CPU time (RLIMIT_CPU), in whole seconds; none when unset.
  std::optional<uint64_t> cpu_seconds;
};

// What the host's allocator counted in the child over the call, beside the
// plug-in's own count of the bytes it holds (its __curr_memory_usage, the
// change over the call). The two agree for a plug-in whose every
// allocation and release went through its metered accounting, unless an
// allocation was refused (the plug-in still counts a refused request).
struct HostMemoryCheck {
  int64_t live_blocks = 0;   // blocks handed out and not given back
  int64_t live_bytes = 0;    // their bytes
  uint64_t refusals = 0;     // requests the allocator refused
  int64_t plugin_bytes = 0;  // the plug-in's count of the bytes it holds
};

struct IsolatedRunReport {
  IsolatedOutcome outcome = IsolatedOutcome::kCrashed;
  std::optional<std::string> message;  // the error's message, or what ended the child
  uint64_t calls = 0;                  // 1 once the child has started the call
  std::optional<int64_t> fuel_budget;  // the budget right before the call
  // The plug-in's meters at the end of the call, or, on exhaustion, as the
  // process exited (fuel_remaining then shows the overdraft); unknown after a
  // crash or a timeout.
  std::optional<MeteringCounters> counters;
  // On exhaustion the value the plug-in printed; otherwise the counters'.
  std::optional<uint64_t> runtime_signature;
  ScoredSolutions solutions;
  double wall_seconds = 0;
  // Unknown when the child ended before it could send it.
  std::optional<HostMemoryCheck> host_memory;
};

// Empty when the plug-in's count of bytes held agrees with the host
// allocator's (or either is unknown); otherwise what disagrees.
std::optional<std::string> memory_disagreement(const IsolatedRunReport& report);

// Whether this build boxes its isolated calls: not in sanitizer builds,
// whose runtimes make system calls of their own at any moment (LeakSanitizer
// traces the process at exit, reports read /proc) and whose shadow memory
// needs the whole address space. There the child gets only the CPU limit.
bool isolation_box_available();

// Runs one call of the plug-in at options.plugin_path on `challenge` in a
// forked child. Throws PluginLoadError when the child cannot load the
// plug-in. Call it from a process with a single thread: the child of a
// multithreaded process may find a lock held forever by a thread that is not
// there.
IsolatedRunReport run_isolated(const vumo_challenges::knapsack::Challenge& challenge,
                               const IsolatedRunOptions& options);

// The report as one JSON object on one line, keys in this order: outcome,
// message, calls, fuel_budget, fuel_used, fuel_remaining, runtime_signature,
// curr_memory_usage, total_memory_usage, max_memory_usage, solutions_saved,
// invalid_solutions, total_value, solution, items, seed, track, wall_seconds,
// host_live_blocks, host_live_bytes, host_refusals, memory_disagreement.
// Unknown values are null; `track` is null for an instance not generated here.
std::string isolated_report_json(const IsolatedRunReport& report,
                                 const vumo_challenges::knapsack::Seed& seed,
                                 const std::optional<vumo_challenges::knapsack::Track>& track);

}  // namespace vumo_host
