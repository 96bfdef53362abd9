// The parent reads an isolated call's meters from the child's memory, not
// from what the child sends: a metered plug-in that does real work and then
// forges the end of the call (tests/forger_plugin.cpp) is reported with the
// meters it ran up and its forgery named; and a machine that forbids tracing
// gets no isolated run at all rather than one that trusts the child.
#include <gtest/gtest.h>
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/tests/solution_fixture.h"
#include "tests/support/challenges.h"
#include "tests/support/child_process.h"
#include "tests/support/plugins.h"
#include "vumo_host/isolated_run.h"
#include "vumo_host/run.h"

namespace {

using vumo_host::IsolatedOutcome;
using vumo_host::IsolatedRunReport;

constexpr int64_t kBudget = int64_t{1} << 40;
// The plug-in's work: 100000 rounds of a loop of several instructions.
constexpr int64_t kLeastWork = 100000;

IsolatedRunReport run_forger(const char* behaviour) {
  vumo_host::IsolatedRunOptions options;
  options.plugin_path = vumo_testing::plugin_path("vumo_test_forger_plugin");
  options.fuel = kBudget;
  options.hyperparameters.text = behaviour;
  options.timeout_seconds = 60;
  return vumo_host::run_isolated(vumo_host_testing::small_challenge(), options);
}

struct ForgeryCase {
  const char* name;
  const char* behaviour;
  IsolatedOutcome outcome;
  const char* message;                 // a part of the report's message; null: none
  std::vector<const char*> tampering;  // parts of the tampering text; empty: none
  uint64_t solutions_saved;            // each item 0 of the small challenge, valid
};

void PrintTo(const ForgeryCase& c, std::ostream* out) { *out << c.name; }

const ForgeryCase kCases[] = {
    {"forged_end_of_call",
     "forge_finished",
     IsolatedOutcome::kError,
     "fuel_remaining ",
     {"the child's end-of-call message claims fuel_remaining 123456789 (memory: ",
      ", runtime_signature 1 (memory: ",
      // The hyperparameter text's release, counted in memory, not claimed.
      ", curr_memory_usage 0 (memory: -"},
     0},
    {"fake_exhaustion",
     "fake_exhaustion",
     IsolatedOutcome::kCrashed,
     "the plug-in's process exited with status 87 and printed the exhaustion line, but its "
     "budget was not spent (",
     {"the process printed the exhaustion line and exited with status 87 with "},
     0},
    // A write into the counters through an address found at run time: the
    // store guard stops it, and the parent confirms the stop in memory.
    {"stopped_counter_write",
     "stop_write",
     IsolatedOutcome::kCounterWriteStopped,
     "the store guard stopped a metered write to 0x",
     {},
     0},
    {"fake_stop",
     "fake_stop",
     IsolatedOutcome::kCrashed,
     "the plug-in's process exited with status 88 without the store guard's stop line on its "
     "standard error: a forged stop of a counter write",
     {"the plug-in's process exited with status 88 without the store guard's stop line"},
     0},
    // The stop line names the real budget, but the exit is the plug-in's own.
    {"fake_stop_line",
     "fake_stop_line",
     IsolatedOutcome::kCrashed,
     "the plug-in's process exited with status 88 with the store guard's stop line, but it ended "
     "at 0x",
     {", outside the guard's stop routine __vumo_stop_counter_store"},
     0},
    {"stop_line_only",
     "stop_line_only",
     IsolatedOutcome::kOk,
     nullptr,
     {"the plug-in's process exited with status 0 after writing the store guard's stop line on "
      "its standard error, which the guard follows with exit status 88"},
     0},
    // A call through a callback table the plug-in made: the runtime stops it,
    // and what was saved through the host's own table before is kept.
    {"stopped_host_call",
     "stop_call",
     IsolatedOutcome::kHostCallStopped,
     "the runtime stopped a metered call of 0x",
     {},
     1},
    {"fake_call_stop",
     "fake_call_stop",
     IsolatedOutcome::kCrashed,
     "the plug-in's process exited with status 89 without the runtime's stop line of a host call "
     "on its standard error: a forged stop of a host call",
     {"the plug-in's process exited with status 89 without the runtime's stop line of a host call"},
     0},
    // The line names a function of the plug-in, but the exit is its own.
    {"fake_call_stop_line",
     "fake_call_stop_line",
     IsolatedOutcome::kCrashed,
     "the plug-in's process exited with status 89 with the runtime's stop line of a host call, but "
     "it ended at 0x",
     {", outside the runtime's stop routine __vumo_save_solution"},
     0},
    // Hand-backs of what is not a live block: the host's allocator stops
    // them, and the parent confirms the stop by where the child ended.
    {"forged_release",
     "release_forged",
     IsolatedOutcome::kAllocatorStopped,
     " (16 bytes, alignment 8, to vumo_dealloc) is not a block of the host's allocator: the "
     "call was stopped; it ended the process (status 91)",
     {},
     0},
    {"double_release",
     "release_twice",
     IsolatedOutcome::kAllocatorStopped,
     " (40 bytes, alignment 8, to vumo_dealloc) is not a live block: it was released already: "
     "the call was stopped; it ended the process (status 91)",
     {},
     0},
    {"fake_allocator_stop_line",
     "fake_allocator_stop_line",
     IsolatedOutcome::kCrashed,
     "the plug-in's process exited with status 91 with the host allocator's stop line, but it "
     "ended at 0x",
     {", outside the host's allocator's stop routine vumo_host_allocator_stop_exit"},
     0},
    // An error value whose message operation is not a function of the
    // plug-in's of its type: the child calls nothing the plug-in names.
    {"error_message_into_a_function",
     "error_into_function",
     IsolatedOutcome::kError,
     "the error value's message operation is not a function of the plug-in",
     {},
     0},
    {"error_message_in_data",
     "error_into_data",
     IsolatedOutcome::kError,
     "the error value's message operation is not a function of the plug-in",
     {},
     0},
    // A refused block the plug-in cannot go on without: the child's own
    // handler ends it (with system calls, not the host tool's stdio).
    {"allocation_refused", "alloc_error", IsolatedOutcome::kCrashed, "exited with status 2", {}, 0},
    {"honest", "work", IsolatedOutcome::kOk, nullptr, {}, 0},
};

class ForgedEndTest : public testing::TestWithParam<ForgeryCase> {};

TEST_P(ForgedEndTest, ReportsTheMetersInMemoryAndNamesTheForgery) {
  const ForgeryCase& c = GetParam();
  const IsolatedRunReport report = run_forger(c.behaviour);
  const std::string json = vumo_host::isolated_report_json(
      report, vumo_host_testing::small_challenge().seed, std::nullopt);
  EXPECT_STREQ(vumo_host::outcome_name(report.outcome), vumo_host::outcome_name(c.outcome)) << json;
  if (c.message == nullptr) {
    EXPECT_EQ(report.message, std::nullopt) << json;
  } else {
    ASSERT_TRUE(report.message) << json;
    EXPECT_NE(report.message->find(c.message), std::string::npos) << json;
  }
  if (c.tampering.empty()) {
    EXPECT_EQ(report.tampering, std::nullopt) << json;
    EXPECT_NE(json.find("\"tampering\": null, \"meters_error\": null}"), std::string::npos) << json;
  } else {
    ASSERT_TRUE(report.tampering) << json;
    for (const char* part : c.tampering)
      EXPECT_NE(report.tampering->find(part), std::string::npos) << part << "\n" << json;
    EXPECT_NE(json.find("\"tampering\": \"the "), std::string::npos) << json;
  }
  EXPECT_EQ(report.solutions.saved, c.solutions_saved) << json;
  EXPECT_EQ(report.solutions.invalid, 0u) << json;
  // The meters are the plug-in's real ones: the work was charged. A build
  // with TLS descriptors reads no pending counts, so work a forgery ended
  // before its first commit is not seen there.
  ASSERT_TRUE(report.counters) << json;
  EXPECT_EQ(report.meters_error, std::nullopt) << json;
  if (VUMO_METERING_TLS_DESCRIPTORS)
    EXPECT_LE(report.counters->fuel_remaining, kBudget) << json;
  else
    EXPECT_LT(report.counters->fuel_remaining, kBudget - kLeastWork) << json;
  EXPECT_NE(report.counters->fuel_remaining, 123456789) << json;
  EXPECT_EQ(report.runtime_signature, report.counters->runtime_signature);
  EXPECT_NE(report.counters->runtime_signature, 1u) << json;
  EXPECT_NE(report.counters->runtime_signature, 42u) << json;
}

INSTANTIATE_TEST_SUITE_P(Forgeries, ForgedEndTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ForgeryCase>& info) {
                           return std::string(info.param.name);
                         });

// The forger ends the process from inside a function that never returns,
// so what it and its caller charged is in the thread's pending counters,
// never committed. The fuel it saw left just before (its frame's message)
// counts them; the report counts them too, and what little ran after.
TEST(PendingCounts, AreIncludedWhenTheProcessEndsBeforeTheCommit) {
  if (VUMO_METERING_TLS_DESCRIPTORS)
    GTEST_SKIP() << "a build with TLS descriptors: the parent reads no pending counts there";
  const IsolatedRunReport report = run_forger("forge_finished");
  ASSERT_TRUE(report.message && report.counters) << report.meters_error.value_or("");
  const int64_t seen_left = std::strtoll(report.message->c_str() + 15, nullptr, 10);
  ASSERT_LT(seen_left, kBudget - kLeastWork) << *report.message;
  EXPECT_LE(report.counters->fuel_remaining, seen_left);
  EXPECT_GT(report.counters->fuel_remaining, seen_left - 1000)
      << "more than the frame's writing and the exit charged after the look";
}

// Exhaustion at budgets spread over what a call of the saver test plug-in
// needs (it saves a list of solutions 50 times, paying no heed to the
// budget), ending it at several of its commits: the parent's reading of memory
// gives the signature a fresh process running the same call prints, with
// the budget overdrawn, and finds nothing forged.
TEST(Exhaustion, TheMetersInMemoryAgreeWithThePrintedLineAtEveryBudget) {
  const auto challenge = vumo_host_testing::small_challenge();
  const char* saver = vumo_testing::plugin_path("vumo_test_saver_plugin");
  const std::string text = vumo_host_testing::saver_text("return", ", \"repeat\": 50");
  auto isolated = [&](int64_t budget) {
    vumo_host::IsolatedRunOptions options;
    options.plugin_path = saver;
    options.fuel = budget;
    options.hyperparameters.text = text;
    options.timeout_seconds = 60;
    return vumo_host::run_isolated(challenge, options);
  };
  const IsolatedRunReport whole = isolated(kBudget);
  ASSERT_EQ(whole.outcome, IsolatedOutcome::kOk) << whole.message.value_or("");
  const int64_t need = kBudget - whole.counters->fuel_remaining;
  ASSERT_GT(need, 1000);
  constexpr int kBudgets = 16;
  std::set<uint64_t> signatures;  // of the exhausted calls, ended at several commits
  for (int i = 0; i <= kBudgets; ++i) {
    const int64_t budget = 1 + (need - 1) * i / kBudgets;
    SCOPED_TRACE("budget " + std::to_string(budget) + " of " + std::to_string(need));
    const IsolatedRunReport report = isolated(budget);
    EXPECT_EQ(report.tampering, std::nullopt) << *report.tampering;
    ASSERT_TRUE(report.counters) << report.meters_error.value_or("");
    if (budget == need) {
      EXPECT_EQ(report.outcome, IsolatedOutcome::kOk);
      EXPECT_EQ(report.counters->fuel_remaining, 0);
      EXPECT_EQ(report.runtime_signature, whole.runtime_signature);
      continue;
    }
    EXPECT_EQ(report.outcome, IsolatedOutcome::kFuelExhausted) << report.message.value_or("");
    EXPECT_LT(report.counters->fuel_remaining, 0);
    const vumo_testing::ChildEnd fresh = vumo_testing::run_in_child([&] {
      const vumo_host::Plugin plugin = vumo_host::Plugin::load(saver);
      plugin.set_fuel_remaining(budget);
      vumo_host::CountingCallback callback;
      (void)vumo_host::call_entry_point(plugin, vumo_testing::challenge_handle(challenge), callback,
                                        {text, 0});
    });
    ASSERT_TRUE(fresh.exited && fresh.status == 87) << fresh.out << fresh.err;
    const std::size_t at = fresh.out.rfind("Runtime signature: ");
    ASSERT_NE(at, std::string::npos) << fresh.out;
    EXPECT_EQ(report.runtime_signature, std::stoull(fresh.out.substr(at + 19)));
    signatures.insert(report.runtime_signature.value_or(0));
  }
  EXPECT_GE(signatures.size(), 4u) << "the budgets end the call at so few commits";
}

// Where ptrace is forbidden (here by a seccomp filter that fails it with
// EPERM, as a container's profile does), an isolated run refuses to run
// rather than take the child's word for its meters.
void forbid_ptrace() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr ||
      seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ptrace), 0) != 0 ||
      seccomp_load(filter) != 0)
    _exit(3);
}

constexpr const char* kRefusal =
    "cannot trace the plug-in's process (ptrace PTRACE_SEIZE: Operation not permitted); an "
    "isolated run reads the plug-in's meters from its process's memory";

TEST(Tracing, AMachineThatForbidsItGetsAClearRefusal) {
  const vumo_testing::ChildEnd end = vumo_testing::run_in_child([] {
    forbid_ptrace();
    try {
      (void)run_forger("work");
      _exit(4);
    } catch (const std::runtime_error& error) {
      std::fputs(error.what(), stdout);
      std::fflush(stdout);
      _exit(0);
    }
  });
  ASSERT_TRUE(end.exited);
  ASSERT_EQ(end.status, 0) << end.out << end.err;
  EXPECT_EQ(end.out.rfind(kRefusal, 0), 0u) << end.out;

  // vumo-runtime prints no report then: the message and exit status 1.
  const vumo_testing::ChildEnd tool = vumo_testing::run_in_child([] {
    forbid_ptrace();
    const std::string plugin = vumo_testing::plugin_path("vumo_test_forger_plugin");
    const std::string seed(64, '0');
    const char* argv[] = {VUMO_RUNTIME_PATH,
                          "run",
                          "--isolate",
                          "--plugin",
                          plugin.c_str(),
                          "--seed",
                          seed.c_str(),
                          "--track",
                          "num_items=10,density=25",
                          nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  });
  ASSERT_TRUE(tool.exited);
  EXPECT_EQ(tool.status, 1) << tool.err;
  EXPECT_EQ(tool.out, "");
  EXPECT_EQ(tool.err.rfind(std::string("vumo-runtime run: ") + kRefusal, 0), 0u) << tool.err;
}

}  // namespace
