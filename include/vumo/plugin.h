/* The boundary between a host process and a vumo solver plug-in.
 *
 * The host defines the allocation entry points and exports them from its
 * executable; the plug-in imports them and never allocates any other way.
 * The plug-in exports entry_point, help and the metering globals. Every
 * symbol of the boundary is one line of vumo/boundary.def.
 * Both sides are built from the same headers, so the Challenge record that
 * entry_point receives has one layout on both sides. */
#ifndef VUMO_PLUGIN_H
#define VUMO_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error value ----------------------------------------------------------- */

struct vumo_error;

/* Every error value starts with a pointer to its own operations, so a host can
 * read and release it without importing anything from the plug-in. */
struct vumo_error_operations {
  /* Frees the error value and everything it owns. */
  void (*release)(struct vumo_error* error);
  /* The message bytes (UTF-8, not NUL-terminated); its length in *length. */
  const char* (*message)(const struct vumo_error* error, uint64_t* length);
};

struct vumo_error {
  const struct vumo_error_operations* operations;
};

/* ---- Hyperparameter text record ------------------------------------------ */

/* Capacity value that marks absent hyperparameters. */
#define VUMO_TEXT_ABSENT ((uint64_t)1 << 63)

/* Three words. When present, `data` was obtained from vumo_alloc(capacity, 1)
 * and its ownership passes to entry_point; a capacity of 0 means no buffer. */
struct vumo_hyperparameters_text {
  uint64_t capacity;
  uint64_t data;
  uint64_t length;
};

/* ---- Knapsack host callback ------------------------------------------------ */

/* The knapsack host callback's operations table: what callback_operations
 * points to. `size` is sizeof the table as the host built it; an operation lies
 * in the table only when its offset + 8 <= size, so the table can grow at its
 * end and an older host's shorter table stays valid. A host may also pass no
 * table at all (null operations); every operation is then absent. */
struct vumo_knapsack_callback_operations {
  uint64_t size;
  /* Saves a solution: `count` item indices at `items` (may be 0 / null when
   * count is 0). The host copies them (and owns its copy) before returning. */
  void (*save_solution)(void* context, const uint64_t* items, uint64_t count);
};

typedef void (*vumo_knapsack_save_solution_function)(void* context, const uint64_t* items,
                                                     uint64_t count);

/* The table's save_solution, or null when there is no table or the host's
 * table is too short to hold the operation. */
static inline vumo_knapsack_save_solution_function vumo_knapsack_save_operation(
    const struct vumo_knapsack_callback_operations* table) {
  if (table == NULL ||
      table->size < offsetof(struct vumo_knapsack_callback_operations, save_solution) +
                        sizeof(table->save_solution))
    return NULL;
  return table->save_solution;
}

/* ---- Exports and imports of the plug-in ------------------------------------ */

/* The challenge record of the plug-in's challenge kind (for knapsack,
 * vumo_challenges::knapsack::Challenge), borrowed for the call; C++ code
 * converts with vumo::challenge_handle and vumo::challenge_record below. */
struct vumo_challenge;

#ifdef __cplusplus
#define VUMO_NORETURN [[noreturn]]
#else
#define VUMO_NORETURN _Noreturn
#endif

/* The plug-in's exports (entry_point, help) with their pointer types
 * (vumo_entry_point_fn, vumo_help_fn), and the allocation entry points the
 * host defines: one line each in the boundary list, with what each does. */
#define VUMO_BOUNDARY_EXPORT(name, result, parameters) \
  result name parameters;                              \
  typedef result(*vumo_##name##_fn) parameters;
#define VUMO_BOUNDARY_ALLOCATION(name, result, parameters, id) result name parameters;
#define VUMO_BOUNDARY_ALLOCATION_FAILURE(name, parameters, id) VUMO_NORETURN void name parameters;
#include "vumo/boundary.def"

/* Exit status of a process whose fuel budget ran out, and the start of the
 * line the plug-in prints before it: the line is this prefix, the runtime
 * signature in decimal and a newline. */
#define VUMO_EXHAUSTED_EXIT_STATUS 87
#define VUMO_EXHAUSTED_LINE_PREFIX "\nRuntime signature: "

/* Exit status of a process whose host allocator was handed back a block it
 * did not hand out, or with another size or alignment than the live block's
 * (a release or resize of a forged pointer, a double release), and the start
 * of the line it writes before: this prefix, the pointer as 0x and 16 hex
 * digits, then what was wrong. */
#define VUMO_HOST_ALLOCATOR_STOPPED_STATUS 91
#define VUMO_HOST_ALLOCATOR_STOPPED_PREFIX "\nvumo host: a block handed back at "

#ifdef __cplusplus
}

namespace vumo {

/* The handle entry_point receives for a challenge record, and the record
 * behind such a handle. The record itself crosses the boundary (host and
 * plug-in are built from the same headers), so the handle is its address;
 * the record must be a class, which keeps the address of a pointer variable
 * from passing for a challenge. */
template <class Record>
const vumo_challenge* challenge_handle(const Record& record) noexcept {
  static_assert(__is_class(Record), "a challenge handle is the address of a challenge record");
  return reinterpret_cast<const vumo_challenge*>(__builtin_addressof(record));
}

template <class Record>
const Record& challenge_record(const vumo_challenge* handle) noexcept {
  static_assert(__is_class(Record), "a challenge handle is the address of a challenge record");
  return *reinterpret_cast<const Record*>(handle);
}

}  // namespace vumo
#endif

#endif
