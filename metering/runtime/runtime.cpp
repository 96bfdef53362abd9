// The metering runtime: the five exported globals, the two per-thread pending
// counters, the exhaustion path __check_fuel, and the read-only query of the
// budget that metered code may call. The commit, __commit_tls, is in commit.S.
// It is linked into every metered plug-in and is itself never instrumented
// (instrumenting it would make the commit call the commit).
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <asm/prctl.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include "vumo/metering/contract.h"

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

// The thread-locals and routines the runtime defines, declared from the
// boundary list: a definition below of another type, visibility or kind (a
// thread-local that is not, a routine with other parameters) does not
// compile. The shared counters are fields of the region below, checked
// against the list there.
#define VUMO_BOUNDARY_THREAD_COUNTER(name, type, id) \
  extern VUMO_RUNTIME_INTERNAL VUMO_METERING_TLS_MODEL __thread type name;
#define VUMO_BOUNDARY_THREAD_FIELD(name, type, id) \
  extern VUMO_RUNTIME_INTERNAL VUMO_METERING_TLS_MODEL __thread type name;
#define VUMO_BOUNDARY_RUNTIME_ROUTINE(name, result, parameters, id, callers) \
  result VUMO_RUNTIME_INTERNAL name parameters;
#include "vumo/boundary.def"

// The budget and the signature change on every commit of every thread, the
// memory counters at allocation sites. A commit touches both of the first
// two, so they share a cache line; the memory counters start 128 bytes away
// (cache lines are fetched in pairs), so the two groups do not slow each
// other down.
//
// The five live in one region of their own, __vumo_counters, which the pass
// guards: before every store through a pointer it cannot prove harmless, it
// checks that the address is not in the region, one subtract and compare.
// The region starts with 64 bytes that hold nothing, so a store of up to 64
// bytes that would reach a counter starts inside the region, and the one
// check covers it whatever its size. The exported names are aliases of the
// fields (below), so the layout is the structure's and cannot move.
//
// The second line of the first pair holds the host callbacks entry_point was
// handed: the only host functions metered code may call (through
// __vumo_save_solution). Being in the region, they are out of reach of
// metered writes too.
struct alignas(128) CounterRegion {
  uint64_t lead[8];  // nothing lives here: see above
  int64_t fuel_remaining;
  uint64_t runtime_signature;
  uint64_t line_gap[6];
  const void* host_callbacks[VUMO_METERING_HOST_CALLBACKS];
  int64_t curr_memory_usage;
  uint64_t total_memory_usage;
  int64_t max_memory_usage;
  uint64_t tail[5];
};
static_assert(sizeof(CounterRegion) == VUMO_METERING_COUNTERS_SIZE);
static_assert(offsetof(CounterRegion, runtime_signature) == VUMO_METERING_COUNTERS_FUEL_OFFSET + 8);
static_assert(offsetof(CounterRegion, max_memory_usage) + 8 <= VUMO_METERING_COUNTERS_SIZE);
static_assert(offsetof(CounterRegion, host_callbacks) == VUMO_METERING_HOST_CALLBACKS_OFFSET);
static_assert(VUMO_METERING_HOST_CALLBACKS_OFFSET >= VUMO_METERING_COUNTERS_FUEL_OFFSET,
              "a write of up to the lead's size that reaches a callback starts in the region");

// The exported globals carry no AddressSanitizer redzones: the host reads
// them by address, and the layout must hold in sanitizer builds as well.
VUMO_RUNTIME_INTERNAL
__attribute__((used, no_sanitize("address"))) CounterRegion __vumo_counters = {
    {}, VUMO_METERING_INITIAL_FUEL, initial_signature(), {}, {}, 0, 0, 0, {}};

// Every shared counter of the list is the region's field of its id, of its
// type, at its offset.
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer)          \
  static_assert(__is_same(decltype(CounterRegion::id), type), #name); \
  static_assert(offsetof(CounterRegion, id) == VUMO_METERING_COUNTER_OFFSET_##id, #name);
#include "vumo/boundary.def"

#define VUMO_STRINGIFY_(x) #x
#define VUMO_STRINGIFY(x) VUMO_STRINGIFY_(x)
// name = a field of the region: an 8-byte data symbol at its offset.
#define VUMO_COUNTER_ALIAS(binding, name, offset) \
  binding " " name                                \
          "\n"                                    \
          ".type " name                           \
          ",@object\n"                            \
          ".size " name                           \
          ",8\n"                                  \
          ".set " name ",__vumo_counters+" VUMO_STRINGIFY(offset) "\n"
// The exported names of the list, and the hidden aliases through which the
// runtime reaches the budget and the signature: a direct, PC-relative access
// instead of a load of their address from the GOT.
asm(
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) \
  VUMO_COUNTER_ALIAS(".globl", #name, VUMO_METERING_COUNTER_OFFSET_##id)
#include "vumo/boundary.def"
    VUMO_COUNTER_ALIAS(".hidden", "g_fuel_remaining", VUMO_METERING_COUNTER_OFFSET_fuel_remaining)
    ".globl g_fuel_remaining\n"
    VUMO_COUNTER_ALIAS(".hidden", "g_runtime_signature", VUMO_METERING_COUNTER_OFFSET_runtime_signature)
    ".globl g_runtime_signature\n");
extern int64_t g_fuel_remaining;
extern uint64_t g_runtime_signature;

// The plug-in's whole thread-local block: 24 bytes per thread. With the
// initial-exec model the loader places it in the static TLS surplus, which is
// small; nothing else of the runtime is thread-local, to keep it so (and it
// is aligned to 8 only, so that it takes no more).
//
// The store guard checks metered writes against the whole block
// (VUMO_METERING_PENDING_SIZE bytes from the pending fuel), so the order and
// adjacency of its fields must not be left to the compiler: they are defined
// here in assembly, the fuel first, the signature right after it, then the
// unsafe stack pointer, zero in every new thread (.tbss). The declarations
// from the boundary list above give C++ their types.
static_assert(VUMO_METERING_PENDING_SIZE == 3 * sizeof(int64_t));
static_assert(VUMO_METERING_UNSAFE_STACK_POINTER_OFFSET == 2 * sizeof(int64_t));
static_assert(VUMO_METERING_PENDING_SIGNATURE_OFFSET == sizeof(int64_t));
asm(".section .tbss,\"awT\",@nobits\n"
    ".p2align 3\n"
    ".globl __thread_local_fuel_used\n"
    ".hidden __thread_local_fuel_used\n"
    ".type __thread_local_fuel_used,@object\n"
    ".size __thread_local_fuel_used,8\n"
    "__thread_local_fuel_used:\n"
    ".zero 8\n"
    ".globl __thread_local_runtime_signature\n"
    ".hidden __thread_local_runtime_signature\n"
    ".type __thread_local_runtime_signature,@object\n"
    ".size __thread_local_runtime_signature,8\n"
    "__thread_local_runtime_signature:\n"
    ".zero 8\n"
    ".globl __safestack_unsafe_stack_ptr\n"
    ".hidden __safestack_unsafe_stack_ptr\n"
    ".type __safestack_unsafe_stack_ptr,@object\n"
    ".size __safestack_unsafe_stack_ptr,8\n"
    "__safestack_unsafe_stack_ptr:\n"
    ".zero 8\n"
    ".previous\n");

// The exhaustion path is taken by one thread only: the first thread to
// overdraw writes the line and ends the process; a thread that overdraws
// after it waits for the end. The claim names the thread by the address of
// its pending-fuel counter, which no other live thread shares.
VUMO_RUNTIME_INTERNAL void* g_exhaustion_owner = nullptr;

static long raw_system_call(long number, long a, long b, long c);

// Charges the shared budget; an overdrawn budget ends the process with the
// signature committed so far. __commit_tls (commit.S) charges the budget
// itself and calls this with 0 once the budget is overdrawn: the exhaustion
// path, cold and out of line.
//
// Nothing runs once the budget is gone: the line goes out in one write of
// the runtime's own and the process ends with exit_group. The C library's
// printf and exit would call through memory metered code can write (the
// standard output's FILE object, its buffer pointers and the wide stream's
// table of functions, which glibc does not validate; the exit-handler and
// thread-local destructor lists, whose pointers are mangled with a guard in
// the thread control block that metered code can read), so a plug-in could
// have code of its choice run after its budget, or change the line. Exit
// handlers of the host do not run either.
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
  uint64_t signature = __atomic_load_n(&g_runtime_signature, __ATOMIC_RELAXED);
  // "\nRuntime signature: N\n", N in decimal, built a byte at a time in
  // volatile buffers (as stop_at builds its line: no constant of the
  // routine's own beyond the prefix's string literal).
  static const char prefix[] = VUMO_EXHAUSTED_LINE_PREFIX;
  constexpr long kPrefixSize = sizeof(prefix) - 1;
  volatile char line[kPrefixSize + 21];
  volatile char digits[20];
  long size = 0;
  for (long i = 0; i < kPrefixSize; ++i) line[size++] = prefix[i];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + signature % 10);
    signature /= 10;
  } while (signature != 0);
  while (count > 0) line[size++] = digits[--count];
  line[size++] = '\n';
  // A pipe takes a line this short whole; a write cut short or interrupted
  // before it wrote anything goes on with the rest.
  for (long written = 0; written < size;) {
    const long result = raw_system_call(
        SYS_write, 1, reinterpret_cast<long>(const_cast<char*>(line) + written), size - written);
    if (result == -EINTR) continue;
    if (result <= 0) break;
    written += result;
  }
  for (;;) raw_system_call(SYS_exit_group, VUMO_EXHAUSTED_EXIT_STATUS, 0, 0);
}

// The budget as the calling thread sees it: what every thread has committed,
// less what this thread has charged since its last commit (the caller's
// counts were written out before the call). Reads only; commits nothing.
int64_t __query_fuel_remaining() {
  return __atomic_load_n(&g_fuel_remaining, __ATOMIC_RELAXED) - __thread_local_fuel_used;
}

// A system call of up to three arguments, made directly: the stop below
// imports nothing, so it works whatever the plug-in did to its imports.
static long raw_system_call(long number, long a, long b, long c) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c)
               : "rcx", "r11", "memory");
  return result;
}

// The same with six arguments (mmap).
static long raw_system_call6(long number, long a, long b, long c, long d, long e, long f) {
  long result;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = f;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return result;
}

// Writes `prefix`, the address in hexadecimal and `suffix` to standard error
// and ends the process with `status`, without exit handlers
// (nothing of the plug-in may run any more) and without the signature line
// (the budget did not run out; the run is void).
// Inlined into each routine that stops: the process ends inside that
// routine's own code, where an isolated host looks for it.
// The line goes out in one write, so that threads stopped at once leave
// whole lines, not interleaved pieces (a pipe keeps a write of up to 4096
// bytes whole).
[[noreturn, gnu::always_inline]] static inline void stop_at(const char* prefix, long prefix_size,
                                                            const void* address, const char* suffix,
                                                            long suffix_size, long status) {
  constexpr long kDigits = 18;
  constexpr long kMost = 320;  // the longest line: a record stop's
  const auto at = reinterpret_cast<uintptr_t>(address);
  // The line is built in a volatile buffer, a byte at a time: the routine
  // then needs no constant of its own beyond its string literals.
  volatile char line[kMost];
  long size = 0;
  for (long i = 0; i < prefix_size && size < kMost - kDigits; ++i) line[size++] = prefix[i];
  line[size++] = '0';
  line[size++] = 'x';
  for (int i = 0; i < 16; ++i) {
    const unsigned digit = (at >> (60 - 4 * i)) & 15;
    line[size++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
  }
  for (long i = 0; i < suffix_size && size < kMost; ++i) line[size++] = suffix[i];
  raw_system_call(SYS_write, 2, reinterpret_cast<long>(const_cast<char*>(line)), size);
  for (;;) raw_system_call(SYS_exit_group, status, 0, 0);
}

// Ends the process where a metered store, atomic operation or fill would
// have written into the counters: the guard the pass puts in front of such
// writes calls it with the address.
void __vumo_stop_counter_store(const void* address) {
#define VUMO_STOPPED_SUFFIX " is in the metering counters: the write was stopped\n"
  stop_at(VUMO_METERING_STOPPED_PREFIX, sizeof(VUMO_METERING_STOPPED_PREFIX) - 1, address,
          VUMO_STOPPED_SUFFIX, sizeof(VUMO_STOPPED_SUFFIX) - 1, VUMO_METERING_STOPPED_STATUS);
#undef VUMO_STOPPED_SUFFIX
}

// ---- The machine-stack window ----
//
// The store guard keeps every checked write off the thread's machine stack,
// which holds what metering relies on: return addresses, spilled registers
// (pending counts carried in registers, the guard's own values), saved
// registers, the host's frames above entry_point. The window is the whole
// mapping the thread's stack pointer lies in, from the end of the mapping
// below it (for the main thread the stack grows down to there; a thread's
// stack has its guard page there) to its end, as /proc/self/maps gives
// them. It lies in a read-only page the GS base points at: metered code
// can neither write it (the page) nor move it (wrgsbase, which the checker
// refuses in metered code). User space has no other use for the GS base;
// several plug-ins of a process share one thread's page.
//
// The window is found by system calls, which the isolated host's box
// refuses once the plug-in is loaded: the loader's run of
// __vumo_enter_loading_thread finds it for the loading thread, and every
// other thread finds it when it first enters.

struct StackWindow {
  uint64_t low;   // the lowest byte a write of up to the lead's length may start at
  uint64_t span;  // from there to the stack's end
  uint64_t mark;
  uint64_t owner;  // the thread pointer of the thread it is for
};
static_assert(offsetof(StackWindow, low) == VUMO_METERING_STACK_WINDOW_LOW_OFFSET);
static_assert(offsetof(StackWindow, span) == VUMO_METERING_STACK_WINDOW_SPAN_OFFSET);
static_assert(offsetof(StackWindow, mark) == VUMO_METERING_STACK_WINDOW_MARK_OFFSET);

[[noreturn]] static void refuse(const char* line, long size, long status) {
  raw_system_call(SYS_write, 2, reinterpret_cast<long>(line), size);
  for (;;) raw_system_call(SYS_exit_group, status, 0, 0);
}

// The mapping of /proc/self/maps that holds `address`: [low, high), with low
// the end of the mapping before it. False when none does or the file cannot
// be read.
static bool stack_mapping(uint64_t address, uint64_t* low, uint64_t* high) {
  static const char path[] = "/proc/self/maps";
  const long fd = raw_system_call6(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path),
                                   O_RDONLY | O_CLOEXEC, 0, 0, 0);
  if (fd < 0) return false;
  char buffer[4096];
  uint64_t previous_end = 0, start = 0, end = 0;
  int field = 0;  // 0: start, 1: end, 2: the rest of the line
  bool found = false;
  for (;;) {
    const long got = raw_system_call(SYS_read, fd, reinterpret_cast<long>(buffer), sizeof buffer);
    if (got <= 0) break;
    for (long i = 0; i < got && !found; ++i) {
      const char c = buffer[i];
      if (field < 2) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit >= 0) {
          uint64_t& value = field == 0 ? start : end;
          value = value * 16 + static_cast<uint64_t>(digit);
        } else {
          ++field;
        }
      }
      if (c == '\n') {
        if (address >= start && address < end) {
          *low = previous_end;
          *high = end;
          found = true;
        }
        previous_end = end;
        start = end = 0;
        field = 0;
      }
    }
    if (found) break;
  }
  raw_system_call(SYS_close, fd, 0, 0);
  return found;
}

#ifndef VUMO_COUNTING_BUILD
#error "VUMO_COUNTING_BUILD must be set by the build"
#endif

// A counting build reads and sets the GS base through arch_prctl, which
// valgrind emulates (it does not know rdgsbase/wrgsbase), and so does not
// need FSGSBASE.
static uint64_t read_gs_base() {
  uint64_t base;
#if VUMO_COUNTING_BUILD
  base = 0;
  raw_system_call(SYS_arch_prctl, ARCH_GET_GS, reinterpret_cast<long>(&base), 0);
#else
  asm volatile("rdgsbase %0" : "=r"(base));
#endif
  return base;
}

static void set_gs_base(uint64_t base) {
#if VUMO_COUNTING_BUILD
  raw_system_call(SYS_arch_prctl, ARCH_SET_GS, static_cast<long>(base), 0);
#else
  asm volatile("wrgsbase %0" : : "r"(base) : "memory");
#endif
}

// Gives the calling thread its window, unless its GS base holds one already.
static void give_stack_window() {
  if ((getauxval(AT_HWCAP2) & VUMO_METERING_HWCAP2_FSGSBASE) == 0 && !VUMO_COUNTING_BUILD) {
    static const char line[] = "\nvumo: " VUMO_METERING_NO_FSGSBASE_TEXT "\n";
    refuse(line, sizeof(line) - 1, VUMO_METERING_UNSUPPORTED_STATUS);
  }
  // A new thread starts with its creator's GS base: a page for another
  // thread is replaced.
  uint64_t thread_pointer;
  asm("movq %%fs:0, %0" : "=r"(thread_pointer));
  if (const uint64_t base = read_gs_base(); base != 0) {
    const auto* held = reinterpret_cast<const StackWindow*>(base);
    if (held->mark != VUMO_METERING_STACK_WINDOW_MARK) {
      static const char line[] =
          "\nvumo: the thread's GS base is in use by other code: the metering runtime keeps the "
          "thread's machine-stack window there\n";
      refuse(line, sizeof(line) - 1, VUMO_METERING_UNSUPPORTED_STATUS);
    }
    if (held->owner == thread_pointer) return;
  }
  uint64_t low = 0, high = 0;
  const auto here = reinterpret_cast<uint64_t>(__builtin_frame_address(0));
  if (!stack_mapping(here, &low, &high)) {
    static const char line[] =
        "\nvumo: cannot find the thread's machine stack in /proc/self/maps\n";
    refuse(line, sizeof(line) - 1, 1);
  }
  const long page = raw_system_call6(SYS_mmap, 0, 4096, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page < 0 && page > -4096) {
    static const char line[] = "\nvumo: cannot map the thread's machine-stack window\n";
    refuse(line, sizeof(line) - 1, 1);
  }
  // A thread's stack mapping also holds, at its top, the thread's static TLS
  // and control block: the window ends below the plug-in's own TLS block
  // (its thread-locals are the plug-in's to write; the pending counts and
  // the control block's first word have windows of their own).
  uint64_t within_block;
  asm("movq $__thread_local_fuel_used@dtpoff, %0" : "=r"(within_block));
  const uint64_t tls_block = reinterpret_cast<uint64_t>(&__thread_local_fuel_used) - within_block;
  if (tls_block > low && tls_block < high) high = tls_block;
  auto* window = reinterpret_cast<StackWindow*>(page);
  const uint64_t lead = VUMO_METERING_STACK_WINDOW_LEAD;
  window->low = low - lead;
  window->span = high - low + lead;
  window->mark = VUMO_METERING_STACK_WINDOW_MARK;
  window->owner = thread_pointer;
  raw_system_call(SYS_mprotect, page, 4096, PROT_READ);
  set_gs_base(static_cast<uint64_t>(page));
}

// Run by the loader when the plug-in is loaded: the loading thread's window,
// while system calls are still allowed.
// It also makes the exception records read-only (below).
static void seal_records_at_load();
__attribute__((constructor)) void __vumo_enter_loading_thread() {
  give_stack_window();
  seal_records_at_load();
}

// Every metered function keeps its stack objects whose address escapes, or
// that are indexed unsafely, on the thread's unsafe stack (LLVM's SafeStack,
// which the pass asks for), so the machine stack holds only return
// addresses, spills and objects accessed in bounds. Each export calls this
// first: the first time a thread enters the plug-in it maps the thread's
// unsafe stack, in a reservation whose bytes below it are inaccessible (the
// pass's frame checks find its low end from that). It is never unmapped
// (a thread's end is not seen here): the memory a stack touched stays the
// thread's, the rest is only address space. A refused mapping ends the
// process with a line on standard error and status 1.
//
// It also gives the thread its machine-stack window (below), unless the
// loader's run of __vumo_enter_loading_thread did already.
//
// The first entry's work is a function of its own, so that the test every
// call makes saves no register (four instructions).
static void enter_thread_first_time();

void __vumo_enter_thread() {
  if (__builtin_expect(__safestack_unsafe_stack_ptr != nullptr, 1)) return;
  enter_thread_first_time();
}

__attribute__((noinline)) static void enter_thread_first_time() {
  give_stack_window();
  // The reservation, aligned to its size: twice as much is reserved
  // (address space only) and the rest given back. Only the stack's own
  // bytes become accessible.
  constexpr long kReservation = VUMO_METERING_UNSAFE_STACK_RESERVATION;
  constexpr long kLow = VUMO_METERING_UNSAFE_STACK_LOW_OFFSET;
  constexpr long kSize = VUMO_METERING_UNSAFE_STACK_SIZE;
  static_assert((kReservation & (kReservation - 1)) == 0 && kLow + kSize < kReservation);
  const long mapped = raw_system_call6(SYS_mmap, 0, 2 * kReservation, PROT_NONE,
                                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  const long base = (mapped + kReservation - 1) & ~(kReservation - 1);
  if ((mapped < 0 && mapped > -4096) ||
      raw_system_call(SYS_mprotect, base + kLow, kSize, PROT_READ | PROT_WRITE) != 0) {
    static const char line[] = "\nvumo: cannot map the thread's unsafe stack\n";
    raw_system_call(SYS_write, 2, reinterpret_cast<long>(line), sizeof(line) - 1);
    for (;;) raw_system_call(SYS_exit_group, 1, 0, 0);
  }
  if (base > mapped) raw_system_call(SYS_munmap, mapped, base - mapped, 0);
  raw_system_call(SYS_munmap, base + kReservation, mapped + 2 * kReservation - base - kReservation,
                  0);
  __safestack_unsafe_stack_ptr = reinterpret_cast<void*>(base + kLow + kSize);
}

// Records the host's save_solution among the callbacks metered code may
// call. Every call of entry_point records its own, so a host may hand
// different tables to different calls and threads; the slots fill once
// each. Beyond VUMO_METERING_HOST_CALLBACKS distinct functions nothing more
// is recorded, and a call of such a function stops the process.
void __vumo_record_host_callback(const void* operations) {
  const void* const callback = reinterpret_cast<const void*>(vumo_knapsack_save_operation(
      static_cast<const vumo_knapsack_callback_operations*>(operations)));
  if (callback == nullptr) return;
  for (const void*& slot : __vumo_counters.host_callbacks) {
    const void* held = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    // A free slot is claimed; lost to another thread, it holds that one's.
    if (held == nullptr && __atomic_compare_exchange_n(&slot, &held, callback, false,
                                                       __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return;
    if (held == callback) return;
  }
}

// what() of the C++ runtime's exception classes (libstdc++): the classes the
// standard library's own throws and the core language's failures make,
// which have no type id a checked call could match. Their addresses come
// from the GOT, as the library's vtables hold them.
extern "C" {
using What = const char* (*)(const void*);
#define VUMO_LIBRARY_WHAT(id, symbol) \
  const char* vumo_library_what_##id(const void*) __asm__(symbol);
VUMO_LIBRARY_WHAT(exception, "_ZNKSt9exception4whatEv")
VUMO_LIBRARY_WHAT(bad_exception, "_ZNKSt13bad_exception4whatEv")
VUMO_LIBRARY_WHAT(bad_alloc, "_ZNKSt9bad_alloc4whatEv")
VUMO_LIBRARY_WHAT(bad_array_new_length, "_ZNKSt20bad_array_new_length4whatEv")
VUMO_LIBRARY_WHAT(bad_cast, "_ZNKSt8bad_cast4whatEv")
VUMO_LIBRARY_WHAT(bad_typeid, "_ZNKSt10bad_typeid4whatEv")
VUMO_LIBRARY_WHAT(logic_error, "_ZNKSt11logic_error4whatEv")
VUMO_LIBRARY_WHAT(runtime_error, "_ZNKSt13runtime_error4whatEv")
VUMO_LIBRARY_WHAT(bad_function_call, "_ZNKSt17bad_function_call4whatEv")
#undef VUMO_LIBRARY_WHAT
}

// The object's what() (the third slot of its vtable, after the two
// destructors) is called only when it is one of those; otherwise nothing is
// called and the caller makes the call itself, checked.
const char* __vumo_standard_exception_what(const void* exception) {
  const What known[] = {
      &vumo_library_what_exception,        &vumo_library_what_bad_exception,
      &vumo_library_what_bad_alloc,        &vumo_library_what_bad_array_new_length,
      &vumo_library_what_bad_cast,         &vumo_library_what_bad_typeid,
      &vumo_library_what_logic_error,      &vumo_library_what_runtime_error,
      &vumo_library_what_bad_function_call};
  const What what = (*static_cast<const What* const*>(exception))[2];
  for (const What library : known)
    if (what == library) return what(exception);
  return nullptr;
}

// Metered code's call of the host's save_solution. The target must be one
// entry_point recorded: a table the plug-in forged (pointing at memset, say)
// cannot make it call anything else.
void __vumo_save_solution(void* context, const void* operations, const uint64_t* items,
                          uint64_t count) {
  const vumo_knapsack_save_solution_function callback = vumo_knapsack_save_operation(
      static_cast<const vumo_knapsack_callback_operations*>(operations));
  if (callback == nullptr) return;
  for (const void* const& slot : __vumo_counters.host_callbacks) {
    const void* held = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
    if (held == nullptr) break;
    if (held == reinterpret_cast<const void*>(callback)) {
      // The work that found the solution is charged before the host sees
      // it: the caller's pending counts (written out before this call) are
      // committed, and a budget that this overdraws ends the process here.
      // Otherwise a function that saves from a loop without calls would
      // hand over solutions whose work was never charged against the
      // budget, however far beyond it.
      __commit_tls();
      return callback(context, items, count);
    }
  }
#define VUMO_STOPPED_SUFFIX " is not a host callback entry_point was handed: the call was stopped\n"
  stop_at(VUMO_METERING_CALL_STOPPED_PREFIX, sizeof(VUMO_METERING_CALL_STOPPED_PREFIX) - 1,
          reinterpret_cast<const void*>(callback), VUMO_STOPPED_SUFFIX,
          sizeof(VUMO_STOPPED_SUFFIX) - 1, VUMO_METERING_CALL_STOPPED_STATUS);
#undef VUMO_STOPPED_SUFFIX
}

}  // extern "C"

// ---- The C++ runtime's records ----
//
// Metered code may write any memory but the guard's windows. The C++
// runtime (libstdc++ and the unwinder) keeps records of its own in such
// memory and calls through pointers it reads from them: the header in front
// of each thrown exception (its type, whose vtable type matching calls, its
// destructor, the terminate and unexpected handlers, the cleanup the
// unwinder calls when it is released, the landing pad cached by the search
// phase, the forced unwind's stop function), the thread's chain of caught
// exceptions, the terminate handler, and the vtables dynamic_cast follows.
// A metered landing pad or catch handler runs between the runtime's steps,
// so it could change any of them and have the runtime run foreign code
// unmetered.
//
// The pass makes metered code reach those entry points only through the
// routines below, and makes __vumo_personality the personality of every
// metered function. The routines keep, in pages the plug-in cannot write
// (read-only but for the instant a routine changes them), a copy of every
// live exception's header as trusted code last left it, keyed by its
// address and its thread: they compare before every step of the C++
// runtime that reads it, stop the process on a difference, and copy again
// after every step that changes it and returns. Between a routine that
// raises or resumes and the personality's return that lands in metered
// code, only trusted code runs ("in flight"): the personality copies then
// instead of comparing. Other threads of the same call are trusted not to
// write a thread's records at the instant its runtime reads them (untrusted
// plug-ins run isolated, on one thread).

#include <elf.h>

namespace {

// The header libstdc++ puts in front of every exception it allocates
// (the Itanium C++ ABI's __cxa_refcounted_exception, its __cxa_exception
// and _Unwind_Exception), 128 bytes right below the thrown object.
struct UnwindHeader {
  uint64_t exception_class;
  void (*cleanup)(int, UnwindHeader*);
  uint64_t private_1;  // the forced unwind's stop function, when not zero
  uint64_t private_2;
} __attribute__((aligned(16)));

using Handler = void (*)();

struct ExceptionHeader {
  int32_t reference_count;
  alignas(16) const void* type;
  void (*destructor)(void*);
  Handler unexpected_handler;
  Handler terminate_handler;
  void* next;  // the next caught exception's `type` field
  int32_t handler_count;
  int32_t handler_switch_value;
  const void* action_record;
  const void* language_specific_data;
  void* catch_temp;  // the landing pad the search phase found
  void* adjusted_pointer;
  UnwindHeader unwind;
};
static_assert(sizeof(ExceptionHeader) == 128);
static_assert(offsetof(ExceptionHeader, type) == 16);
static_assert(offsetof(ExceptionHeader, unwind) == 96);

constexpr uint64_t kHeaderWords = sizeof(ExceptionHeader) / 8;
// "GNUCC++\0" as the ABI makes it a number, G the highest byte: an
// exception of libstdc++'s own layout.
constexpr uint64_t kLibstdcxxClass = 0x474e5543432b2b00ull;

// libstdc++'s per-thread globals (__cxa_eh_globals).
struct CaughtChain {
  void* caught;  // the innermost caught exception's `type` field
  unsigned uncaught;
};

// What a stop names.
enum Record : int {
  kHeaderRecord,
  kChainRecord,
  kNotLiveRecord,
  kHandlerRecord,
  kVtableRecord,
  kTypeRecord,
};

enum State : uint32_t { kFree, kAllocated, kInFlight, kSealed };

// Live exceptions at once, over all threads: each catch handler, each
// cleanup running while an exception unwinds, and each exception made but
// not yet thrown holds one. Metered code of a plug-in rarely holds more
// than a few; a call that would hold more is stopped.
constexpr int kSealedExceptions = 64;

struct SealedException {
  uint64_t header;  // its address; 0 when the entry is free
  uint64_t thread;  // the thread pointer of the thread that made it
  uint32_t state;
  uint32_t unused[3];
  uint64_t words[kHeaderWords];
};

struct alignas(4096) SealedRecords {
  SealedException exceptions[kSealedExceptions];
  // The handlers the process had when the plug-in was loaded.
  Handler terminate_handler;
  Handler unexpected_handler;
  // The plug-in's own read-only data after relocation (PT_GNU_RELRO).
  uint64_t relro_start;
  uint64_t relro_end;
};
constexpr uint64_t kSealedRecordsSize = (sizeof(SealedRecords) + 4095) / 4096 * 4096;

}  // namespace

extern "C" {

VUMO_RUNTIME_INTERNAL __attribute__((no_sanitize("address"))) SealedRecords g_sealed_records;
// Taken around every look at the records; plain memory, as the records'
// pages are read-only most of the time.
VUMO_RUNTIME_INTERNAL uint32_t g_sealed_records_lock = 0;

// The C++ runtime's entry points the routines stand in front of.
void* __cxa_allocate_exception(size_t size);
void __cxa_free_exception(void* thrown);
// The three that unwind from their caller's frame are tail-called, which
// cannot be done to a function declared not to return: these names are
// theirs without that.
void vumo_library_throw(void* thrown, void* type, void (*destructor)(void*)) __asm__("__cxa_throw");
void* __cxa_begin_catch(void* unwind_header);
void __cxa_end_catch();
void vumo_library_rethrow() __asm__("__cxa_rethrow");
void vumo_library_resume(void* unwind_header) __asm__("_Unwind_Resume");
int __gxx_personality_v0(int version, int actions, uint64_t exception_class, void* unwind_header,
                         void* context);
void* __dynamic_cast(const void* object, const void* source_type, const void* target_type,
                     long hint);
CaughtChain* __cxa_get_globals();
[[noreturn]] void vumo_library_terminate() __asm__("_ZSt9terminatev");
Handler vumo_library_get_terminate() __asm__("_ZSt13get_terminatev");
Handler vumo_library_get_unexpected() __asm__("_ZSt14get_unexpectedv");
// The vtables of libstdc++'s three kinds of class type descriptors.
extern const void* const vumo_class_type_info_vtable[] __asm__(
    "_ZTVN10__cxxabiv117__class_type_infoE");
extern const void* const vumo_si_class_type_info_vtable[] __asm__(
    "_ZTVN10__cxxabiv120__si_class_type_infoE");
extern const void* const vumo_vmi_class_type_info_vtable[] __asm__(
    "_ZTVN10__cxxabiv121__vmi_class_type_infoE");
extern const Elf64_Ehdr __ehdr_start __attribute__((visibility("hidden")));

// The slot every metered function's unwind information reads its
// personality through (the compiler's DW.ref.<personality>, indirect), here
// in the plug-in's read-only data after relocation: a strong definition
// that the weak copies of the compiled objects give way to. In writable
// data, a metered write to it would name the next personality the unwinder
// calls.
asm(".section .data.rel.ro,\"aw\",@progbits\n"
    ".p2align 3\n"
    ".globl DW.ref.__vumo_personality\n"
    ".hidden DW.ref.__vumo_personality\n"
    ".type DW.ref.__vumo_personality,@object\n"
    ".size DW.ref.__vumo_personality,8\n"
    "DW.ref.__vumo_personality:\n"
    ".quad __vumo_personality\n"
    ".previous\n");

// What each record's line says after its address.
#define VUMO_RECORD_SUFFIXES(X)                                                                \
  X(" changed the header of a live exception, which the C++ runtime reads next (its type, "    \
    "destructor, handlers, cleanup, landing pad or unwind state): the write was stopped\n")    \
  X(" forged the thread's chain of caught exceptions: the entry there is no live exception "   \
    "of the thread's: the write was stopped\n")                                                \
  X(" forged the exception handed to the C++ runtime there: it is not a live exception the "   \
    "plug-in's thread raised: the write was stopped\n")                                        \
  X(" (the function now set as the process's terminate or unexpected handler) changed the "    \
    "C++ runtime's handler, which it calls unmetered: the write was stopped\n")                \
  X(" forged the vtable pointer of the object dynamic_cast was handed there: it does not lie " \
    "in the plug-in's read-only data: the write was stopped\n")                                \
  X(" forged a type descriptor dynamic_cast would follow: it is not one of the C++ runtime's " \
    "class type descriptors: the write was stopped\n")

// Ends the process: the line names the record metered code changed and
// where it lies; the status is the store guard's, as it is a metered write
// that was stopped. The suffix is picked from a table, not by a switch: a
// jump table's indirect jump would leave the checker unable to tell that
// the routine never returns.
void __vumo_stop_record(const void* address, int record) {
#define VUMO_SUFFIX_TEXT(text) text,
#define VUMO_SUFFIX_SIZE(text) sizeof(text) - 1,
  static const char* const suffixes[] = {VUMO_RECORD_SUFFIXES(VUMO_SUFFIX_TEXT)};
  static const long sizes[] = {VUMO_RECORD_SUFFIXES(VUMO_SUFFIX_SIZE)};
#undef VUMO_SUFFIX_TEXT
#undef VUMO_SUFFIX_SIZE
  constexpr int kRecords = sizeof(sizes) / sizeof(sizes[0]);
  const int which = record >= 0 && record < kRecords ? record : kRecords - 1;
  stop_at(VUMO_METERING_STOPPED_PREFIX, sizeof(VUMO_METERING_STOPPED_PREFIX) - 1, address,
          suffixes[which], sizes[which], VUMO_METERING_STOPPED_STATUS);
}
#undef VUMO_RECORD_SUFFIXES

}  // extern "C"

namespace {

[[noreturn]] void stop_record(const void* address, Record record) {
  __vumo_stop_record(address, record);
}

uint64_t thread_pointer() {
  uint64_t self;
  asm("movq %%fs:0, %0" : "=r"(self));
  return self;
}

// A lock that sleeps when taken (0 free, 1 taken, 2 taken with waiters):
// the holder may be in a system call (mprotect) while many threads of a
// call raise at once, and spinning would only keep it from the processor.
void lock_records() {
  uint32_t seen = 0;
  if (__atomic_compare_exchange_n(&g_sealed_records_lock, &seen, 1, false, __ATOMIC_ACQUIRE,
                                  __ATOMIC_RELAXED))
    return;
  if (seen != 2) seen = __atomic_exchange_n(&g_sealed_records_lock, 2, __ATOMIC_ACQUIRE);
  while (seen != 0) {
    raw_system_call6(SYS_futex, reinterpret_cast<long>(&g_sealed_records_lock), FUTEX_WAIT_PRIVATE,
                     2, 0, 0, 0);
    seen = __atomic_exchange_n(&g_sealed_records_lock, 2, __ATOMIC_ACQUIRE);
  }
}
void unlock_records() {
  if (__atomic_fetch_sub(&g_sealed_records_lock, 1, __ATOMIC_RELEASE) == 1) return;
  __atomic_store_n(&g_sealed_records_lock, 0, __ATOMIC_RELEASE);
  raw_system_call(SYS_futex, reinterpret_cast<long>(&g_sealed_records_lock), FUTEX_WAKE_PRIVATE, 1);
}

void protect_records(int protection) {
  if (raw_system_call(SYS_mprotect, reinterpret_cast<long>(&g_sealed_records), kSealedRecordsSize,
                      protection) != 0) {
    static const char line[] =
        "\nvumo: cannot change the protection of the metering runtime's exception records\n";
    refuse(line, sizeof(line) - 1, 1);
  }
}

// Changes to the records are made between these two.
void open_records() { protect_records(PROT_READ | PROT_WRITE); }
void close_records() { protect_records(PROT_READ); }

ExceptionHeader* header_of_unwind(void* unwind_header) {
  return reinterpret_cast<ExceptionHeader*>(static_cast<char*>(unwind_header) -
                                            offsetof(ExceptionHeader, unwind));
}
ExceptionHeader* header_of_thrown(void* thrown) {
  return reinterpret_cast<ExceptionHeader*>(static_cast<char*>(thrown) - sizeof(ExceptionHeader));
}

// The calling thread's entry of the exception with this header, or null.
SealedException* find_sealed(const ExceptionHeader* header) {
  const auto address = reinterpret_cast<uint64_t>(header);
  const uint64_t self = thread_pointer();
  for (SealedException& entry : g_sealed_records.exceptions)
    if (entry.header == address && entry.thread == self) return &entry;
  return nullptr;
}

// The first word of the header that no longer holds what the entry keeps
// of it, or null.
const void* changed_word(const SealedException& entry, const ExceptionHeader* header) {
  const auto* words = reinterpret_cast<const volatile uint64_t*>(header);
  for (uint64_t i = 0; i < kHeaderWords; ++i)
    if (words[i] != entry.words[i]) return const_cast<const uint64_t*>(words + i);
  return nullptr;
}

// Stops the process, naming the changed field, unless the header holds what
// the entry keeps of it.
void check_unchanged(const SealedException& entry, const ExceptionHeader* header) {
  if (const void* changed = changed_word(entry, header)) stop_record(changed, kHeaderRecord);
}

// Keeps the header as it is now, in `state`; the records are open.
void seal(SealedException& entry, const ExceptionHeader* header, State state) {
  const auto* words = reinterpret_cast<const volatile uint64_t*>(header);
  for (uint64_t i = 0; i < kHeaderWords; ++i) entry.words[i] = words[i];
  entry.state = state;
}

// The same, opening the records only when something changes: most steps of
// the unwinder (the search phase's frames without a handler) change
// nothing, and each opening and closing is a system call.
void seal_changed(SealedException& entry, const ExceptionHeader* header, State state) {
  if (entry.state == state && changed_word(entry, header) == nullptr) return;
  open_records();
  seal(entry, header, state);
  close_records();
}

// A free entry for the calling thread's new exception; the records are open.
SealedException& claim(const ExceptionHeader* header, State state) {
  for (SealedException& entry : g_sealed_records.exceptions) {
    if (entry.header != 0) continue;
    entry.header = reinterpret_cast<uint64_t>(header);
    entry.thread = thread_pointer();
    entry.state = state;
    return entry;
  }
  static const char line[] =
      "\nvumo: more than 64 exceptions are live at once in the plug-in: the metering runtime "
      "keeps a copy of each one's header and has room for no more\n";
  refuse(line, sizeof(line) - 1, 1);
}

void release(SealedException& entry) {
  entry.header = 0;
  entry.thread = 0;
  entry.state = kFree;
}

// The entry of a thrown exception whose header holds what trusted code left
// in it; any other stops the process.
SealedException& sealed_and_unchanged(const ExceptionHeader* header, const void* named) {
  SealedException* entry = find_sealed(header);
  if (entry == nullptr || entry->state != kSealed) stop_record(named, kNotLiveRecord);
  check_unchanged(*entry, header);
  return *entry;
}

// The innermost caught exception of the calling thread, or null, after
// checking that every exception the chain holds is a live one of the
// thread's whose header is unchanged: __cxa_end_catch and __cxa_rethrow
// follow the chain.
ExceptionHeader* checked_caught_chain() {
  CaughtChain* const chain = __cxa_get_globals();
  void* at = chain->caught;
  ExceptionHeader* const top = at == nullptr
                                   ? nullptr
                                   : reinterpret_cast<ExceptionHeader*>(
                                         static_cast<char*>(at) - offsetof(ExceptionHeader, type));
  for (int steps = 0; at != nullptr; ++steps) {
    const auto* header = reinterpret_cast<const ExceptionHeader*>(static_cast<char*>(at) -
                                                                  offsetof(ExceptionHeader, type));
    const SealedException* entry = find_sealed(header);
    if (entry == nullptr || entry->state != kSealed || steps >= kSealedExceptions)
      stop_record(at, kChainRecord);
    check_unchanged(*entry, header);
    at = header->next;
  }
  return top;
}

// Stops the process unless the handlers are those the process had when the
// plug-in was loaded, before a step of the C++ runtime that may end in
// std::terminate (or copy them into a header). They live in the C++
// runtime's writable data: a change while the plug-in runs is a metered
// write (a host that sets its handlers sets them before it loads plug-ins).
void check_handlers() {
  if (const Handler handler = vumo_library_get_terminate();
      handler != g_sealed_records.terminate_handler)
    stop_record(reinterpret_cast<const void*>(handler), kHandlerRecord);
  if (const Handler handler = vumo_library_get_unexpected();
      handler != g_sealed_records.unexpected_handler)
    stop_record(reinterpret_cast<const void*>(handler), kHandlerRecord);
}

bool in_relro(const void* address, uint64_t size) {
  const auto at = reinterpret_cast<uint64_t>(address);
  return at >= g_sealed_records.relro_start && at <= g_sealed_records.relro_end &&
         size <= g_sealed_records.relro_end - at;
}

}  // namespace

// The records' pages, read-only from now on; the handlers and the plug-in's
// read-only data as they are at load.
static void seal_records_at_load() {
  open_records();
  g_sealed_records.terminate_handler = vumo_library_get_terminate();
  g_sealed_records.unexpected_handler = vumo_library_get_unexpected();
  const auto* image = reinterpret_cast<const char*>(&__ehdr_start);
  const auto* headers = reinterpret_cast<const Elf64_Phdr*>(image + __ehdr_start.e_phoff);
  uint64_t bias = reinterpret_cast<uint64_t>(image);
  for (int i = 0; i < __ehdr_start.e_phnum; ++i)
    if (headers[i].p_type == PT_LOAD && headers[i].p_offset == 0) bias -= headers[i].p_vaddr;
  for (int i = 0; i < __ehdr_start.e_phnum; ++i)
    if (headers[i].p_type == PT_GNU_RELRO) {
      g_sealed_records.relro_start = bias + headers[i].p_vaddr;
      g_sealed_records.relro_end = bias + headers[i].p_vaddr + headers[i].p_memsz;
    }
  close_records();
}

namespace {

// Whether `type` is a class type descriptor of the C++ runtime's three
// kinds, and so are all its bases: dynamic_cast calls their virtual
// functions, which are then the C++ runtime's own.
bool known_class_type(const void* type) {
  const void* pending[64];
  int count = 0;
  int visited = 0;
  pending[count++] = type;
  while (count > 0) {
    const auto* descriptor = static_cast<const void* const*>(pending[--count]);
    if (++visited > 1024) return false;
    const void* vtable = descriptor[0];
    if (vtable == &vumo_class_type_info_vtable[2]) continue;
    if (vtable == &vumo_si_class_type_info_vtable[2]) {
      if (count == 64) return false;
      pending[count++] = descriptor[2];
      continue;
    }
    if (vtable != &vumo_vmi_class_type_info_vtable[2]) return false;
    // {vtable, name, flags and base count (two 32-bit words), then per base
    // its descriptor and its offset and flags}
    const auto base_count = reinterpret_cast<const uint32_t*>(descriptor + 2)[1];
    for (uint32_t base = 0; base < base_count; ++base) {
      if (count == 64) return false;
      pending[count++] = descriptor[3 + 2 * base];
    }
  }
  return true;
}

// The vtable pointer of the object at `object`, checked: in the plug-in's
// own read-only data, with the two words in front of it (offset to the
// whole object and its type descriptor).
const void* const* checked_vtable(const void* object) {
  const auto* vtable = *static_cast<const void* const* const*>(object);
  if (!in_relro(vtable - 2, 2 * sizeof(void*))) stop_record(object, kVtableRecord);
  return vtable;
}

}  // namespace

extern "C" {

void* __vumo_cxa_allocate_exception(uint64_t size) {
  void* const thrown = __cxa_allocate_exception(size);
  lock_records();
  open_records();
  claim(header_of_thrown(thrown), kAllocated);
  close_records();
  unlock_records();
  return thrown;
}

void __vumo_cxa_free_exception(void* thrown) {
  lock_records();
  SealedException* entry = find_sealed(header_of_thrown(thrown));
  if (entry == nullptr || entry->state != kAllocated) stop_record(thrown, kNotLiveRecord);
  open_records();
  release(*entry);
  close_records();
  unlock_records();
  __cxa_free_exception(thrown);
}

// The tail calls below end these routines, which do not return: the
// compiler cannot see that through the names without the attribute.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winvalid-noreturn"

// The header starts cleared, as __cxa_allocate_exception left it: the C++
// runtime sets what it needs of it, and the rest metered code may have
// written.
void __vumo_cxa_throw(void* thrown, void* type, void (*destructor)(void*)) {
  ExceptionHeader* const header = header_of_thrown(thrown);
  lock_records();
  SealedException* entry = find_sealed(header);
  if (entry == nullptr || entry->state != kAllocated) stop_record(thrown, kNotLiveRecord);
  auto* words = reinterpret_cast<volatile uint64_t*>(header);
  for (uint64_t i = 0; i < kHeaderWords; ++i) words[i] = 0;
  // It stays "made" (kAllocated) while it flies: only the personality sees
  // it before it lands, and it takes a made exception for one in flight.
  unlock_records();
  check_handlers();
  [[clang::musttail]] return vumo_library_throw(thrown, type, destructor);
}

int __vumo_personality(int version, int actions, uint64_t exception_class, void* unwind_header,
                       void* context) {
  // Found by its address first: the class word is the exception's own, and
  // metered code could have changed it to pass for a foreign one.
  ExceptionHeader* const header = header_of_unwind(unwind_header);
  lock_records();
  SealedException* entry = find_sealed(header);
  if (entry == nullptr && exception_class != kLibstdcxxClass) {
    // Foreign to the C++ runtime (or one of its dependent exceptions): the
    // header is not of this layout. A metered handler or cleanup it reaches
    // stops, as the routines find no entry for it.
    unlock_records();
    return __gxx_personality_v0(version, actions, exception_class, unwind_header, context);
  }
  if (entry == nullptr) {
    // Raised outside metered code (the C++ runtime's own throws, such as
    // std::__throw_length_error, or a host callback's): this is its first
    // step, and only trusted code ran since it was made, but the handlers
    // it took were the process's at that moment.
    if (header->terminate_handler != g_sealed_records.terminate_handler)
      stop_record(&header->terminate_handler, kHeaderRecord);
    if (header->unexpected_handler != g_sealed_records.unexpected_handler)
      stop_record(&header->unexpected_handler, kHeaderRecord);
    open_records();
    entry = &claim(header, kInFlight);
    close_records();
  } else if (entry->state == kSealed) {
    check_unchanged(*entry, header);
  }
  // Made and thrown, or rethrown: only trusted code has run since.
  const bool in_flight = entry->state != kSealed;
  unlock_records();
  check_handlers();
  constexpr int kInstallContext = 7;
  const int reason =
      __gxx_personality_v0(version, actions, exception_class, unwind_header, context);
  // Landing in metered code: from here on the header is compared. While it
  // flies, nothing is kept (the unwinder and the personality change the
  // header between its frames, and nothing else runs).
  if (in_flight && reason != kInstallContext) return reason;
  lock_records();
  seal_changed(*entry, header, kSealed);
  unlock_records();
  return reason;
}

void* __vumo_cxa_begin_catch(void* unwind_header) {
  ExceptionHeader* const header = header_of_unwind(unwind_header);
  lock_records();
  checked_caught_chain();
  SealedException& entry = sealed_and_unchanged(header, unwind_header);
  unlock_records();
  check_handlers();
  void* const object = __cxa_begin_catch(unwind_header);
  lock_records();
  seal_changed(entry, header, kSealed);
  unlock_records();
  return object;
}

void __vumo_cxa_end_catch() {
  lock_records();
  ExceptionHeader* const top = checked_caught_chain();
  if (top == nullptr) {
    unlock_records();
    return __cxa_end_catch();
  }
  SealedException* const entry = find_sealed(top);
  // The last handler of an exception not rethrown: the call destroys it
  // (running its metered destructor) and frees it.
  const bool released = top->handler_count == 1;
  unlock_records();
  check_handlers();
  __cxa_end_catch();
  lock_records();
  if (released) {
    open_records();
    release(*entry);
    close_records();
  } else {
    seal_changed(*entry, top, kSealed);
  }
  unlock_records();
}

void __vumo_cxa_rethrow() {
  lock_records();
  if (ExceptionHeader* const top = checked_caught_chain()) {
    open_records();
    find_sealed(top)->state = kInFlight;
    close_records();
  }
  unlock_records();
  check_handlers();
  [[clang::musttail]] return vumo_library_rethrow();
}

// The exception stays sealed: between here and the next personality call
// nothing changes its header, and the personality compares it.
void __vumo_unwind_resume(void* unwind_header) {
  lock_records();
  sealed_and_unchanged(header_of_unwind(unwind_header), unwind_header);
  unlock_records();
  check_handlers();
  [[clang::musttail]] return vumo_library_resume(unwind_header);
}

#pragma clang diagnostic pop

void __vumo_terminate() {
  check_handlers();
  vumo_library_terminate();
}

// dynamic_cast follows the object's vtable pointer to the offset of the
// whole object and its type descriptor, then the whole object's vtable
// pointer, and calls virtual functions of the type descriptors: each is
// checked first. An object whose vtable is the C++ runtime's (one of its
// exception classes) is stopped too: its vtable is not the plug-in's.
void* __vumo_dynamic_cast(const void* object, const void* source_type, const void* target_type,
                          long hint) {
  if (object != nullptr) {
    const void* const* vtable = checked_vtable(object);
    const void* whole =
        static_cast<const char*>(object) + reinterpret_cast<const long*>(vtable)[-2];
    const void* const* whole_vtable = checked_vtable(whole);
    if (!known_class_type(vtable[-1])) stop_record(vtable - 1, kTypeRecord);
    if (whole_vtable[-1] != vtable[-1] && !known_class_type(whole_vtable[-1]))
      stop_record(whole_vtable - 1, kTypeRecord);
  }
  if (!known_class_type(source_type)) stop_record(source_type, kTypeRecord);
  if (!known_class_type(target_type)) stop_record(target_type, kTypeRecord);
  return __dynamic_cast(object, source_type, target_type, hint);
}

}  // extern "C"
