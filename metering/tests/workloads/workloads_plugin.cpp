// The workloads of the metering benchmark and the library agreement test,
// built into one plug-in from these same sources with the metering pass,
// without it, and with the reference placement of the probes.
#include <cstdint>

#include "vumo/plugin.h"
#include "workload_command.h"

namespace vumo_metering_workloads {
namespace {

using vumo_challenges::knapsack::Challenge;

__attribute__((noinline)) uint64_t tight_loop(uint64_t n) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (uint64_t i = 0; i < n; ++i) {
    h ^= i;
    h *= 0x100000001b3ULL;
    h = (h << 7) | (h >> 57);
  }
  return h;
}

// Small functions that cannot be inlined: the cost of metering every call and
// every return.
__attribute__((noinline)) uint64_t leaf_a(uint64_t x) { return x * 3 + 1; }
__attribute__((noinline)) uint64_t leaf_b(uint64_t x) { return (x >> 1) ^ 0x5bd1e995; }
__attribute__((noinline)) uint64_t inner(uint64_t x) { return x & 1 ? leaf_a(x) : leaf_b(x); }
__attribute__((noinline)) uint64_t outer(uint64_t x) { return inner(x) + inner(x + 1); }

__attribute__((noinline)) uint64_t call_heavy(uint64_t rounds) {
  uint64_t x = 7;
  for (uint64_t i = 0; i < rounds; ++i) x = outer(x + i);
  return x;
}

// The same small functions called through pointers read from a table each
// time (volatile, so that no call becomes direct): the cost of the checks
// before every call through a computed address.
using Step = uint64_t (*)(uint64_t);
Step volatile steps[] = {&leaf_a, &leaf_b, &inner, &leaf_b, &leaf_a};

__attribute__((noinline)) uint64_t indirect_calls(uint64_t rounds) {
  uint64_t x = 7;
  for (uint64_t i = 0; i < rounds; ++i)
    for (Step volatile& step : steps) x = step(x + i);
  return x;
}

uint64_t run(const Command& command) {
  switch (command.workload) {
    case Workload::TightLoop:
      return tight_loop(command.count);
    case Workload::CallHeavy:
      return call_heavy(command.count);
    case Workload::IndirectCalls:
      return indirect_calls(command.count);
    case Workload::Generate: {
      const vumo_challenges::knapsack::Seed seed{};
      const Challenge challenge = Challenge::generate_instance(seed, command.track);
      return challenge.max_weight;
    }
    case Workload::Evaluate: {
      vumo::Result<uint32_t> total = command.challenge->evaluate_total_value(*command.solution);
      return total.ok() ? total.value() : 0;
    }
  }
  return 0;
}

}  // namespace
}  // namespace vumo_metering_workloads

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge* challenge, void*, const void*, vumo_hyperparameters_text*) {
  auto* command =
      reinterpret_cast<vumo_metering_workloads::Command*>(const_cast<vumo_challenge*>(challenge));
  command->result = vumo_metering_workloads::run(*command);
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) void help() {}
