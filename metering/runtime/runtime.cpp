// The metering runtime: the five exported globals, the two per-thread pending
// counters, the exhaustion path __check_fuel, and the read-only query of the
// budget that metered code may call. The commit, __commit_tls, is in commit.S.
// It is linked into every metered plug-in and is itself never instrumented
// (instrumenting it would make the commit call the commit).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "vumo/metering/contract.h"

#define VUMO_RUNTIME_EXPORT __attribute__((visibility("default"), used))
// The exported globals carry no AddressSanitizer redzones: the host reads
// them by address, and the layout below (fuel and signature on one cache
// line) must hold in sanitizer builds as well.
#define VUMO_RUNTIME_GLOBAL VUMO_RUNTIME_EXPORT __attribute__((no_sanitize("address")))
#define VUMO_RUNTIME_INTERNAL __attribute__((visibility("hidden")))

#ifndef VUMO_METERING_SEED
#error "VUMO_METERING_SEED must be set by the build"
#endif

// The per-thread counters are reached with the initial-exec model unless the
// build asks for TLS descriptors (VUMO_METERING_TLS_DESCRIPTORS): the same
// model as the pass gives the probes, so the plug-in has one kind of access.
#if VUMO_METERING_TLS_DESCRIPTORS
#define VUMO_METERING_TLS_MODEL
#else
#define VUMO_METERING_TLS_MODEL __attribute__((tls_model("initial-exec")))
#endif

namespace {
// Fixed per build, the same in every copy of it, and never zero.
constexpr uint64_t initial_signature() {
  const uint64_t mixed = vumo_metering_mix64(VUMO_METERING_SEED);
  return mixed != 0 ? mixed : 1;
}
}  // namespace

extern "C" {

// The budget and the signature change on every commit of every thread, the
// memory counters at allocation sites. A commit touches both of the first
// two, so they share a cache line; the memory counters start 128 bytes away
// (cache lines are fetched in pairs), so the two groups do not slow each
// other down. They are defined in this order in one section, which keeps
// them so.
alignas(128) VUMO_RUNTIME_GLOBAL int64_t __fuel_remaining = VUMO_METERING_INITIAL_FUEL;
VUMO_RUNTIME_GLOBAL uint64_t __runtime_signature = initial_signature();

alignas(128) VUMO_RUNTIME_GLOBAL int64_t __curr_memory_usage = 0;
VUMO_RUNTIME_GLOBAL uint64_t __total_memory_usage = 0;
VUMO_RUNTIME_GLOBAL int64_t __max_memory_usage = 0;

// The runtime reaches the exported globals through hidden aliases: a direct,
// PC-relative access instead of a load of their address from the GOT.
extern int64_t g_fuel_remaining __attribute__((alias("__fuel_remaining"), visibility("hidden")));
extern uint64_t g_runtime_signature
    __attribute__((alias("__runtime_signature"), visibility("hidden")));

// The plug-in's whole thread-local block: 16 bytes per thread. With the
// initial-exec model the loader places it in the static TLS surplus, which is
// small; nothing else of the runtime is thread-local, to keep it so.
VUMO_RUNTIME_INTERNAL VUMO_METERING_TLS_MODEL __thread int64_t __thread_local_fuel_used = 0;
VUMO_RUNTIME_INTERNAL VUMO_METERING_TLS_MODEL __thread uint64_t __thread_local_runtime_signature = 0;

VUMO_RUNTIME_INTERNAL void __check_fuel(int64_t charge);
VUMO_RUNTIME_INTERNAL int64_t __query_fuel_remaining();

// The exhaustion path is taken by one thread only. printf and exit may not
// run on two threads at once: exit flushes standard output without waiting
// for another thread's printf, which then comes out cut short, and two exits
// race over the exit handlers. The first thread to overdraw prints and ends
// the process; a thread that overdraws after it waits for the end. The same
// thread coming back (a commit from an exit handler) exits again, as before.
// The claim names the thread by the address of its pending-fuel counter,
// which no other live thread shares.
VUMO_RUNTIME_INTERNAL void* g_exhaustion_owner = nullptr;

// Charges the shared budget; an overdrawn budget ends the process with the
// signature committed so far. __commit_tls (commit.S) charges the budget
// itself and calls this with 0 once the budget is overdrawn: the exhaustion
// path, cold and out of line.
__attribute__((noinline)) void __check_fuel(int64_t charge) {
  const int64_t left = __atomic_sub_fetch(&g_fuel_remaining, charge, __ATOMIC_RELAXED);
  if (__builtin_expect(left >= 0, 1)) return;
  void* const self = &__thread_local_fuel_used;
  void* owner = nullptr;
  if (!__atomic_compare_exchange_n(&g_exhaustion_owner, &owner, self, false, __ATOMIC_RELAXED,
                                   __ATOMIC_RELAXED) &&
      owner != self) {
    for (;;) __builtin_ia32_pause();
  }
  // A relaxed load is the plain load it compiles to; being atomic, it does
  // not race with other threads' commits.
  const uint64_t signature = __atomic_load_n(&g_runtime_signature, __ATOMIC_RELAXED);
  std::printf(VUMO_METERING_EXHAUSTED_FORMAT, static_cast<unsigned long>(signature));
  std::exit(VUMO_METERING_EXHAUSTED_STATUS);
}

// The budget as the calling thread sees it: what every thread has committed,
// less what this thread has charged since its last commit (the caller's
// counts were written out before the call). Reads only; commits nothing.
int64_t __query_fuel_remaining() {
  return __atomic_load_n(&g_fuel_remaining, __ATOMIC_RELAXED) - __thread_local_fuel_used;
}

}  // extern "C"
