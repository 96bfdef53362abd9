// The record the workloads plug-in receives in place of a challenge: which
// workload entry_point runs, and on what. The metering benchmark times these
// workloads; the end-to-end metering tests check their counts.
#pragma once

#include <cstdint>

#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_metering_workloads {

enum class Workload : uint64_t {
  TightLoop,      // a call-free arithmetic loop of `count` iterations
  CallHeavy,      // `count` rounds of calls through a chain of small functions
  Generate,       // generate_instance with `track`
  Evaluate,       // evaluate_total_value of `solution` on `challenge`
  IndirectCalls,  // `count` rounds of calls through a table of function pointers
};

struct Command {
  Workload workload = Workload::TightLoop;
  uint64_t count = 0;
  vumo_challenges::knapsack::Track track{};
  const vumo_challenges::knapsack::Challenge* challenge = nullptr;
  const vumo_challenges::knapsack::Solution* solution = nullptr;
  uint64_t result = 0;  // written by the workload, so nothing is optimised away
};

}  // namespace vumo_metering_workloads
