// Running a loaded plug-in's entry_point: one call, or T threads of C calls
// each, and the report of what came back and what the meters show.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "vumo/json_string.h"
#include "vumo/plugin.h"
#include "vumo_host/plugin.h"
#include "vumo_host/solution_scorer.h"

namespace vumo_host {

// The reference host's knapsack callback: the context and the
// vumo_knapsack_callback_operations table handed to entry_point. It counts the
// plug-in's save_solution calls and hands each solution to a sink (none: the
// solution is only counted). Several threads may save at once.
class CountingCallback {
 public:
  explicit CountingCallback(SolutionSink* sink = nullptr) : sink_(sink) {}
  void* context() const { return const_cast<CountingCallback*>(this); }
  const void* operations() const;
  uint64_t calls() const { return calls_.load(std::memory_order_relaxed); }

 private:
  friend struct CountingCallbackAccess;
  SolutionSink* sink_;
  std::atomic<uint64_t> calls_{0};
};

// What one entry_point call returned: success, or the message of the error
// value (read and released through the value's own operations).
struct CallOutcome {
  bool ok = true;
  std::string message;
};

// Hyperparameter text for one call: absent, or bytes that are copied into a
// buffer of `length + extra_capacity` bytes from vumo_alloc(capacity, 1).
// The buffer passes to the plug-in, which releases it.
struct HyperparameterText {
  std::optional<std::string> text;
  uint64_t extra_capacity = 0;
};

// The call alone: the plug-in's entry_point with the host callback given as
// its context and operations table, and the hyperparameter text's buffer
// made for it. Returns the error value as the plug-in returned it (null for
// success), not yet read.
vumo_error* enter_entry_point(const Plugin& plugin, const vumo_challenge* challenge,
                              void* callback_context, const void* callback_operations,
                              const HyperparameterText& hyperparameters);

// One call of the plug-in's entry_point with the host callback given as its
// context and operations table.
CallOutcome call_entry_point(const Plugin& plugin, const vumo_challenge* challenge,
                             void* callback_context, const void* callback_operations,
                             const HyperparameterText& hyperparameters);
// The same with the reference host's counting callback.
CallOutcome call_entry_point(const Plugin& plugin, const vumo_challenge* challenge,
                             const CountingCallback& callback,
                             const HyperparameterText& hyperparameters);

struct RunOptions {
  unsigned threads = 1;
  uint64_t calls_per_thread = 1;
  std::optional<int64_t> fuel;  // written to __fuel_remaining before the calls, when set
  HyperparameterText hyperparameters;
  SolutionSink* solutions = nullptr;  // receives every saved solution, when set
};

struct RunReport {
  // Every call succeeded. Otherwise `message` is the message of the first
  // failed call, taking threads in order and each thread's calls in order.
  bool ok = true;
  std::optional<std::string> message;
  uint64_t calls = 0;
  uint64_t callback_calls = 0;  // save_solution calls, all threads together
  MeteringCounters counters;    // read after every call has returned
  // The scored solutions, when the caller scored them (vumo-runtime does).
  std::optional<ScoredSolutions> solutions;
};

RunReport run(const Plugin& plugin, const vumo_challenge* challenge, const RunOptions& options);

// The report as one JSON object on one line, fields in a fixed order:
// outcome, message, calls, fuel_remaining, runtime_signature,
// curr_memory_usage, total_memory_usage, max_memory_usage; then, when
// `solutions` is set, solutions_saved, total_value, solution, items.
std::string report_json(const RunReport& report);

}  // namespace vumo_host
