// End-to-end tests of metering: a small plug-in built with
// vumo_add_metered_plugin() runs chosen workloads, and the counters are read
// through the reference host. The same plug-in is also built with the
// reference placement of the probes (thread-locals updated at every charged
// block); both must give the same counts after every call and at every commit.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "probe_command.h"
#include "tests/support/challenges.h"
#include "tests/support/charge.h"
#include "tests/support/child_process.h"
#include "tests/support/loaded_plugin.h"
#include "tests/support/temp_files.h"
#include "vumo_host/allocator.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace {

using vumo_metering_probe::Command;
using vumo_metering_probe::Workload;
using vumo_testing::Charge;
using vumo_testing::ChildEnd;
using vumo_testing::command_handle;
using vumo_testing::run_in_child;

// The probe plug-in's targets: the production placement and the reference.
constexpr char kProduction[] = "vumo_metering_probe";
constexpr char kReference[] = "vumo_metering_probe_per_block";

// What one call of `command` charged.
Charge charge_of(const vumo_host::Plugin& plugin, const Command& command) {
  return vumo_testing::charge_of(plugin, [&](const vumo_host::Plugin& called) {
    vumo_host::CountingCallback callback;
    const vumo_host::CallOutcome outcome =
        vumo_host::call_entry_point(called, command_handle(command), callback, {});
    EXPECT_TRUE(outcome.ok) << outcome.message;
  });
}

class Probe : public vumo_testing::PluginSuite<> {
 protected:
  static const vumo_host::Plugin& production_plugin() { return plugin(kProduction); }
  static const vumo_host::Plugin& reference_plugin() { return plugin(kReference); }
};

const std::vector<Command> kWorkloads = {
    {Workload::Nothing},
    {Workload::CallFreeLoop, 0},
    {Workload::CallFreeLoop, 1},
    {Workload::CallFreeLoop, 17},
    {Workload::CallingLoop, 0},
    {Workload::CallingLoop, 5},
    {Workload::RaiseThreeDeep, 4},
    {Workload::RaiseThreeDeep, 4115},  // level3 sees 12345 and does not raise
    {Workload::AllocateTwiceRelease, 0, 100, 50},
    {Workload::Reallocate, 0, 100, 300},
    {Workload::Mixed, 1},
    {Workload::Mixed, 9},
    {Workload::Mixed, 40},
    {Workload::WrappingCounterLoop, 1},
    {Workload::WrappingCounterLoop, 6},
    {Workload::WrappingCounterLoop, 9},
};

TEST_F(Probe, ProductionPlacementChargesWhatPerBlockUpdatesCharge) {
  for (const Command& command : kWorkloads) {
    SCOPED_TRACE(testing::Message() << "workload " << static_cast<uint64_t>(command.workload)
                                    << " count " << command.count);
    const Charge production = charge_of(production_plugin(), command);
    EXPECT_EQ(production, charge_of(reference_plugin(), command));
    // Only the path that does nothing is free: it loads, branches and stores.
    if (command.workload != Workload::Nothing) EXPECT_GT(production.fuel, 0);
  }
}

// A loop of n iterations charges n times its body's cost; the body's constant
// is applied n times and so cancels out of the signature for even n.
TEST_F(Probe, LoopChargesEveryIterationAndItsConstantCancelsForEvenCounts) {
  const Charge one = charge_of(production_plugin(), {Workload::CallFreeLoop, 1});
  const Charge two = charge_of(production_plugin(), {Workload::CallFreeLoop, 2});
  const int64_t body = two.fuel - one.fuel;
  ASSERT_GT(body, 0);
  EXPECT_NE(one.signature, two.signature);
  for (uint64_t n : {3, 4, 10, 11, 1000, 1001}) {
    const Charge charge = charge_of(production_plugin(), {Workload::CallFreeLoop, n});
    EXPECT_EQ(charge.fuel, one.fuel + static_cast<int64_t>(n - 1) * body) << "n = " << n;
    EXPECT_EQ(charge.signature, n % 2 == 1 ? one.signature : two.signature) << "n = " << n;
  }
}

// A failure raised three calls deep unwinds frames that never commit; their
// charges stay pending and reach the budget with entry_point's own commit.
TEST_F(Probe, FramesLeftByARaisedFailureAreChargedAtTheContainingCommit) {
  const Charge raised = charge_of(production_plugin(), {Workload::RaiseThreeDeep, 4});
  EXPECT_EQ(raised, charge_of(reference_plugin(), {Workload::RaiseThreeDeep, 4}));
  const Charge nothing = charge_of(production_plugin(), {Workload::Nothing});
  // Three levels of calls and the cleanup on the way out cost well beyond
  // entry_point's own blocks.
  EXPECT_GT(raised.fuel, nothing.fuel + 3 * 4);
}

TEST_F(Probe, SameCallsGiveTheSameCountsOnOneAndOnEightThreads) {
  const Command command{Workload::Mixed, 12};
  auto run_on = [&](unsigned threads, uint64_t calls) {
    vumo_host::RunOptions options;
    options.threads = threads;
    options.calls_per_thread = calls;
    const vumo_host::MeteringCounters before = production_plugin().counters();
    const vumo_host::RunReport report =
        vumo_host::run(production_plugin(), command_handle(command), options);
    EXPECT_TRUE(report.ok);
    return Charge{before.fuel_remaining - report.counters.fuel_remaining,
                  before.runtime_signature ^ report.counters.runtime_signature};
  };
  // 80 calls: an even number of each block's runs, so test an odd count too.
  EXPECT_EQ(run_on(1, 80), run_on(8, 10));
  EXPECT_EQ(run_on(1, 24), run_on(8, 3));
}

// What the probe's two budget questions saw, as distances: the charge before
// the first question, between the two (the loop, pending in the same
// function), and after the second until the call returned.
struct QueryDistances {
  int64_t before_first;
  int64_t between;
  int64_t after_second;
  bool operator==(const QueryDistances&) const = default;
};

void PrintTo(const QueryDistances& d, std::ostream* out) {
  *out << "{before_first " << d.before_first << ", between " << d.between << ", after_second "
       << d.after_second << "}";
}

QueryDistances query_distances(const vumo_host::Plugin& plugin, uint64_t loop_count) {
  // Written by the plug-in: off the machine stack (the store guard stops
  // metered writes there).
  const auto answers = std::make_unique<int64_t[]>(2);
  Command command{Workload::QueryAroundLoop, loop_count};
  command.answers = answers.get();
  const int64_t before = plugin.counters().fuel_remaining;
  vumo_host::CountingCallback callback;
  const vumo_host::CallOutcome outcome =
      vumo_host::call_entry_point(plugin, command_handle(command), callback, {});
  EXPECT_TRUE(outcome.ok) << outcome.message;
  const int64_t after = plugin.counters().fuel_remaining;
  return {before - answers[0], answers[0] - answers[1], answers[1] - after};
}

// The query answers the budget minus this thread's pending charge: charges
// not yet committed count, so the loop between the two questions shows in
// their difference, iteration by iteration, and the answers agree with the
// reference placement, which keeps the thread-locals current at every block.
TEST_F(Probe, BudgetQueryCountsThisThreadsPendingCharge) {
  const QueryDistances none = query_distances(production_plugin(), 0);
  const QueryDistances one = query_distances(production_plugin(), 1);
  const int64_t body = query_distances(production_plugin(), 2).between - one.between;
  ASSERT_GT(body, 0);
  // entry_point and the dispatch before the first question commit nothing
  // (no function has returned yet), yet the answer already shows their cost.
  EXPECT_GT(none.before_first, 0);
  EXPECT_GT(none.between, 0);  // at least the first question's own call
  for (uint64_t n : {0, 1, 5, 100, 1001}) {
    SCOPED_TRACE(testing::Message() << "loop count " << n);
    const QueryDistances production = query_distances(production_plugin(), n);
    EXPECT_EQ(production, query_distances(reference_plugin(), n));
    EXPECT_EQ(production.before_first, none.before_first);
    EXPECT_EQ(production.after_second, none.after_second);
    if (n >= 1) EXPECT_EQ(production.between, one.between + static_cast<int64_t>(n - 1) * body);
  }
}

// How a fresh process ends when one call runs against `budget`.
ChildEnd run_with_budget(const char* target, const Command& command, int64_t budget) {
  return run_in_child([&] {
    const vumo_host::Plugin plugin = vumo_testing::load_plugin(target, budget);
    vumo_host::CountingCallback callback;
    (void)vumo_host::call_entry_point(plugin, command_handle(command), callback, {});
    std::printf("returned with %" PRId64 "\n", plugin.counters().fuel_remaining);
  });
}

// Exhaustion at every possible commit: for each budget up to what the call
// needs, both placements end the process at the same commit with the same
// signature, so their counters agree at every commit, not only at the end.
TEST(ProbeExhaustion, EveryBudgetEndsBothPlacementsAtTheSameCommit) {
  const Command command{Workload::Mixed, 3};
  int64_t needed = 0;
  {
    const ChildEnd end = run_with_budget(kProduction, command, 1'000'000);
    ASSERT_TRUE(end.exited);
    ASSERT_EQ(end.status, 0);
    ASSERT_EQ(std::sscanf(end.out.c_str(), "returned with %" SCNd64, &needed), 1);
    needed = 1'000'000 - needed;
  }
  ASSERT_GT(needed, 10);
  int exhausted = 0;
  for (int64_t budget = 0; budget <= needed; ++budget) {
    const ChildEnd production = run_with_budget(kProduction, command, budget);
    const ChildEnd reference = run_with_budget(kReference, command, budget);
    ASSERT_TRUE(production.exited) << "budget " << budget;
    EXPECT_EQ(production.status, reference.status) << "budget " << budget;
    EXPECT_EQ(production.out, reference.out) << "budget " << budget;
    if (production.status == 87) {
      ++exhausted;
      EXPECT_EQ(production.out.rfind("\nRuntime signature: ", 0), 0u) << production.out;
    }
  }
  // Only the budget that covers the whole call lets it return.
  EXPECT_EQ(exhausted, needed);
}

// The budget is tested only at commits: a call-free loop that charges far
// more than the budget runs to its end, and the process ends at the commit
// of the function's return.
TEST(ProbeExhaustion, CallFreeLoopIsNotStoppedUntilItReturns) {
  const ChildEnd end = run_with_budget(kProduction, {Workload::SpinThenSay, 100'000}, 100);
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 87);
  EXPECT_NE(end.err.find("spin done"), std::string::npos);
  EXPECT_EQ(end.out.rfind("\nRuntime signature: ", 0), 0u) << end.out;
}

struct Memory {
  int64_t current;
  uint64_t total;
  int64_t peak;
  bool operator==(const Memory&) const = default;
};

void PrintTo(const Memory& memory, std::ostream* out) {
  *out << "{current " << memory.current << ", total " << memory.total << ", peak " << memory.peak
       << "}";
}

struct MemoryCase {
  const char* name;
  Command command;
  uint64_t refusals;  // allocation requests the host refuses first
  Memory expected;    // counters of a freshly loaded plug-in after the call
};

// Each case runs in a child that loads the plug-in afresh, so the counters
// start at zero.
Memory memory_after(const MemoryCase& memory_case) {
  const ChildEnd end = run_in_child([&] {
    const vumo_host::Plugin plugin = vumo_testing::load_plugin(kProduction);
    Command command = memory_case.command;
    if (command.workload == Workload::ReleaseForeign) {
      command.block = vumo_alloc(command.size_a, 8);  // the host's own, not counted
    }
    vumo_host::refuse_next_allocations(memory_case.refusals);
    vumo_host::CountingCallback callback;
    (void)vumo_host::call_entry_point(plugin, command_handle(command), callback, {});
    const vumo_host::MeteringCounters counters = plugin.counters();
    std::printf("%" PRId64 " %" PRIu64 " %" PRId64, counters.curr_memory_usage,
                counters.total_memory_usage, counters.max_memory_usage);
  });
  Memory memory{};
  EXPECT_TRUE(end.exited && end.status == 0) << end.err;
  EXPECT_EQ(std::sscanf(end.out.c_str(), "%" SCNd64 " %" SCNu64 " %" SCNd64, &memory.current,
                        &memory.total, &memory.peak),
            3)
      << end.out;
  return memory;
}

TEST(ProbeMemory, CountersFollowEveryAllocationCall) {
  const MemoryCase cases[] = {
      // The peak trails by one allocation: it records the holding before each.
      {"100 then 50, both released",
       {Workload::AllocateTwiceRelease, 0, 100, 50},
       0,
       {0, 150, 100}},
      {"1000 alone, released", {Workload::AllocateRelease, 0, 1000}, 0, {0, 1000, 0}},
      // Only growth counts towards the total.
      {"100 grown to 300, released", {Workload::Reallocate, 0, 100, 300}, 0, {0, 300, 100}},
      {"300 shrunk to 100, released", {Workload::Reallocate, 0, 300, 100}, 0, {0, 300, 300}},
      {"refused allocation stays counted", {Workload::AllocateKeep, 0, 64}, 1, {64, 64, 0}},
      {"kept allocation", {Workload::AllocateKeep, 0, 64}, 0, {64, 64, 0}},
      // Memory obtained outside the plug-in takes the current counter below zero.
      {"foreign block released", {Workload::ReleaseForeign, 0, 256}, 0, {-256, 0, 0}},
  };
  for (const MemoryCase& memory_case : cases) {
    EXPECT_EQ(memory_after(memory_case), memory_case.expected) << memory_case.name;
  }
}

// The counters of a plug-in live in the static TLS surplus: one process can
// load only so many distinct plug-ins, and the one too many fails to load
// with a message that says why and what to do.
TEST(ProbeStaticTls, LoadingTooManyDistinctPluginsFailsWithAClearMessage) {
#if VUMO_METERING_TLS_DESCRIPTORS
  GTEST_SKIP() << "this build reaches the counters through TLS descriptors: no static TLS limit";
#endif
  constexpr int kCopies = 1024;
  const ChildEnd end = run_in_child([] {
    const vumo_testing::TempDir directory("vumo-static-tls");
    std::vector<vumo_host::Plugin> loaded;
    for (int i = 0; i < kCopies; ++i) {
      // A copy, not a link: the loader tells objects apart by their file.
      const std::string copy = directory / ("probe" + std::to_string(i) + ".so");
      std::filesystem::copy_file(vumo_testing::plugin_path(kProduction), copy);
      try {
        loaded.push_back(vumo_host::Plugin::load(copy));
      } catch (const vumo_host::PluginLoadError& error) {
        std::printf("%d\n%s", i, error.what());
        break;
      }
    }
    loaded.clear();
  });
  ASSERT_TRUE(end.exited && end.status == 0) << end.err;
  int loaded = 0;
  ASSERT_EQ(std::sscanf(end.out.c_str(), "%d", &loaded), 1)
      << "all " << kCopies << " copies loaded: is GLIBC_TUNABLES raising the static TLS surplus?";
  // glibc 2.36's default surplus (1664 bytes) holds about 100 of them.
  EXPECT_GE(loaded, 64) << end.out;
  EXPECT_NE(end.out.find("cannot allocate memory in static TLS block"), std::string::npos)
      << end.out;
  EXPECT_NE(end.out.find("no static TLS left for another plug-in"), std::string::npos) << end.out;
  EXPECT_NE(end.out.find("GLIBC_TUNABLES=glibc.rtld.optional_static_tls="), std::string::npos)
      << end.out;
}

}  // namespace
