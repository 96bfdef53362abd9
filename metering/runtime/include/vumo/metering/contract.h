/* The contract between the metering pass and the metering runtime: the names
 * and types of every symbol the inserted probes touch. The pass and the
 * runtime both include this header, so the two sides cannot drift apart. */
#ifndef VUMO_METERING_CONTRACT_H
#define VUMO_METERING_CONTRACT_H

/* Flushes the calling thread's pending counts into the shared globals:
 * void __commit_tls(void). Called before every return of a metered function,
 * with the preserve_all convention: it keeps every register but r11. */
#define VUMO_METERING_COMMIT "__commit_tls"
/* Charges the shared budget and ends the process when it is overdrawn:
 * void __check_fuel(int64_t charge). Called only by __commit_tls, which
 * charges the budget itself and calls it with 0 once that overdraws it. */
#define VUMO_METERING_CHECK_FUEL "__check_fuel"

/* What is left of the budget for the calling thread: __fuel_remaining minus
 * the thread's pending fuel, int64_t __query_fuel_remaining(void). Metered code
 * calls it (through vumo::fuel_remaining()) as an ordinary call: pending counts
 * are written out before it, so the answer is exact. Never instrumented. */
#define VUMO_METERING_QUERY_FUEL "__query_fuel_remaining"

/* Per-thread pending counts, hidden thread-locals, not exported. Initial-exec
 * model (static TLS) unless the build selects TLS descriptors. */
#define VUMO_METERING_TLS_FUEL "__thread_local_fuel_used"           /* int64_t  */
#define VUMO_METERING_TLS_SIGNATURE "__thread_local_runtime_signature" /* uint64_t */

/* Exported globals, all 64-bit. */
#define VUMO_METERING_FUEL_REMAINING "__fuel_remaining"       /* int64_t, 10000 at load */
#define VUMO_METERING_RUNTIME_SIGNATURE "__runtime_signature" /* uint64_t, build seed    */
#define VUMO_METERING_CURR_MEMORY "__curr_memory_usage"       /* int64_t  */
#define VUMO_METERING_TOTAL_MEMORY "__total_memory_usage"     /* uint64_t */
#define VUMO_METERING_MAX_MEMORY "__max_memory_usage"         /* int64_t  */

/* Allocation entry points whose call sites get memory accounting. Arguments:
 * alloc and alloc_zeroed (size, align); realloc (ptr, old_size, align,
 * new_size); dealloc (ptr, size, align). */
#define VUMO_METERING_ALLOC "vumo_alloc"
#define VUMO_METERING_ALLOC_ZEROED "vumo_alloc_zeroed"
#define VUMO_METERING_REALLOC "vumo_realloc"
#define VUMO_METERING_DEALLOC "vumo_dealloc"

#define VUMO_METERING_INITIAL_FUEL 10000

/* The region of the shared counters, a hidden object of the runtime:
 * VUMO_METERING_COUNTERS_SIZE bytes, aligned to 128. __fuel_remaining and
 * __runtime_signature lie at the fuel offset (one cache line), the three
 * memory counters at the memory offset (another pair of lines). Nothing else
 * lives in the region, and the bytes before the fuel hold nothing, so a write
 * of up to VUMO_METERING_COUNTERS_FUEL_OFFSET bytes that reaches a counter
 * starts inside the region. */
#define VUMO_METERING_COUNTERS "__vumo_counters"
#define VUMO_METERING_COUNTERS_SIZE 256
#define VUMO_METERING_COUNTERS_FUEL_OFFSET 64
#define VUMO_METERING_COUNTERS_MEMORY_OFFSET 192

/* Ends the process when a metered write would reach the counters:
 * [[noreturn]] void __vumo_stop_counter_store(const void* address). Called
 * by the store guard the pass inserts; never instrumented. It writes a line
 * starting with the prefix to standard error and exits with the status. */
#define VUMO_METERING_STOP_COUNTER_STORE "__vumo_stop_counter_store"
#define VUMO_METERING_STOPPED_PREFIX "\nvumo: a metered write to "
#define VUMO_METERING_STOPPED_STATUS 88

/* The printed line when the budget runs out, and the exit status after it. */
#define VUMO_METERING_EXHAUSTED_FORMAT "\nRuntime signature: %lu\n"
#define VUMO_METERING_EXHAUSTED_STATUS 87

/* The published 64-bit mixer (SplitMix64's finaliser) from which block
 * constants and the initial signature are derived. */
#ifdef __cplusplus
constexpr unsigned long long vumo_metering_mix64(unsigned long long z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
#endif

#endif
