// One entry_point call in a child process, reported by the parent.
//
// Running out of fuel ends the process by design, and a plug-in may crash or
// never return; none of that may take the host down or lose what the call
// saved. The child loads the plug-in and makes the call; every solution it
// saves goes to the parent through a pipe the moment it is saved. The parent
// treats everything from the child as untrusted (sizes bounded, messages
// checked), scores every solution itself, and enforces the wall-clock limit.
//
// The plug-in shares the child's process with the host code that writes the
// messages, so it could write any message itself (or print an exhaustion
// line and exit with status 87). The parent therefore takes neither the
// meters nor the outcome from the child's word: it traces the child
// (ptrace), so that every end of the child — the host code's exit after the
// call, an exit the plug-in makes, a fatal signal, a kill — stops it with its
// memory intact, and reads the five meters and the thread's pending counts
// there, at addresses it finds itself (the plug-in file's symbol table and
// relocations, the kernel's map of the child's memory). How the call ended
// comes from the real exit status or signal, the meters in memory and the
// clock: a report (the child's end-of-call message and exit status 0),
// exhaustion (status 87, the exhaustion line and a budget spent in memory),
// a stopped counter write (status 88, the store guard's line on the child's
// standard error, and the child's end inside the runtime's stop routine),
// a stopped host call (status 89, the runtime's line and the end inside its
// call of the host, for a callback table entry_point was not handed), a
// signal or any other exit (a crash; status 87 with fuel left in memory is
// a forged exhaustion, status 88 or 89 or its line without the rest a
// forged stop, and each a crash), or the limit (the child is stopped, its
// meters read, and its process group killed). Where the child's messages,
// its exhaustion line or its stop line disagree with what the parent saw,
// the report says so. The child's standard error passes through the parent,
// which keeps its end to find the stop line.
//
// The child runs in a box: address-space and CPU-time limits from the load
// on, a seccomp filter during the load that allows besides the call's needs
// only the loader's (files opened read-only, read and mapped, code never
// writable), and from the end of the load a seccomp filter that lets it write only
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
#include "vumo_host/isolated_outcome.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"
#include "vumo_host/solution_scorer.h"

namespace vumo_host {

struct IsolatedRunOptions {
  std::string plugin_path;
  std::optional<int64_t> fuel;  // written to __fuel_remaining before the call, when set
  HyperparameterText hyperparameters;
  // Wall-clock limit of the call, from its start; none when unset.
  std::optional<double> timeout_seconds;
  // Wall-clock limit of loading the plug-in (the loader, its constructors)
  // before the call starts; the call's limit when unset.
  std::optional<double> load_timeout_seconds;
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
  // The plug-in's meters as the parent read them in the child's memory when
  // the child ended (after a timeout or a faulty message: where it was
  // stopped), the calling thread's pending counts included; on exhaustion
  // the committed meters alone (fuel_remaining then shows the overdraft, and
  // the signature is the one the exhaustion line prints). Unknown when they
  // could not be read (meters_error says why).
  std::optional<MeteringCounters> counters;
  // The counters' signature.
  std::optional<uint64_t> runtime_signature;
  ScoredSolutions solutions;
  double wall_seconds = 0;
  // What the host's allocator handed out over the call and did not get
  // back, from the child's end-of-call message or, when the child ended
  // inside the call by itself (an exhausted budget, a crash), read from its
  // memory at its end. Unknown when the call never started, or after a
  // timeout or a faulty message (the parent stopped the child then).
  std::optional<HostMemoryCheck> host_memory;
  // What the child claimed (in its messages, its exhaustion line and exit
  // status) that disagrees with what the parent read; empty when nothing.
  std::optional<std::string> tampering;
  // Why the meters could not be read, when they could not.
  std::optional<std::string> meters_error;
};

// Empty when the plug-in's count of bytes held agrees with the host
// allocator's (or either is unknown); otherwise what disagrees.
std::optional<std::string> memory_disagreement(const IsolatedRunReport& report);

// Whether this build boxes its isolated calls with the seccomp filters: all
// builds but a MemorySanitizer one, where the child gets only the CPU limit.
// (No sanitizer build sets the address-space limit: shadow memory needs the
// whole address space.)
bool isolation_box_available();

// Runs one call of the plug-in at options.plugin_path on `challenge` in a
// forked, traced child. Throws PluginLoadError when the child cannot load the
// plug-in, and std::runtime_error when the child cannot be traced (a machine
// that forbids ptrace): without tracing the meters would be the child's word.
// Call it from a process with a single thread: the child of a
// multithreaded process may find a lock held forever by a thread that is not
// there.
IsolatedRunReport run_isolated(const vumo_challenges::knapsack::Challenge& challenge,
                               const IsolatedRunOptions& options);

// The report as one JSON object on one line, keys in this order: outcome,
// message, calls, fuel_budget, fuel_used, fuel_remaining, runtime_signature,
// curr_memory_usage, total_memory_usage, max_memory_usage, solutions_saved,
// invalid_solutions, total_value, solution, items, seed, track, wall_seconds,
// host_live_blocks, host_live_bytes, host_refusals, memory_disagreement,
// tampering, meters_error.
// Unknown values are null; `track` is null for an instance not generated here.
std::string isolated_report_json(const IsolatedRunReport& report,
                                 const vumo_challenges::knapsack::Seed& seed,
                                 const std::optional<vumo_challenges::knapsack::Track>& track);

}  // namespace vumo_host
