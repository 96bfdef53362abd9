// The whole library under both placements of the probes: the real plug-in
// (hyperparameter parsing, the boundary, the solver) and the benchmark
// workloads (instance generation, solution evaluation) are built with the
// production placement and with the reference placement, which updates the
// thread-locals at every charged block. Both must charge the same fuel and
// fold the same constants for every call, and end the process at the same
// commit for every budget.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "metering/tests/workloads/workload_command.h"
#include "tests/support/challenges.h"
#include "tests/support/charge.h"
#include "tests/support/child_process.h"
#include "tests/support/loaded_plugin.h"
#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace {

using vumo_challenges::knapsack::Challenge;
using vumo_challenges::knapsack::Solution;
using vumo_testing::Charge;
using vumo_testing::charge_of;
using vumo_testing::ChildEnd;
using vumo_testing::kAmpleFuel;
using vumo_testing::run_in_child;

// The real plug-in and the workloads plug-in, each with its reference twin.
constexpr char kPlugin[] = "vumo_knapsack_quad_quick";
constexpr char kPluginPerBlock[] = "vumo_knapsack_quad_quick_per_block";
constexpr char kWorkloads[] = "vumo_metering_workloads";
constexpr char kWorkloadsPerBlock[] = "vumo_metering_workloads_per_block";

void call_with_text(const vumo_host::Plugin& plugin, const std::optional<std::string>& text) {
  vumo_host::CountingCallback callback;
  (void)vumo_host::call_entry_point(plugin, vumo_testing::empty_challenge_handle(), callback,
                                    {text, 3});
}

std::string nested(int depth) {
  return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

const std::vector<std::optional<std::string>> kTexts = {
    std::nullopt,
    std::string(""),
    std::string(" \t\r\n"),
    std::string("{}"),
    std::string("{\"b\":1,\"a\":2,\"a\":[true,false,null],\"c\":{\"d\":-1.5e-7}}"),
    std::string("{\"s\":\"esc \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\ud83d\\ude00\"}"),
    std::string("{\"n\":[0,-0,18446744073709551615,-9223372036854775808,1e308,123.456]}"),
    std::string("{} x"),
    std::string("{\"a\":\"\\ud800\"}"),
    std::string("{\"a\":\"\xff\"}"),
    std::string("[1,2,3]"),
    nested(127),
    nested(128),
};

class LibraryAgreement : public vumo_testing::PluginSuite<> {};

TEST_F(LibraryAgreement, EntryPointChargesTheSameForEveryText) {
  for (const std::optional<std::string>& text : kTexts) {
    SCOPED_TRACE(text ? "text " + text->substr(0, 60) : std::string("absent text"));
    auto call = [&](const vumo_host::Plugin& plugin) { call_with_text(plugin, text); };
    const Charge production = charge_of(plugin(kPlugin), call);
    EXPECT_EQ(production, charge_of(plugin(kPluginPerBlock), call));
    EXPECT_GT(production.fuel, 0);
  }
}

TEST_F(LibraryAgreement, GenerationAndEvaluationChargeTheSame) {
  auto run = [](vumo_metering_workloads::Command command) {
    return [command](const vumo_host::Plugin& plugin) {
      // The plug-in writes its result into the command: off the machine
      // stack, where the store guard stops every metered write.
      const auto held = std::make_unique<vumo_metering_workloads::Command>(command);
      vumo_host::CountingCallback callback;
      (void)vumo_host::call_entry_point(plugin, vumo_testing::command_handle(*held), callback, {});
    };
  };
  const vumo_challenges::knapsack::Seed seed{7, 1, 2};
  const Challenge instance = Challenge::generate_instance(seed, {40, 30});
  std::vector<Solution> solutions(4);
  for (uint64_t i = 0; i < 40; i += 3) solutions[0].items.push_back(i);  // within the limit or not
  solutions[1].items = {5, 1, 5};                                        // repeated
  solutions[2].items = {2, 41};                                          // out of range
  for (uint64_t i = 0; i < 8; ++i) solutions[3].items.push_back(i);

  for (const vumo_challenges::knapsack::Track& track :
       {vumo_challenges::knapsack::Track{0, 25}, {1, 50}, {17, 0}, {23, 100}, {60, 25}}) {
    const vumo_metering_workloads::Command command{
        .workload = vumo_metering_workloads::Workload::Generate, .track = track};
    EXPECT_EQ(charge_of(plugin(kWorkloads), run(command)),
              charge_of(plugin(kWorkloadsPerBlock), run(command)))
        << "generation of " << track.num_items << " items at density " << track.density;
  }
  for (size_t i = 0; i < solutions.size(); ++i) {
    const vumo_metering_workloads::Command command{
        .workload = vumo_metering_workloads::Workload::Evaluate,
        .challenge = &instance,
        .solution = &solutions[i]};
    EXPECT_EQ(charge_of(plugin(kWorkloads), run(command)),
              charge_of(plugin(kWorkloadsPerBlock), run(command)))
        << "evaluation of solution " << i;
  }
}

ChildEnd run_with_budget(const char* target, const std::string& text, int64_t budget) {
  return run_in_child([&] {
    const vumo_host::Plugin plugin = vumo_testing::load_plugin(target, budget);
    call_with_text(plugin, text);
    std::printf("returned with %" PRId64 "\n", plugin.counters().fuel_remaining);
  });
}

// At every commit of a parse, not only at its end, the two placements hold
// the same counts: for budgets spread over what the call needs, both end the
// process at the same commit with the same signature.
TEST(LibraryExhaustion, BothPlacementsEndAtTheSameCommitForEveryBudget) {
  const std::string text = "{\"b\":[1,2.5,\"x\"],\"a\":{\"c\":null},\"a\":true}";
  const ChildEnd full = run_with_budget(kPlugin, text, kAmpleFuel);
  int64_t left = 0;
  ASSERT_EQ(std::sscanf(full.out.c_str(), "returned with %" SCNd64, &left), 1) << full.out;
  const int64_t needed = kAmpleFuel - left;
  ASSERT_GT(needed, 100);
  const int64_t stride = needed / 400 + 1;
  for (int64_t budget = 0; budget <= needed + 1; budget += stride) {
    const ChildEnd production = run_with_budget(kPlugin, text, budget);
    const ChildEnd reference = run_with_budget(kPluginPerBlock, text, budget);
    ASSERT_TRUE(production.exited) << "budget " << budget;
    EXPECT_EQ(production.status, budget >= needed ? 0 : 87) << "budget " << budget;
    EXPECT_EQ(production.status, reference.status) << "budget " << budget;
    EXPECT_EQ(production.out, reference.out) << "budget " << budget;
  }
}

}  // namespace
