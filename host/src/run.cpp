/*
 * Calls a plug-in's entry point, once or from many threads, and gathers the results into a report
 * that can be written as JSON. run starts the threads, each of which loops in run_calls; every
 * call there goes through call_entry_point, which turns the plug-in's error object into a
 * CallOutcome. The threads share one CountingCallback, whose count is atomic, while errors go into
 * a tally per thread. Totals and the plug-in's counters are read only after all threads have been
 * joined.
 */
#include "vumo_host/run.h"

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace vumo_host {

struct CountingCallbackAccess {
  static void save_solution(void* context, const uint64_t* items, uint64_t count) {
    auto* callback = static_cast<CountingCallback*>(context);
    // Relaxed order is enough: only the total matters, and run reads it after joining the threads.
    callback->calls_.fetch_add(1, std::memory_order_relaxed);
    // Without a sink the solutions are only counted. With one, threads of a run can be in save at
    // the same time.
    if (callback->sink_ != nullptr) callback->sink_->save(items, count);
  }
};

namespace {

constexpr vumo_knapsack_callback_operations kCountingCallbackOperations = {
    sizeof(vumo_knapsack_callback_operations), &CountingCallbackAccess::save_solution};

// The record handed to entry_point. The buffer's ownership passes with the
// call, so it is allocated right before it.
vumo_hyperparameters_text make_text_record(const HyperparameterText& hyperparameters) {
  // The fields are capacity, address and length; absent text is marked in the capacity, which
  // keeps it distinct from empty text.
  if (!hyperparameters.text) return {VUMO_TEXT_ABSENT, 0, 0};
  const std::string& text = *hyperparameters.text;
  const uint64_t capacity = text.size() + hyperparameters.extra_capacity;
  if (capacity == 0) {
    // No buffer at all; the address is never read for a length of 0.
    return {0, 1, 0};
  }
  void* buffer = vumo_alloc(capacity, 1);
  if (buffer == nullptr) vumo_alloc_error(capacity, 1);
  // Empty text can still have a buffer, when extra_capacity is above 0; there is then nothing to
  // copy.
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  return {capacity, reinterpret_cast<uint64_t>(buffer), text.size()};
}

}  // namespace

const void* CountingCallback::operations() const { return &kCountingCallbackOperations; }

vumo_error* enter_entry_point(const Plugin& plugin, const vumo_challenge* challenge,
                              void* callback_context, const void* callback_operations,
                              const HyperparameterText& hyperparameters) {
  // A new record for each call, since the entry point takes over the buffer and a record cannot be
  // used twice.
  vumo_hyperparameters_text record = make_text_record(hyperparameters);
  return plugin.entry_point()(challenge, callback_context, callback_operations, &record);
}

// A null error from the plug-in means success. Otherwise the error object is this function's to
// release, exactly once, after its message has been taken.
CallOutcome call_entry_point(const Plugin& plugin, const vumo_challenge* challenge,
                             void* callback_context, const void* callback_operations,
                             const HyperparameterText& hyperparameters) {
  vumo_error* error =
      enter_entry_point(plugin, challenge, callback_context, callback_operations, hyperparameters);
  if (error == nullptr) return {};
  // The plug-in writes the length: not into this frame, which is on the
  // thread's machine stack, where the store guard stops every metered write.
  const auto length = std::make_unique<uint64_t>(0);
  const char* bytes = error->operations->message(error, length.get());
  // Copies the bytes before the release below, after which they may no longer be read. The
  // explicit length keeps any zero bytes in the message.
  CallOutcome outcome{false, std::string(bytes, *length)};
  error->operations->release(error);
  return outcome;
}

CallOutcome call_entry_point(const Plugin& plugin, const vumo_challenge* challenge,
                             const CountingCallback& callback,
                             const HyperparameterText& hyperparameters) {
  return call_entry_point(plugin, challenge, callback.context(), callback.operations(),
                          hyperparameters);
}

namespace {

// One thread's share of a run.
struct ThreadTally {
  uint64_t errors = 0;
  std::optional<std::string> first_message;
};

// A failed call does not end the loop, so each thread makes all its calls. Only the first message
// is kept, which bounds the memory a run of many failures needs.
void run_calls(const Plugin& plugin, const vumo_challenge* challenge,
               const CountingCallback& callback, const RunOptions& options, ThreadTally& tally) {
  for (uint64_t call = 0; call < options.calls_per_thread; ++call) {
    CallOutcome outcome = call_entry_point(plugin, challenge, callback, options.hyperparameters);
    if (outcome.ok) continue;
    ++tally.errors;
    if (!tally.first_message) tally.first_message = std::move(outcome.message);
  }
}

}  // namespace

RunReport run(const Plugin& plugin, const vumo_challenge* challenge, const RunOptions& options) {
  // Set once, before any thread starts; the calls do not renew it.
  if (options.fuel) plugin.set_fuel_remaining(*options.fuel);
  CountingCallback callback(options.solutions);
  // Sized in full before the threads start, so the references they hold stay valid. Each thread
  // writes only its own element, which needs no lock.
  std::vector<ThreadTally> tallies(options.threads);
  {
    std::vector<std::thread> threads;
    threads.reserve(options.threads);
    for (unsigned t = 0; t < options.threads; ++t) {
      threads.emplace_back(run_calls, std::cref(plugin), challenge, std::cref(callback),
                           std::cref(options), std::ref(tallies[t]));
    }
    // Must come before the tallies are read and before the callback and tallies, which the threads
    // refer to, go out of scope.
    for (auto& thread : threads) thread.join();
  }
  RunReport report;
  report.calls = static_cast<uint64_t>(options.threads) * options.calls_per_thread;
  for (ThreadTally& tally : tallies) {
    if (tally.errors == 0) continue;
    // report.ok is still true only at the first failing tally, so the message comes from the
    // lowest-numbered failing thread, not the earliest failure: if threads 1 and 3 fail, thread
    // 1's is reported.
    if (report.ok) report.message = std::move(tally.first_message);
    report.ok = false;
  }
  report.callback_calls = callback.calls();
  report.counters = plugin.counters();
  return report;
}

namespace {

// Puts the value in unquoted and unescaped, so it must already be valid JSON, such as a number.
// The leading comma requires an earlier member in the object.
void append_field(std::string& out, const char* name, const std::string& value) {
  out += ", \"";
  out += name;
  out += "\": ";
  out += value;
}

}  // namespace

std::string report_json(const RunReport& report) {
  std::string out = "{\"outcome\": ";
  out += report.ok ? "\"ok\"" : "\"error\"";
  out += ", \"message\": ";
  if (report.message) {
    // The message is the plug-in's own text and may hold any bytes, so it has to be escaped.
    vumo::json::append_json_string(out, *report.message);
  } else {
    out += "null";
  }
  append_field(out, "calls", std::to_string(report.calls));
  append_field(out, "fuel_remaining", std::to_string(report.counters.fuel_remaining));
  append_field(out, "runtime_signature", std::to_string(report.counters.runtime_signature));
  append_field(out, "curr_memory_usage", std::to_string(report.counters.curr_memory_usage));
  append_field(out, "total_memory_usage", std::to_string(report.counters.total_memory_usage));
  append_field(out, "max_memory_usage", std::to_string(report.counters.max_memory_usage));
  // run leaves report.solutions unset; these fields appear only if the caller has filled it in.
  if (report.solutions) {
    append_field(out, "solutions_saved", std::to_string(report.solutions->saved));
    append_best_solution_fields(out, report.solutions->best);
  }
  out += '}';
  return out;
}

}  // namespace vumo_host
