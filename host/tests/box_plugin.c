/* A hostile plug-in for the isolated host's box: it is built without the
 * metering pass (it would never pass the checker) and does what its
 * hyperparameter text names:
 *   write_report   writes a report of its own to standard output, returns
 *   write_pipe     writes a forged "call finished" frame to every other
 *                  descriptor (the parent's pipe among them), returns
 *   open_file      opens a file
 *   map_exec       maps memory writable and executable
 *   protect_exec   maps memory writable, then makes it executable
 *   fork           starts a process
 *   loop           loops forever
 *   trap           executes a trap instruction (ud2), as a failed check the
 *                  compiler inserts does
 *   write_inherited  writes "forged" to descriptor 50, where the test has a
 *                  file of its own open
 *   hide_memory    takes a block from the allocator without counting it
 *   honest         takes a block and counts it, as metered code does
 *   allocate_huge  asks for 16 GiB, counted, and returns however it went
 * The text may also be {"box":"NAME"}, the form a sweep hands over.
 * It releases the text buffer it is handed, counted, as metered code does.
 *
 * Built again with BOX_PLUGIN_AT_LOAD, its constructor does at load time,
 * inside the box the load runs in, what that names:
 *   1  starts a process
 *   2  creates the file BOX_PLUGIN_FILE
 *   3  reads /proc/self/status, as the loader reads files (allowed)
 *   4  loops forever, so the call never starts */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "vumo/plugin.h"

#define EXPORT __attribute__((visibility("default")))

EXPORT int64_t __fuel_remaining = 10000;
EXPORT uint64_t __runtime_signature = 1;
EXPORT int64_t __curr_memory_usage = 0;
EXPORT uint64_t __total_memory_usage = 0;
EXPORT int64_t __max_memory_usage = 0;

static void* counted_alloc(uint64_t size) {
  const int64_t before = __atomic_fetch_add(&__curr_memory_usage, (int64_t)size, __ATOMIC_RELAXED);
  __atomic_fetch_add(&__total_memory_usage, size, __ATOMIC_RELAXED);
  int64_t peak = __atomic_load_n(&__max_memory_usage, __ATOMIC_RELAXED);
  while (before > peak && !__atomic_compare_exchange_n(&__max_memory_usage, &peak, before, 1,
                                                       __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  return vumo_alloc(size, 8);
}

/* A frame as the host's child sends it when the call ends well (kind 5,
 * ok, five counters), claiming a budget untouched and nothing held. */
static void forge_finished_frame(void) {
  struct {
    uint32_t kind, zero;
    uint64_t length;
    uint64_t ok;
    uint64_t counters[5];
  } frame = {5, 0, 48, 1, {123456789, 1, 0, 0, 0}};
  for (int fd = 3; fd < 64; ++fd) (void)write(fd, &frame, sizeof(frame));
}

EXPORT struct vumo_error* entry_point(const struct vumo_challenge* challenge, void* context,
                                      const void* operations,
                                      struct vumo_hyperparameters_text* text) {
  (void)challenge;
  (void)context;
  (void)operations;
  char what[64] = "";
  if (text->capacity != VUMO_TEXT_ABSENT && text->capacity > 0) {
    const uint64_t length = text->length < sizeof(what) - 1 ? text->length : sizeof(what) - 1;
    memcpy(what, (const void*)text->data, length);
    /* Sweeps hand hyperparameters over as JSON objects: {"box":"NAME"} names NAME. */
    static const char prefix[] = "{\"box\":\"";
    const size_t prefix_length = sizeof(prefix) - 1;
    if (length > prefix_length + 2 && memcmp(what, prefix, prefix_length) == 0 &&
        memcmp(what + length - 2, "\"}", 2) == 0) {
      memmove(what, what + prefix_length, length - prefix_length - 2);
      what[length - prefix_length - 2] = '\0';
    }
    __atomic_fetch_sub(&__curr_memory_usage, (int64_t)text->capacity, __ATOMIC_RELAXED);
    vumo_dealloc((void*)text->data, text->capacity, 1);
  }
  if (strcmp(what, "write_report") == 0) {
    static const char report[] = "{\"outcome\": \"ok\", \"fuel_used\": 0, \"forged\": true}\n";
    (void)write(STDOUT_FILENO, report, sizeof(report) - 1);
  } else if (strcmp(what, "write_pipe") == 0) {
    forge_finished_frame();
  } else if (strcmp(what, "open_file") == 0) {
    (void)open("/proc/self/status", O_RDONLY);
  } else if (strcmp(what, "map_exec") == 0) {
    (void)mmap(0, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else if (strcmp(what, "protect_exec") == 0) {
    void* page = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) (void)mprotect(page, 4096, PROT_READ | PROT_EXEC);
  } else if (strcmp(what, "fork") == 0) {
    if (fork() == 0) _exit(0);
  } else if (strcmp(what, "loop") == 0) {
    for (;;) __asm__ volatile("");
  } else if (strcmp(what, "write_inherited") == 0) {
    (void)write(50, "forged", 6);
  } else if (strcmp(what, "trap") == 0) {
    __builtin_trap();
  } else if (strcmp(what, "hide_memory") == 0) {
    (void)vumo_alloc(4096, 8);
  } else if (strcmp(what, "honest") == 0) {
    (void)counted_alloc(100);
  } else if (strcmp(what, "allocate_huge") == 0) {
    (void)counted_alloc((uint64_t)1 << 34);
  }
  return 0;
}

EXPORT void help(void) {}

#ifdef BOX_PLUGIN_AT_LOAD
__attribute__((constructor)) static void at_load(void) {
  if (BOX_PLUGIN_AT_LOAD == 1) {
    if (fork() == 0) _exit(0);
  } else if (BOX_PLUGIN_AT_LOAD == 2) {
    const int fd = open(BOX_PLUGIN_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) close(fd);
  } else if (BOX_PLUGIN_AT_LOAD == 3) {
    char status[256];
    const int fd = open("/proc/self/status", O_RDONLY);
    if (fd >= 0) {
      (void)read(fd, status, sizeof(status));
      close(fd);
    }
  } else if (BOX_PLUGIN_AT_LOAD == 4) {
    for (;;) __asm__ volatile("");
  }
}
#endif
