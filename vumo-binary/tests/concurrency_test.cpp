// entry_point and help called from many host threads at once, through the
// real plug-in: every result right, nothing leaked, and the meters end where
// the same calls made on one thread leave them; and a spent budget with many
// threads committing at once ends the process with the signature line.
//
// Each run loads the plug-in afresh in a forked child, so runs start from the
// load-time meters and the child's standard output (where help writes) can be
// read whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <latch>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/challenges.h"
#include "tests/support/child_process.h"
#include "tests/support/leak_check.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/messages.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace {

using vumo_testing::ChildEnd;
using vumo_testing::empty_challenge_handle;
using vumo_testing::kAmpleFuel;
using vumo_testing::kPanic;
using vumo_testing::kRetired;
using vumo_testing::run_in_child;

constexpr char kHelpText[] = "No help information available.\n";
constexpr char kReportStart[] = "vumo: unrecoverable failure at vumo-binary/src/entry_point.cpp:";
constexpr char kQuadQuick[] = "vumo_knapsack_quad_quick";

constexpr unsigned kThreads = 16;
constexpr unsigned kCallsPerThread = 150;

// One kind of call: help (no text, no result), or entry_point with its
// hyperparameter text and the message it must return.
struct CallKind {
  bool help = false;
  std::optional<std::string> text;
  const char* expected = nullptr;
  uint64_t extra_capacity = 0;
};

const std::vector<CallKind>& call_kinds() {
  static const std::vector<CallKind> kinds = {
      {false, std::nullopt, kRetired},
      {false, R"({"b": 1, "a": [true, null, 2.5, "x"], "c": {"d": {}}})", kRetired},
      {false, " { } ", kRetired, 7},
      {true, std::nullopt, nullptr},
      {false, "[1, 2]", kPanic},
      {false, R"({"a": })", kPanic, 3},
      {false, R"({"k": "\ud800"})", kPanic},
      {true, std::nullopt, nullptr},
      {false, "", kPanic},
  };
  return kinds;
}

// The call that thread `thread` makes as its `index`-th: the same pair always
// gives the same call, so one thread can make exactly the calls of many.
const CallKind& call_of(unsigned thread, unsigned index) {
  return call_kinds()[(thread * 5 + index) % call_kinds().size()];
}

// What the calls of all threads add up to, known before any runs.
struct Expected {
  uint64_t helps = 0;
  uint64_t panics = 0;
  int64_t released_text_bytes = 0;  // host buffers the plug-in releases
};

Expected expected_totals() {
  Expected expected;
  for (unsigned t = 0; t < kThreads; ++t) {
    for (unsigned i = 0; i < kCallsPerThread; ++i) {
      const CallKind& call = call_of(t, i);
      if (call.help) {
        ++expected.helps;
        continue;
      }
      if (std::string(call.expected) == kPanic) ++expected.panics;
      if (call.text) {
        expected.released_text_bytes +=
            static_cast<int64_t>(call.text->size() + call.extra_capacity);
      }
    }
  }
  return expected;
}

// Makes thread `thread`'s share of the calls; counts results that are not
// what the call kind says.
void make_calls(const vumo_host::Plugin& plugin, unsigned thread, std::atomic<uint64_t>& wrong) {
  for (unsigned i = 0; i < kCallsPerThread; ++i) {
    const CallKind& call = call_of(thread, i);
    if (call.help) {
      plugin.help()();
      continue;
    }
    const vumo_host::CallOutcome outcome = vumo_host::call_entry_point(
        plugin, empty_challenge_handle(), nullptr, nullptr, {call.text, call.extra_capacity});
    if (outcome.ok || outcome.message != call.expected) wrong.fetch_add(1);
  }
}

// What one run left behind, as the child prints it on its last line.
struct RunTotals {
  int64_t fuel_used = -1;
  uint64_t final_signature = 0;
  int64_t curr_memory_change = 0;
  uint64_t total_memory_change = 0;
  int64_t live_blocks_change = -1;
  int64_t live_bytes_change = -1;
  uint64_t wrong = ~0ULL;
  std::string help_output;  // standard output before that line
  std::string reports;      // standard error
};

// The child's last line; printed and scanned with the same layout.
#define VUMO_TOTALS_FORMAT(D, U)                                                         \
  "totals fuel=%" D " signature=%" U " curr=%" D " total=%" U " blocks=%" D " bytes=%" D \
  " wrong=%" U "\n"
constexpr char kPrintTotals[] = VUMO_TOTALS_FORMAT(PRId64, PRIu64);
constexpr char kScanTotals[] = VUMO_TOTALS_FORMAT(SCNd64, SCNu64);

// All calls of the kThreads shares, on kThreads threads started together or
// on one thread one share after the other, in a child with a fresh plug-in.
RunTotals run_all_calls(bool on_many_threads) {
  const ChildEnd end = run_in_child([on_many_threads] {
    const vumo_host::Plugin plugin = vumo_testing::load_plugin(kQuadQuick, kAmpleFuel);
    const vumo_host::MeteringCounters before = plugin.counters();
    const vumo_testing::LiveBlocks blocks;
    std::atomic<uint64_t> wrong{0};
    if (on_many_threads) {
      std::latch start(kThreads);
      std::vector<std::thread> threads;
      for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          make_calls(plugin, t, wrong);
        });
      }
      for (std::thread& thread : threads) thread.join();
    } else {
      for (unsigned t = 0; t < kThreads; ++t) make_calls(plugin, t, wrong);
    }
    const vumo_host::MeteringCounters after = plugin.counters();
    std::printf(kPrintTotals, before.fuel_remaining - after.fuel_remaining, after.runtime_signature,
                after.curr_memory_usage - before.curr_memory_usage,
                after.total_memory_usage - before.total_memory_usage, blocks.blocks_since(),
                blocks.bytes_since(), wrong.load());
  });
  RunTotals totals;
  EXPECT_TRUE(end.exited && end.status == 0)
      << "the child ended with " << (end.exited ? "status " : "signal ") << end.status << "\n"
      << end.err.substr(0, 4000);
  const std::size_t line = end.out.rfind("totals ");
  if (line == std::string::npos) {
    ADD_FAILURE() << "no totals line in the child's output";
    return totals;
  }
  totals.help_output = end.out.substr(0, line);
  totals.reports = end.err;
  const int fields =
      std::sscanf(end.out.c_str() + line, kScanTotals, &totals.fuel_used, &totals.final_signature,
                  &totals.curr_memory_change, &totals.total_memory_change,
                  &totals.live_blocks_change, &totals.live_bytes_change, &totals.wrong);
  EXPECT_EQ(fields, 7) << end.out.substr(line);
  return totals;
}

std::string repeated(const std::string& text, uint64_t times) {
  std::string out;
  for (uint64_t i = 0; i < times; ++i) out += text;
  return out;
}

uint64_t occurrences(const std::string& haystack, const std::string& needle) {
  uint64_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

void expect_every_call_right(const RunTotals& run, const Expected& expected) {
  EXPECT_EQ(run.wrong, 0u) << "calls returned the wrong result";
  EXPECT_EQ(run.live_blocks_change, 0) << "blocks of the host's allocator were not released";
  EXPECT_EQ(run.live_bytes_change, 0);
  // The plug-in gave back every block it took (error values included, which
  // the host releases through their own operations); what remains is the
  // host's text buffers, which the plug-in released.
  EXPECT_EQ(run.curr_memory_change, -expected.released_text_bytes);
  EXPECT_EQ(run.help_output, repeated(kHelpText, expected.helps))
      << "help text missing, repeated or garbled";
  // One report per contained failure, each written whole.
  EXPECT_EQ(occurrences(run.reports, kReportStart), expected.panics);
  EXPECT_EQ(occurrences(run.reports, "\n"), expected.panics) << run.reports.substr(0, 2000);
}

TEST(ConcurrentCalls, ManyThreadsGiveTheResultsAndMetersOfOneThread) {
  const Expected expected = expected_totals();
  ASSERT_GT(expected.helps, 0u);
  ASSERT_GT(expected.panics, 0u);

  const RunTotals many = run_all_calls(true);
  const RunTotals one = run_all_calls(false);
  expect_every_call_right(many, expected);
  expect_every_call_right(one, expected);

  // XOR and addition do not depend on the order of the commits: the same
  // calls charge the same fuel and leave the same signature.
  EXPECT_GT(one.fuel_used, 0);
  EXPECT_EQ(many.fuel_used, one.fuel_used);
  EXPECT_EQ(many.final_signature, one.final_signature);
  EXPECT_EQ(many.total_memory_change, one.total_memory_change);
  EXPECT_GT(one.total_memory_change, 0u);
}

// The reference host's own runner (vumo-runtime --threads): T threads of C
// calls charge what one thread of T * C calls charges. An odd number of calls,
// since an even number of identical calls leaves the signature unchanged.
TEST(ConcurrentCalls, ReferenceHostRunnerGivesTheMetersOfOneThread) {
  const vumo_host::Plugin plugin = vumo_testing::load_plugin(kQuadQuick, kAmpleFuel);
  const std::string text = R"({"threads": [1, 2, {"x": null}]})";
  auto charge_of = [&](unsigned threads, uint64_t calls) {
    vumo_host::RunOptions options;
    options.threads = threads;
    options.calls_per_thread = calls;
    options.hyperparameters.text = text;
    const vumo_host::MeteringCounters before = plugin.counters();
    const vumo_testing::LiveBlocks blocks;
    const vumo_host::RunReport report = vumo_host::run(plugin, empty_challenge_handle(), options);
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.message, kRetired);
    EXPECT_EQ(report.calls, threads * calls);
    EXPECT_EQ(blocks.still_held(), "");
    EXPECT_EQ(report.counters.curr_memory_usage - before.curr_memory_usage,
              -static_cast<int64_t>(threads * calls * text.size()));
    return std::pair(before.fuel_remaining - report.counters.fuel_remaining,
                     before.runtime_signature ^ report.counters.runtime_signature);
  };
  const auto many = charge_of(kThreads - 1, 13);
  const auto one = charge_of(1, (kThreads - 1) * 13);
  EXPECT_GT(one.first, 0);
  EXPECT_NE(one.second, 0u);
  EXPECT_EQ(many, one);
}

// The budget runs out while kThreads threads commit at once. However many of
// them take the exhaustion path, the process ends with status 87, and what
// reaches standard output is signature lines only, at least one.
TEST(ConcurrentExhaustion, ManyThreadsCommittingEndTheProcessWithTheSignatureLine) {
  const std::regex signature_lines("(\nRuntime signature: [0-9]+\n)+");
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const ChildEnd end = run_in_child([] {
      const vumo_host::Plugin plugin = vumo_testing::load_plugin(kQuadQuick);
      // What one call costs, so that the budget lasts a few calls per thread:
      // every thread is running when it runs out.
      plugin.set_fuel_remaining(kAmpleFuel);
      const vumo_host::HyperparameterText text{std::string(R"({"a": [1, 2, 3]})"), 0};
      vumo_host::call_entry_point(plugin, empty_challenge_handle(), nullptr, nullptr, text);
      const int64_t per_call = kAmpleFuel - plugin.counters().fuel_remaining;
      plugin.set_fuel_remaining(per_call * kThreads * 3);

      std::latch start(kThreads);
      std::vector<std::thread> threads;
      for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
          start.arrive_and_wait();
          for (int call = 0; call < 100000; ++call) {
            vumo_host::call_entry_point(plugin, empty_challenge_handle(), nullptr, nullptr, text);
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      std::_Exit(3);  // the budget never ran out
    });
    ASSERT_TRUE(end.exited) << "ended by signal " << end.status << "\n" << end.err.substr(0, 4000);
    EXPECT_EQ(end.status, 87) << end.err.substr(0, 4000);
    EXPECT_TRUE(std::regex_match(end.out, signature_lines)) << "standard output: " << end.out;
  }
}

}  // namespace
