/* The boundary between a host process and a vumo solver plug-in.
 *
 * The host defines the allocation entry points and exports them from its
 * executable; the plug-in imports them and never allocates any other way.
 * The plug-in exports entry_point, help and the five metering globals.
 * Both sides are built from the same headers, so the Challenge record that
 * entry_point receives has one layout on both sides. */
#ifndef VUMO_PLUGIN_H
#define VUMO_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Allocation entry points, defined by the host process ---------------- */

/* A new block of `size` bytes aligned to `align`, or 0 when refused. */
void* vumo_alloc(uint64_t size, uint64_t align);
/* As vumo_alloc, the block filled with zero bytes. */
void* vumo_alloc_zeroed(uint64_t size, uint64_t align);
/* The block resized to `new_size`, its contents kept up to the smaller size;
 * 0 when refused, in which case `ptr` stays valid. */
void* vumo_realloc(void* ptr, uint64_t old_size, uint64_t align, uint64_t new_size);
/* Gives back a block obtained with the same size and alignment. */
void vumo_dealloc(void* ptr, uint64_t size, uint64_t align);
/* Called when an allocation is refused; does not return. */
#ifdef __cplusplus
[[noreturn]]
#else
_Noreturn
#endif
void vumo_alloc_error(uint64_t size, uint64_t align);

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

/* ---- Plug-in exports ------------------------------------------------------- */

/* The challenge record of the plug-in's challenge kind (for knapsack,
 * vumo_challenges::knapsack::Challenge), borrowed for the call. */
struct vumo_challenge;

/* Runs the plug-in's algorithm. Returns 0 on success or an error value that the
 * caller owns. */
struct vumo_error* entry_point(const struct vumo_challenge* challenge, void* callback_context,
                               const void* callback_operations,
                               struct vumo_hyperparameters_text* hyperparameters);
typedef struct vumo_error* (*vumo_entry_point_fn)(const struct vumo_challenge*, void*,
                                                  const void*,
                                                  struct vumo_hyperparameters_text*);

/* Writes the algorithm's help text to standard output. */
void help(void);
typedef void (*vumo_help_fn)(void);

/* Names of the exported metering globals. */
#define VUMO_FUEL_REMAINING "__fuel_remaining"
#define VUMO_RUNTIME_SIGNATURE "__runtime_signature"
#define VUMO_CURR_MEMORY_USAGE "__curr_memory_usage"
#define VUMO_TOTAL_MEMORY_USAGE "__total_memory_usage"
#define VUMO_MAX_MEMORY_USAGE "__max_memory_usage"

/* Exit status of a process whose fuel budget ran out. */
#define VUMO_EXHAUSTED_EXIT_STATUS 87

#ifdef __cplusplus
}
#endif

#endif
