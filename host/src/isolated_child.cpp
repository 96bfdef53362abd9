#include "isolated_child.h"

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "child_channel.h"
#include "sandbox.h"
#include "sealed_memory.h"
#include "vumo/metering/contract.h"
#include "vumo_host/allocator.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VUMO_HOST_LEAK_CHECKED 1
#endif
#endif

#ifdef VUMO_HOST_LEAK_CHECKED
namespace {
// Set in an isolated child, which its parent traces.
bool g_traced_child = false;
}  // namespace

// LeakSanitizer's check at exit stops the process's threads with ptrace,
// which fails in a process that is traced already and turns the exit into a
// fatal error (status 1, not the plug-in's 87). In the traced child the
// check is off; every other process of a sanitizer build keeps it.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
  return g_traced_child ? 1 : 0;
}
#endif

namespace vumo_host::detail {
namespace {

using vumo_host::detail::Unsealed;

// Status of a child that lost its channel to the parent (or could not set
// itself up): the parent reports it as a crash.
constexpr int kChannelLostStatus = 3;
// Status of a child whose plug-in could not go on without a refused block,
// the command-line tools' status for running out of memory: a crash too.
constexpr int kOutOfMemoryStatus = 2;

// The host allocator's counts and the plug-in's bytes held as the call
// starts, against which its end is measured: by the child itself when the
// call returns, by the parent (read_host_memory_at_end) when the child ends
// inside it.
struct CallStart {
  uint64_t started;  // 1 once the fields below are set
  AllocatorCounts host;
  int64_t plugin_bytes;
};

// What host code in the child reads while the plug-in runs (the save
// callback) and after its call returns: sealed (sealed_memory.h), written
// before the call only, so nothing the plug-in writes changes where frames
// go, what a solution may hold or what the end-of-call message says. A
// forked child keeps it at the parent's own address, where the parent reads
// the call's start at the child's end.
struct ChildState {
  int message_fd;
  uint64_t num_items;  // of the challenge: a saved solution holds at most as many
  CallStart call_start;
  Plugin::CodeSpan plugin_code;  // the plug-in's own functions lie here
};
static_assert(sizeof(ChildState) <= kChildStateBytes);

ChildState& child_state() { return *static_cast<ChildState*>(child_state_root()); }

// A system call made here, not through the C library, whose wrappers read
// thread state the plug-in can write (the cancellation flags) and set errno.
// Returns the kernel's result (a negated error number on failure).
long system_call(long number, long first, long second, long third) {
  long result = number;
  __asm__ volatile("syscall"
                   : "+a"(result)
                   : "D"(first), "S"(second), "d"(third)
                   : "rcx", "r11", "memory");
  return result;
}

// Ends the child by the system call itself: no exit handler, stdio buffer or
// other data of the C library's runs after the plug-in's call.
[[noreturn]] void end_child(int status) {
  system_call(SYS_exit_group, status, 0, 0);
  __builtin_trap();
}

// Writes every byte of the frame or ends the child: a parent that stopped
// listening has nothing more to learn.
void send_frame(FrameKind kind, const void* first, uint64_t first_length,
                const void* second = nullptr, uint64_t second_length = 0) {
  FrameHeader header;
  header.kind = static_cast<uint32_t>(kind);
  header.length = first_length + second_length;
  iovec parts[3] = {{&header, sizeof(header)},
                    {const_cast<void*>(first), first_length},
                    {const_cast<void*>(second), second_length}};
  int index = 0;
  while (index < 3) {
    if (parts[index].iov_len == 0) {
      ++index;
      continue;
    }
    const long written = system_call(SYS_writev, child_state().message_fd,
                                     reinterpret_cast<long>(parts + index), 3 - index);
    if (written < 0) {
      if (written == -EINTR) continue;
      end_child(kChannelLostStatus);
    }
    for (size_t left = static_cast<size_t>(written); left > 0 && index < 3;) {
      const size_t taken = left < parts[index].iov_len ? left : parts[index].iov_len;
      parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + taken;
      parts[index].iov_len -= taken;
      left -= taken;
      if (parts[index].iov_len == 0) ++index;
    }
  }
}

// What the host's allocator saw during the call beside what the plug-in
// counted, for the parent to compare: the blocks the plug-in holds are the
// ones the host handed out and did not get back.
HostMemoryCheck host_memory_over_call(const CallStart& start, const AllocatorCounts& now,
                                      int64_t plugin_bytes_now) {
  return HostMemoryCheck{now.live_blocks - start.host.live_blocks,
                         now.live_bytes - start.host.live_bytes, now.refusals - start.host.refusals,
                         plugin_bytes_now - start.plugin_bytes};
}

void send_host_memory(const Plugin& plugin) {
  const HostMemoryCheck check = host_memory_over_call(child_state().call_start, allocator_counts(),
                                                      plugin.counters().curr_memory_usage);
  const uint64_t words[4] = {static_cast<uint64_t>(check.live_blocks),
                             static_cast<uint64_t>(check.live_bytes), check.refusals,
                             static_cast<uint64_t>(check.plugin_bytes)};
  send_frame(FrameKind::kHostMemory, words, sizeof(words));
}

// Copies `size` bytes at `address` in process `pid` (the same address as in
// this process: the child is a fork of it) to `into`.
bool read_child_bytes(pid_t pid, const void* address, void* into, std::size_t size) {
  iovec local{into, size};
  iovec remote{const_cast<void*>(address), size};
  return ::process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// The host's save_solution in the child: forwards each saved solution to
// the parent before the plug-in goes on. The context is the plug-in's to
// pass (the runtime checks only that this function is the one entry_point
// was handed), so nothing is taken from it: what a save may hold and where
// it goes come from the sealed state.
void save_to_parent(void*, const uint64_t* items, uint64_t count) {
  if (count > child_state().num_items || (items == nullptr && count > 0)) {
    send_frame(FrameKind::kInvalidSolution, &count, sizeof(count));
    return;
  }
  send_frame(FrameKind::kSolution, items, count * sizeof(uint64_t));
}

// What vumo_alloc_error does in the child: the host's own handler (a
// tool's message through stdio and a string) would run on the C library's
// heap and stdio objects, which the plug-in may have rewritten by then. One
// fixed line and the end, by system calls; the parent reports a crash.
[[noreturn]] void refused_in_child(uint64_t, uint64_t) {
  static constexpr char kLine[] =
      "vumo host: out of memory: a block the plug-in cannot go on without was refused\n";
  system_call(SYS_write, STDERR_FILENO, reinterpret_cast<long>(kLine), sizeof(kLine) - 1);
  end_child(kOutOfMemoryStatus);
}

constexpr vumo_knapsack_callback_operations kSaveToParent = {
    sizeof(vumo_knapsack_callback_operations), &save_to_parent};

void send_message(FrameKind kind, const void* head, uint64_t head_length, std::string_view text) {
  const uint64_t length = text.size() < kMaxMessageBytes ? text.size() : kMaxMessageBytes;
  send_frame(kind, head, head_length, text.data(), length);
}

// Whether `target` is the entry of a function of the plug-in of the type
// whose id is `type_id`: inside its code, with the id in the 4 bytes in
// front, where the pass puts it before every function a pointer can reach
// (the check metered code makes before its own calls through pointers).
bool plugin_function(const void* target, const Plugin::CodeSpan& code, uint32_t type_id) {
  const auto at = reinterpret_cast<uint64_t>(target);
  if (at - code.start >= code.end - code.start || at - code.start < sizeof(uint32_t)) return false;
  uint32_t id = 0;
  std::memcpy(&id, reinterpret_cast<const char*>(at - sizeof(id)), sizeof(id));
  return id == type_id;
}

// The message of the error value the plug-in returned, read through the
// value's own operation only when that is a function of the plug-in of the
// operation's type: host code calls nothing else the plug-in names. The
// value is not released (the child ends right after).
std::string_view error_message(const vumo_error* error) {
  static constexpr char kMessageType[] = "ptr (ptr, ptr)";  // const char* (error*, uint64_t*)
  static constexpr uint32_t kMessageTypeId =
      vumo_metering_call_type_id(kMessageType, sizeof(kMessageType) - 1);
  const auto message = error->operations->message;
  if (!plugin_function(reinterpret_cast<const void*>(message), child_state().plugin_code,
                       kMessageTypeId))
    return "the error value's message operation is not a function of the plug-in";
  // The plug-in writes the length: into a block of the host's allocator,
  // not into this frame, which is on the thread's machine stack, where the
  // store guard stops every metered write.
  auto* length = static_cast<uint64_t*>(vumo_alloc(sizeof(uint64_t), alignof(uint64_t)));
  if (length == nullptr) return "no memory to read the error value's message";
  *length = 0;
  const char* bytes = message(error, length);
  return {bytes, *length < kMaxMessageBytes ? *length : kMaxMessageBytes};
}

}  // namespace

std::optional<HostMemoryCheck> read_host_memory_at_end(pid_t pid, int64_t plugin_bytes_now) {
  CallStart start;
  if (!read_child_bytes(pid, &child_state().call_start, &start, sizeof(start)) ||
      start.started != 1)
    return std::nullopt;
  const AllocatorCountsBlock block = allocator_counts_block();
  std::vector<unsigned char> copy(block.size);
  if (!read_child_bytes(pid, block.address, copy.data(), copy.size())) return std::nullopt;
  return host_memory_over_call(start, allocator_counts_in(copy.data()), plugin_bytes_now);
}

void run_isolated_child(const vumo_challenges::knapsack::Challenge& challenge,
                        const IsolatedRunOptions& options, int message_fd, int stdout_fd,
                        int stderr_fd, int go_fd) {
#ifdef VUMO_HOST_LEAK_CHECKED
  g_traced_child = true;
#endif
  // Its own process group, so the parent's kill reaches whatever it starts.
  setpgid(0, 0);
  // Nothing runs before the parent traces this process.
  char go = 0;
  ssize_t got = 0;
  do {
    got = ::read(go_fd, &go, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) _exit(kChannelLostStatus);
  close(go_fd);
  if (dup2(stdout_fd, STDOUT_FILENO) < 0 || dup2(stderr_fd, STDERR_FILENO) < 0)
    _exit(kChannelLostStatus);
  for (const int fd : {stdout_fd, stderr_fd})
    if (fd > STDERR_FILENO) close(fd);
  {
    const Unsealed open;
    child_state().message_fd = keep_only_boundary_descriptors(message_fd);
  }
  if (child_state().message_fd < 0) _exit(kChannelLostStatus);
  // Unbuffered before the box is closed: stdio would otherwise ask the
  // kernel about the descriptor (fstat) at the first printf, which the box
  // does not allow; and nothing is left in a buffer to flush after the call,
  // when the C library's data is no longer the host's to trust.
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  try {
    // The limits hold from the load on, and so does a first filter that
    // lets the loader open and map the plug-in's files (and the plug-in's
    // constructors nothing more); the call's narrower filter comes after it.
    try {
      apply_resource_limits(options.address_space_bytes, options.cpu_seconds);
    } catch (const std::exception& error) {
      throw PluginLoadError(error.what());
    }
    try {
      enter_loading_box(child_state().message_fd);
    } catch (const std::exception& error) {
      throw PluginLoadError(error.what());
    }
    const Plugin plugin = Plugin::load(options.plugin_path);
    if (options.fuel) plugin.set_fuel_remaining(*options.fuel);
    const int64_t budget = plugin.counters().fuel_remaining;
    try {
      enter_sandbox(child_state().message_fd);
    } catch (const std::exception& error) {
      throw PluginLoadError(error.what());
    }
    // The hyperparameter text's buffer, which the host allocates in the call
    // and hands over, is the plug-in's from the start: the plug-in counts its
    // release without having counted obtaining it, so its count is taken as
    // if it had.
    {
      const Unsealed open;
      ChildState& state = child_state();
      state.num_items = challenge.weights.size();
      state.plugin_code = plugin.code_span();
      state.call_start.host = allocator_counts();
      state.call_start.plugin_bytes = plugin.counters().curr_memory_usage;
      if (const auto& text = options.hyperparameters.text)
        state.call_start.plugin_bytes -=
            static_cast<int64_t>(text->size() + options.hyperparameters.extra_capacity);
      state.call_start.started = 1;
    }
    set_allocation_failure_handler(&refused_in_child);
    send_frame(FrameKind::kStarted, &budget, sizeof(budget));

    // From the call on, host code here reads only the sealed state, this
    // frame (on the machine stack, which metered writes cannot reach) and
    // what it checks, and asks nothing of the C library: no allocation, no
    // stdio, no exit handler.
    const vumo_error* error =
        enter_entry_point(plugin, vumo::challenge_handle(challenge), &child_state(), &kSaveToParent,
                          options.hyperparameters);
    const std::string_view message = error == nullptr ? std::string_view() : error_message(error);
    struct {
      uint64_t ok;
      CounterWords counters;
    } head{error == nullptr ? 1u : 0u, {}};
    encode_counters(plugin.counters(), head.counters);
    send_host_memory(plugin);
    send_message(FrameKind::kFinished, &head, sizeof(head), message);
    // The plug-in is never unloaded, and nothing else of the parent's
    // process image runs here.
    end_child(0);
  } catch (const PluginLoadError& error) {
    send_message(FrameKind::kLoadFailed, nullptr, 0, error.what());
    _exit(0);
  } catch (...) {
    _exit(kChannelLostStatus);
  }
}

}  // namespace vumo_host::detail
