// A plug-in for the metering tests. Its entry_point runs the workload named by
// the Command passed in place of a challenge, so that tests can drive exact
// paths through metered code and read the counters through the host. It is
// built with the production placement of the probes and with the reference
// placement, and the tests check that both give the same counts.
#include <unistd.h>

#include <cstdint>

#include "probe_command.h"
#include "vumo/fuel.h"
#include "vumo/plugin.h"

namespace vumo_metering_probe {
namespace {

struct ProbeFailure {
  uint64_t depth;
};

__attribute__((noinline)) uint64_t call_free_loop(uint64_t n) {
  uint64_t x = 0x9e3779b97f4a7c15ULL;
#pragma clang loop unroll(disable) vectorize(disable)
  for (uint64_t i = 0; i < n; ++i) x = x * 6364136223846793005ULL + i;
  return x;
}

__attribute__((noinline)) uint64_t step(uint64_t x) { return x * 31 + 7; }

__attribute__((noinline)) uint64_t calling_loop(uint64_t n) {
  uint64_t x = 1;
#pragma clang loop unroll(disable) vectorize(disable)
  for (uint64_t i = 0; i < n; ++i) x = step(x ^ i);
  return x;
}

__attribute__((noinline)) void level3(uint64_t x) {
  if (x != 12345) throw ProbeFailure{3};
}
__attribute__((noinline)) uint64_t level2(uint64_t x) {
  level3(x + 1);
  return x * 2;
}
__attribute__((noinline)) uint64_t level1(uint64_t x) { return level2(x * 3) + 1; }

// Loops without calls, then says so before returning: the budget is tested
// only at this function's commit, after the words are out.
__attribute__((noinline)) uint64_t spin_then_say(uint64_t n) {
  uint64_t x = 0x9e3779b97f4a7c15ULL;
#pragma clang loop unroll(disable) vectorize(disable)
  for (uint64_t i = 0; i < n; ++i) x = x * 6364136223846793005ULL + i;
  static const char kDone[] = "spin done\n";
  if (::write(STDERR_FILENO, kDone, sizeof(kDone) - 1) < 0) x = 0;
  return x;
}

struct Shape {
  virtual uint64_t measure(uint64_t x) const = 0;
};
struct Square final : Shape {
  uint64_t measure(uint64_t x) const override { return x * x; }
};
struct Line final : Shape {
  uint64_t measure(uint64_t x) const override { return x + 3; }
};

__attribute__((noinline)) uint64_t recurse(uint64_t n) {
  if (n < 2) return n;
  return recurse(n - 1) + recurse(n - 2);
}

__attribute__((noinline)) uint64_t classify(uint64_t x) {
  switch (x % 7) {
    case 0:
      return x / 3;
    case 1:
      return x * 5;
    case 2:
      return x ^ 0x55;
    case 3:
      return step(x);
    case 4:
      return x + recurse(x % 5);
    default:
      return 1;
  }
}

__attribute__((noinline)) uint64_t guarded(uint64_t x) {
  try {
    level1(x);
    return 0;
  } catch (const ProbeFailure& failure) {
    return failure.depth + x;
  }
}

__attribute__((noinline)) uint64_t mixed(uint64_t n) {
  static const Square square;
  static const Line line;
  const Shape* shapes[2] = {&square, &line};
  uint64_t total = 0;
  for (uint64_t i = 0; i < n; ++i) {
    total += classify(i + total % 11);
    total += shapes[i & 1]->measure(i);
    if (i % 4 == 1) total += guarded(i);
  }
  return total;
}

// The loop's charges are still pending in this function at the second
// question, so only a query that counts them answers less than the first time.
__attribute__((noinline)) uint64_t query_around_loop(uint64_t n, int64_t* answers) {
  answers[0] = vumo::fuel_remaining();
  uint64_t x = 0x9e3779b97f4a7c15ULL;
#pragma clang loop unroll(disable) vectorize(disable)
  for (uint64_t i = 0; i < n; ++i) x = x * 6364136223846793005ULL + i;
  answers[1] = vumo::fuel_remaining();
  return x;
}

// The second loop runs until a congruential sequence reaches the value the
// first computed, that is `n` times; its one affine counter steps by 2^62
// and so is back at its start every fourth iteration. The iterations cannot
// be read off that counter at the exit: the loop must be charged as it runs.
__attribute__((noinline)) uint64_t wrapping_counter_loop(uint64_t n) {
  constexpr uint64_t kMultiplier = 6364136223846793005ULL;
  constexpr uint64_t kIncrement = 1442695040888963407ULL;
  uint64_t target = 1;
#pragma clang loop unroll(disable) vectorize(disable)
  for (uint64_t i = 0; i < n; ++i) target = target * kMultiplier + kIncrement;
  uint64_t x = 1;
  uint64_t phase = 0;
#pragma clang loop unroll(disable) vectorize(disable)
  while (x != target) {
    x = x * kMultiplier + kIncrement;
    phase += uint64_t{1} << 62;
  }
  return x ^ phase;
}

// Keeps the workloads' results from being optimised away. Every calling
// thread writes it, hence the relaxed atomic stores (plain stores on x86-64).
volatile uint64_t g_sink;

uint64_t run(const Command& command) {
  switch (command.workload) {
    case Workload::Nothing:
      return 0;
    case Workload::CallFreeLoop:
      return call_free_loop(command.count);
    case Workload::CallingLoop:
      return calling_loop(command.count);
    case Workload::RaiseThreeDeep:
      return level1(command.count);
    case Workload::SpinThenSay:
      return spin_then_say(command.count);
    case Workload::AllocateTwiceRelease: {
      void* a = vumo_alloc(command.size_a, 8);
      void* b = vumo_alloc(command.size_b, 8);
      vumo_dealloc(a, command.size_a, 8);
      vumo_dealloc(b, command.size_b, 8);
      return 0;
    }
    case Workload::AllocateRelease: {
      void* a = vumo_alloc(command.size_a, 8);
      vumo_dealloc(a, command.size_a, 8);
      return 0;
    }
    case Workload::Reallocate: {
      void* a = vumo_alloc(command.size_a, 8);
      void* b = vumo_realloc(a, command.size_a, 8, command.size_b);
      vumo_dealloc(b, command.size_b, 8);
      return 0;
    }
    case Workload::AllocateKeep:
      return reinterpret_cast<uint64_t>(vumo_alloc(command.size_a, 8));
    case Workload::ReleaseForeign:
      vumo_dealloc(command.block, command.size_a, 8);
      return 0;
    case Workload::Mixed:
      return mixed(command.count);
    case Workload::QueryAroundLoop:
      return query_around_loop(command.count, command.answers);
    case Workload::WrappingCounterLoop:
      return wrapping_counter_loop(command.count);
  }
  return 0;
}

}  // namespace
}  // namespace vumo_metering_probe

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge* challenge, void*, const void*, vumo_hyperparameters_text*) {
  using namespace vumo_metering_probe;
  try {
    __atomic_store_n(&g_sink, run(vumo::challenge_record<Command>(challenge)), __ATOMIC_RELAXED);
  } catch (const ProbeFailure&) {
    __atomic_store_n(&g_sink, 0, __ATOMIC_RELAXED);
  }
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) void help() {}
