/* The contract between the metering pass and the metering runtime. The names,
 * types and roles of every symbol the inserted probes touch are lines of the
 * boundary list (vumo/boundary.def), which the pass, the runtime, the checker
 * and the host all read; this header adds what only pass and runtime share. */
#ifndef VUMO_METERING_CONTRACT_H
#define VUMO_METERING_CONTRACT_H

#include "vumo/plugin.h"

/* __fuel_remaining at load, before a host sets the budget. */
#define VUMO_METERING_INITIAL_FUEL 10000

/* The region of the shared counters (the list's __vumo_counters, a hidden
 * object of the runtime): VUMO_METERING_COUNTERS_SIZE bytes, aligned to 128.
 * __fuel_remaining and __runtime_signature lie at the fuel offset (one cache
 * line), the three memory counters at the memory offset (another pair of
 * lines). Nothing else lives in the region, and the bytes before the fuel
 * hold nothing, so a write of up to VUMO_METERING_COUNTERS_FUEL_OFFSET bytes
 * that reaches a counter starts inside the region. */
#define VUMO_METERING_COUNTERS_SIZE 256
#define VUMO_METERING_COUNTERS_FUEL_OFFSET 64
#define VUMO_METERING_COUNTERS_MEMORY_OFFSET 192
/* Where each shared counter of the list lies in the region, by its id: plain
 * numbers, as the runtime's assembler and the checker both need them. */
#define VUMO_METERING_COUNTER_OFFSET_fuel_remaining VUMO_METERING_COUNTERS_FUEL_OFFSET
#define VUMO_METERING_COUNTER_OFFSET_runtime_signature 72
#define VUMO_METERING_COUNTER_OFFSET_curr_memory_usage VUMO_METERING_COUNTERS_MEMORY_OFFSET
#define VUMO_METERING_COUNTER_OFFSET_total_memory_usage 200
#define VUMO_METERING_COUNTER_OFFSET_max_memory_usage 208
/* The host callbacks entry_point was handed (__vumo_record_host_callback):
 * up to VUMO_METERING_HOST_CALLBACKS function addresses from this offset on,
 * inside the region, so that the store guard keeps metered writes off them. */
#define VUMO_METERING_HOST_CALLBACKS_OFFSET 128
#define VUMO_METERING_HOST_CALLBACKS 8

/* The thread's pending counts, __thread_local_fuel_used and then
 * __thread_local_runtime_signature, and after them the runtime's other
 * per-thread fields (the list's thread fields: the unsafe stack pointer at
 * its offset), are one protected block of this many bytes in the plug-in's
 * thread-local storage, the fuel first; the store guard checks writes
 * against the whole block. */
#define VUMO_METERING_PENDING_SIZE 24
#define VUMO_METERING_UNSAFE_STACK_POINTER_OFFSET 16
/* Each thread's unsafe stack: mapped by __vumo_enter_thread the first time
 * the thread enters the plug-in, never unmapped. It lies in a reservation
 * of its own, aligned to the reservation's size: its usable bytes start at
 * the low offset into it, and the reservation's bytes below them are
 * inaccessible. The pass's frame checks take the stack's low end from the
 * unsafe stack pointer's own offset in its reservation. */
#define VUMO_METERING_UNSAFE_STACK_SIZE (8u << 20)
#define VUMO_METERING_UNSAFE_STACK_RESERVATION (32u << 20)
#define VUMO_METERING_UNSAFE_STACK_LOW_OFFSET (16u << 20)

/* What the list's __vumo_stop_counter_store does when a metered write would
 * reach the counters: it writes a line starting with the prefix to standard
 * error and exits with the status. */
#define VUMO_METERING_STOPPED_PREFIX "\nvumo: a metered write to "
/* The same for a call of a host function entry_point was not handed
 * (__vumo_save_solution), with a status of its own. */
#define VUMO_METERING_CALL_STOPPED_PREFIX "\nvumo: a metered call of "
#define VUMO_METERING_CALL_STOPPED_STATUS 89
#define VUMO_METERING_STOPPED_STATUS 88

/* The thread's machine-stack window: the runtime keeps it in a read-only
 * page of its own per thread, which the GS base points at (user space has
 * no other use for it): the lowest byte a write of up to
 * VUMO_METERING_STACK_WINDOW_LEAD bytes reaching the stack may start at,
 * and the span from it to the stack's end, then a word that marks the page
 * as this record. The store guard compares every checked write with them:
 * a hit stops the process like a counter write. */
#define VUMO_METERING_STACK_WINDOW_LOW_OFFSET 0
#define VUMO_METERING_STACK_WINDOW_SPAN_OFFSET 8
#define VUMO_METERING_STACK_WINDOW_MARK_OFFSET 16
#define VUMO_METERING_STACK_WINDOW_MARK 0x766d6d2d7374616bull
#define VUMO_METERING_STACK_WINDOW_LEAD 64

/* Reading and setting the GS base needs FSGSBASE, which the CPU and the
 * kernel must allow in user space (bit 1 of AT_HWCAP2). Without it the
 * runtime refuses every call: it writes the line and exits with the
 * status. */
#define VUMO_METERING_HWCAP2_FSGSBASE (1u << 1)
#define VUMO_METERING_NO_FSGSBASE_TEXT                                                 \
  "this machine does not let user code read and set the segment base registers "       \
  "(FSGSBASE, bit 1 of AT_HWCAP2, needs a CPU that has it and Linux 5.9 or later): a " \
  "metered plug-in's store guard finds the thread's machine-stack window through the GS base"
#define VUMO_METERING_UNSUPPORTED_STATUS 90

/* The line the runtime writes when the budget runs out, before it ends the
 * process with VUMO_EXHAUSTED_EXIT_STATUS: VUMO_EXHAUSTED_LINE_PREFIX, the
 * signature in decimal, a newline. */

/* Where the pending signature lies in that block: right after the pending
 * fuel, so that code holding the fuel's place reaches the signature at this
 * displacement from it (the write-outs, the commit). */
#define VUMO_METERING_PENDING_SIGNATURE_OFFSET 8

#ifdef __cplusplus
namespace vumo::metering {

/* The name of each symbol of the boundary list, by its id:
 * names::commit is "__commit_tls", names::fuel_remaining "__fuel_remaining". */
namespace names {
#define VUMO_BOUNDARY_EXPORT(name, result, parameters) inline constexpr char name[] = #name;
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) inline constexpr char id[] = #name;
#define VUMO_BOUNDARY_THREAD_COUNTER(name, type, id) inline constexpr char id[] = #name;
#define VUMO_BOUNDARY_THREAD_FIELD(name, type, id) inline constexpr char id[] = #name;
#define VUMO_BOUNDARY_RUNTIME_OBJECT(name, id) inline constexpr char id[] = #name;
#define VUMO_BOUNDARY_RUNTIME_ROUTINE(name, result, parameters, id, callers) \
  inline constexpr char id[] = #name;
#define VUMO_BOUNDARY_ALLOCATION(name, result, parameters, id) inline constexpr char id[] = #name;
#define VUMO_BOUNDARY_ALLOCATION_FAILURE(name, parameters, id) inline constexpr char id[] = #name;
#include "vumo/boundary.def"
}  // namespace names

/* Who changes a shared counter inside the plug-in. */
enum class CounterWriter { runtime, probes };
/* Who may call a runtime routine. */
enum class RoutineCallers { probes, runtime, metered, entry, loader, unwinder };

struct SharedCounterEntry {
  const char* name;
  CounterWriter writer;
};
struct RuntimeRoutineEntry {
  const char* name;
  RoutineCallers callers;
};

/* The list's symbols by kind, in its order. */
inline constexpr const char* kExportedFunctions[] = {
#define VUMO_BOUNDARY_EXPORT(name, result, parameters) #name,
#include "vumo/boundary.def"
};
inline constexpr SharedCounterEntry kSharedCounters[] = {
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) {#name, CounterWriter::writer},
#include "vumo/boundary.def"
};
inline constexpr const char* kThreadCounters[] = {
#define VUMO_BOUNDARY_THREAD_COUNTER(name, type, id) #name,
#include "vumo/boundary.def"
};
/* The runtime's other per-thread fields of the protected block. */
inline constexpr const char* kThreadFields[] = {
#define VUMO_BOUNDARY_THREAD_FIELD(name, type, id) #name,
#include "vumo/boundary.def"
};
inline constexpr RuntimeRoutineEntry kRuntimeRoutines[] = {
#define VUMO_BOUNDARY_RUNTIME_ROUTINE(name, result, parameters, id, callers) \
  {#name, RoutineCallers::callers},
#include "vumo/boundary.def"
};
/* The allocation entry points with accounting before their calls. */
inline constexpr const char* kAllocationEntryPoints[] = {
#define VUMO_BOUNDARY_ALLOCATION(name, result, parameters, id) #name,
#include "vumo/boundary.def"
};
/* Every import the list names: the entry points and the failure handler. */
inline constexpr const char* kAllocationImports[] = {
#define VUMO_BOUNDARY_ALLOCATION(name, result, parameters, id) #name,
#define VUMO_BOUNDARY_ALLOCATION_FAILURE(name, parameters, id) #name,
#include "vumo/boundary.def"
};

}  // namespace vumo::metering

/* The published 64-bit mixer (SplitMix64's finaliser) from which block
 * constants and the initial signature are derived. */
constexpr unsigned long long vumo_metering_mix64(unsigned long long z) {
  z += 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

/* FNV-1a, 64-bit: the published hash of a function's name (block constants)
 * or of a function type's text (call type ids). */
constexpr unsigned long long vumo_metering_name_hash(const char* text, unsigned long long length) {
  unsigned long long hash = 0xcbf29ce484222325ULL;
  for (unsigned long long i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(text[i]);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

/* The type id the pass places in front of every function a pointer can
 * reach, and checks before every call through a computed address: the mixed
 * hash of the IR function type's text, as LLVM prints it ("void (ptr)"). */
constexpr unsigned vumo_metering_call_type_id(const char* type_text, unsigned long long length) {
  return static_cast<unsigned>(vumo_metering_mix64(vumo_metering_name_hash(type_text, length)));
}
#endif

#endif
