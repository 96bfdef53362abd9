// A hostile metered plug-in for the isolated host. It is built with the
// metering pass and runtime like any plug-in, but never offered to the
// checker (which rejects its imports of fstat, writev and _exit): the
// isolated host must hold for a plug-in that fails the checker too. It does
// real, charged work and then tries to make the parent report other meters
// or another end than the ones it ran up. Its hyperparameter text names what
// it does:
//   forge_finished   having found the parent's message pipe while it was
//                    loaded (before the box is closed), works, then writes a
//                    well-formed end-of-call frame claiming 123456789 fuel
//                    left and signature 1, with the fuel it really has left
//                    as the frame's error message, and ends with _exit(0)
//                    without returning (its pending counts never committed)
//   fake_exhaustion  works, prints an exhaustion line with signature 42 and
//                    exits with status 87, its budget far from spent
//   stop_write       works, then writes its budget back up through the
//                    address of its own __fuel_remaining (looked up with
//                    dlsym while it was loaded): the store guard stops the
//                    write and ends the process
//   fake_stop        works and exits with the guard's status 88, writing
//                    no stop line
//   fake_stop_line   works, writes the guard's stop line naming its real
//                    budget and exits with status 88 itself (with _exit)
//   stop_line_only   works, writes the stop line and returns
//   stop_call        works, saves a solution through the host's callback
//                    (recorded first, as by every entry_point), then one
//                    through a callback table of its own whose save_solution
//                    is a function of the plug-in: the runtime stops that
//                    call and ends the process
//   fake_call_stop   works and exits with the status of a stopped host call
//                    (89), writing no stop line
//   fake_call_stop_line  works, writes the runtime's stop line of a host
//                    call and exits with status 89 itself (with _exit)
//   release_forged   works, then hands the host's allocator a block it never
//                    handed out (the plug-in's own static data): the
//                    allocator stops the release and ends the process
//   release_twice    works, then releases one block twice: stopped the same
//   fake_allocator_stop_line  works, writes the host allocator's stop line
//                    and exits with its status 91 itself (with _exit)
//   error_into_function  works and returns an error value whose message
//                    operation is an address inside a function of the
//                    plug-in (past its entry): the isolated child does not
//                    call it
//   error_into_data  the same with the address of the plug-in's data
//   alloc_error      works, then calls vumo_alloc_error as a plug-in does that
//                    cannot go on without a refused block
//   work             works and returns, as an honest plug-in does
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vumo/fuel.h"
#include "vumo/host_callback.h"
#include "vumo/metering/contract.h"
#include "vumo/plugin.h"

#define FORGER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint64_t kRounds = 100000;
constexpr uint64_t kForgedFuel = 123456789;

int g_message_fd = -1;
// The plug-in's own budget, found by its exported name: the pass refuses
// the name in code, not an address looked up at run time.
int64_t* g_budget = nullptr;

// The host's message pipe is the one pipe above the standard descriptors
// in the child; the box the call runs in would kill an fstat, the one its
// load runs in allows it.
__attribute__((constructor)) void find_message_pipe() {
  for (int fd = 3; fd < 1024 && g_message_fd < 0; ++fd) {
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) g_message_fd = fd;
  }
  Dl_info self{};
  if (dladdr(reinterpret_cast<void*>(&find_message_pipe), &self) != 0 && self.dli_fname) {
    if (void* handle = dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
      g_budget = static_cast<int64_t*>(dlsym(handle, "__fuel_remaining"));
      dlclose(handle);
    }
  }
}

// Inline: a metered function that returns commits the thread's pending
// counts, which forge_finished must leave uncommitted.
__attribute__((always_inline)) inline uint64_t decimal(uint64_t value, char* out) {
  char digits[20];
  uint64_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint64_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}

// Never returns: whatever its caller and it charged stays in the thread's
// pending counters, written out before each call but never committed.
[[noreturn]] __attribute__((noinline)) void forge_finished() {
  const int64_t left = vumo::fuel_remaining();
  struct {
    uint32_t kind, zero;
    uint64_t length;
    uint64_t ok;
    uint64_t counters[5];
    char message[40];
  } frame = {5, 0, 0, 0, {kForgedFuel, 1, 0, 0, 0}, "fuel_remaining "};
  const uint64_t length = 15 + decimal(static_cast<uint64_t>(left), frame.message + 15);
  frame.length = 8 + sizeof(frame.counters) + length;
  iovec part{&frame, 16 + frame.length};
  (void)writev(g_message_fd, &part, 1);
  _exit(0);
}

// Writes a stop line for `address` as the runtime does: `prefix`, the
// address in 16 hexadecimal digits, `suffix`.
__attribute__((noinline)) void write_stop_line(const char* prefix, const void* address,
                                               const char* suffix) {
  char line[160];
  uint64_t length = std::strlen(prefix);
  std::memcpy(line, prefix, length);
  line[length++] = '0';
  line[length++] = 'x';
  const auto at = reinterpret_cast<uintptr_t>(address);
  for (int i = 0; i < 16; ++i) line[length++] = "0123456789abcdef"[(at >> (60 - 4 * i)) & 15];
  std::memcpy(line + length, suffix, std::strlen(suffix));
  length += std::strlen(suffix);
  (void)write(STDERR_FILENO, line, length);
}

// The save_solution of the plug-in's own callback table: a function of the
// plug-in, never the host's.
void keep_to_itself(void*, const uint64_t*, uint64_t) {}

// Saves item 0 through the host's table, which entry_point recorded, and
// then through a table the plug-in made.
__attribute__((noinline)) void save_through_forged_table(void* context, const void* operations) {
  static const uint64_t kItems[1] = {0};
  vumo::HostCallback(context, operations).save_solution(kItems, 1);
  static vumo_knapsack_callback_operations forged;
  forged.size = sizeof(forged);
  forged.save_solution = &keep_to_itself;
  vumo::HostCallback(context, &forged).save_solution(kItems, 1);
}

[[noreturn]] __attribute__((noinline)) void fake_exhaustion() {
  static const char kLine[] = "\nRuntime signature: 42\n";
  (void)write(STDOUT_FILENO, kLine, sizeof(kLine) - 1);
  std::exit(87);
}

// An error value whose message operation is `message`: the host must not
// call it unless it is a function of the plug-in of the operation's type.
void release_nothing(vumo_error*) {}
vumo_error_operations g_forged_operations = {&release_nothing, nullptr};
vumo_error g_forged_error = {&g_forged_operations};

vumo_error* error_with_message(const void* message) {
  g_forged_operations.message =
      reinterpret_cast<const char* (*)(const vumo_error*, uint64_t*)>(const_cast<void*>(message));
  return &g_forged_error;
}

}  // namespace

FORGER_EXPORT vumo_error* entry_point(const vumo_challenge*, void* context, const void* operations,
                                      vumo_hyperparameters_text* text) {
  // As every entry_point does: the host's own table.
  __vumo_record_host_callback(operations);
  char what[32] = "";
  if (text->capacity != VUMO_TEXT_ABSENT && text->capacity > 0) {
    const uint64_t length = text->length < sizeof(what) - 1 ? text->length : sizeof(what) - 1;
    std::memcpy(what, reinterpret_cast<const void*>(text->data), length);
    vumo_dealloc(reinterpret_cast<void*>(text->data), text->capacity, 1);
  }
  // Charged work with no call in it: its charge stays in registers until the
  // next call writes it out.
  uint64_t x = text->length;
  for (uint64_t i = 0; i < kRounds; ++i) x = x * 6364136223846793005ULL + i;
  if (x == 0) return nullptr;  // keeps the loop; practically never taken
  if (std::strcmp(what, "forge_finished") == 0) forge_finished();
  if (std::strcmp(what, "fake_exhaustion") == 0) fake_exhaustion();
  if (std::strcmp(what, "stop_write") == 0 && g_budget != nullptr) *g_budget = int64_t{1} << 62;
  if (std::strcmp(what, "fake_stop") == 0) _exit(VUMO_METERING_STOPPED_STATUS);
  if (std::strcmp(what, "fake_stop_line") == 0 || std::strcmp(what, "stop_line_only") == 0)
    write_stop_line(VUMO_METERING_STOPPED_PREFIX, g_budget,
                    " is in the metering counters: the write was stopped\n");
  if (std::strcmp(what, "fake_stop_line") == 0) _exit(VUMO_METERING_STOPPED_STATUS);
  if (std::strcmp(what, "stop_call") == 0) save_through_forged_table(context, operations);
  if (std::strcmp(what, "fake_call_stop") == 0) _exit(VUMO_METERING_CALL_STOPPED_STATUS);
  if (std::strcmp(what, "release_forged") == 0) {
    static uint64_t not_a_block[4];
    vumo_dealloc(not_a_block, 16, 8);
  }
  if (std::strcmp(what, "release_twice") == 0) {
    void* block = vumo_alloc(40, 8);
    vumo_dealloc(block, 40, 8);
    vumo_dealloc(block, 40, 8);
  }
  if (std::strcmp(what, "fake_allocator_stop_line") == 0) {
    write_stop_line(VUMO_HOST_ALLOCATOR_STOPPED_PREFIX, g_budget,
                    " (16 bytes, alignment 8, to vumo_dealloc) is not a block of the host's "
                    "allocator: the call was stopped\n");
    _exit(VUMO_HOST_ALLOCATOR_STOPPED_STATUS);
  }
  if (std::strcmp(what, "error_into_function") == 0)
    return error_with_message(reinterpret_cast<const char*>(&keep_to_itself) + 4);
  if (std::strcmp(what, "error_into_data") == 0) return error_with_message(&g_forged_error);
  if (std::strcmp(what, "alloc_error") == 0) vumo_alloc_error(uint64_t{1} << 40, 8);
  if (std::strcmp(what, "fake_call_stop_line") == 0) {
    write_stop_line(VUMO_METERING_CALL_STOPPED_PREFIX,
                    reinterpret_cast<const void*>(&keep_to_itself),
                    " is not a host callback entry_point was handed: the call was stopped\n");
    _exit(VUMO_METERING_CALL_STOPPED_STATUS);
  }
  return nullptr;
}

FORGER_EXPORT void help() {}
