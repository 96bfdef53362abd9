#include "sandbox.h"

#include "vumo_host/isolated_run.h"

#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace vumo_host::detail {
namespace {

// Which sanitizer runtime the build carries, if any.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VUMO_HOST_ADDRESS_SANITIZER 1
#endif
#if __has_feature(undefined_behavior_sanitizer)
#define VUMO_HOST_UNDEFINED_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define VUMO_HOST_THREAD_SANITIZER 1
#endif
#if __has_feature(memory_sanitizer)
#define VUMO_HOST_MEMORY_SANITIZER 1
#endif
#endif
#if defined(VUMO_HOST_ADDRESS_SANITIZER) || defined(VUMO_HOST_UNDEFINED_SANITIZER) || \
    defined(VUMO_HOST_THREAD_SANITIZER) || defined(VUMO_HOST_MEMORY_SANITIZER)
#define VUMO_HOST_SANITIZED 1
#endif

#if defined(VUMO_HOST_ADDRESS_SANITIZER) || defined(VUMO_HOST_THREAD_SANITIZER) || \
    defined(VUMO_HOST_MEMORY_SANITIZER)
// The sanitizers reserve terabytes of address space for their shadow memory.
constexpr bool kAddressSpaceLimited = false;
#else
constexpr bool kAddressSpaceLimited = true;
#endif

// Every build boxes its isolated calls, the sanitizer builds with what their
// runtimes ask of the kernel added (allow_the_call, enter_loading_box),
// except MemorySanitizer builds, which the project does not make and whose
// runtime nobody has looked at for it.
#ifdef VUMO_HOST_MEMORY_SANITIZER
constexpr bool kBoxed = false;
#else
constexpr bool kBoxed = true;
#endif

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

void set_limit(int resource, rlim_t soft, rlim_t hard, const char* name) {
  const rlimit limit{soft, hard};
  if (::setrlimit(resource, &limit) != 0) fail(std::string("cannot set ") + name, errno);
}

// Conditions on a system call's argument `index`: equal to `value`, and
// with the bits of `mask` all clear.
scmp_arg_cmp argument_is(unsigned index, uint64_t value) {
  return scmp_arg_cmp{index, SCMP_CMP_EQ, value, 0};
}
scmp_arg_cmp argument_lacks(unsigned index, uint64_t mask) {
  return scmp_arg_cmp{index, SCMP_CMP_MASKED_EQ, mask, 0};
}

class Filter {
 public:
  Filter() : context_(seccomp_init(SCMP_ACT_KILL_PROCESS)) {
    if (context_ == nullptr) throw std::runtime_error("cannot start a seccomp filter");
    // For every thread of the process, not only the one installing it (a
    // sanitizer's thread of its own, in a ThreadSanitizer build).
    const int result = seccomp_attr_set(context_, SCMP_FLTATR_CTL_TSYNC, 1);
    if (result != 0) {
      seccomp_release(context_);
      fail("cannot have the seccomp filter hold for every thread", -result);
    }
  }
  ~Filter() { seccomp_release(context_); }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  void allow(int syscall, std::initializer_list<scmp_arg_cmp> conditions = {}) {
    const int result = seccomp_rule_add_array(context_, SCMP_ACT_ALLOW, syscall,
                                              static_cast<unsigned>(conditions.size()),
                                              conditions.size() ? conditions.begin() : nullptr);
    if (result != 0)
      fail("cannot add system call " + std::to_string(syscall) + " to the filter", -result);
  }

  void load() {
    // No new privileges (the library's default) lets an unprivileged process
    // install the filter; it stays for the rest of the process's life.
    const int result = seccomp_load(context_);
    if (result != 0) fail("cannot install the seccomp filter", -result);
  }

 private:
  scmp_filter_ctx context_;
};

}  // namespace

bool sandbox_available() { return kBoxed; }

int keep_only_boundary_descriptors(int message_fd) {
  if (message_fd != kMessageDescriptor) {
    if (::dup2(message_fd, kMessageDescriptor) < 0) return -1;
    ::close(message_fd);
  }
  // The descriptors a process may have are far fewer than this; close_range
  // closes those that are open.
  if (::close_range(kMessageDescriptor + 1, ~0U, 0) != 0) return -1;
  return kMessageDescriptor;
}

const char* refusal_note() {
#ifdef VUMO_HOST_SANITIZED
  return " (in this sanitizer build also the end of a sanitizer's report inside the call, "
         "whose first lines are then on the child's standard error)";
#else
  return "";
#endif
}

std::string system_call_name(long number) {
  if (number >= 0 && number <= INT32_MAX) {
    if (char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, static_cast<int>(number))) {
      std::string text = name;
      std::free(name);
      return text;
    }
  }
  return "system call " + std::to_string(number);
}

void apply_resource_limits(std::optional<uint64_t> address_space_bytes,
                           std::optional<uint64_t> cpu_seconds) {
  if (address_space_bytes && kAddressSpaceLimited)
    set_limit(RLIMIT_AS, *address_space_bytes, *address_space_bytes, "the address-space limit");
  // SIGXCPU at the limit; SIGKILL a second later should the process survive it.
  if (cpu_seconds) set_limit(RLIMIT_CPU, *cpu_seconds, *cpu_seconds + 1, "the CPU-time limit");
}

namespace {

// What the call itself needs; see enter_sandbox in sandbox.h.
void allow_the_call(Filter& filter, int message_fd) {
  // Output: the plug-in's standard output (the parent reads the exhaustion
  // line there) and standard error (failure reports), with write(2). The
  // frames to the parent go out with writev(2) on their own descriptor:
  // a plug-in built by vumo_add_metered_plugin imports write, not writev,
  // so it cannot write into the report channel through its imports.
  filter.allow(SCMP_SYS(write), {argument_is(0, STDOUT_FILENO)});
  filter.allow(SCMP_SYS(write), {argument_is(0, STDERR_FILENO)});
  filter.allow(SCMP_SYS(writev), {argument_is(0, static_cast<uint64_t>(message_fd))});
  // Memory for the host's allocator (malloc grows by brk and mmap, shrinks
  // by munmap and madvise, moves large blocks by mremap, guards arenas by
  // mprotect), never executable: new code cannot be written and then run.
  filter.allow(SCMP_SYS(mmap), {argument_lacks(2, PROT_EXEC)});
  filter.allow(SCMP_SYS(mprotect), {argument_lacks(2, PROT_EXEC)});
  // The host's allocator tags the pages of its bookkeeping with its
  // protection key (host/src/sealed_memory.h) as it grows.
  filter.allow(SCMP_SYS(pkey_mprotect), {argument_lacks(2, PROT_EXEC)});
  filter.allow(SCMP_SYS(munmap));
  filter.allow(SCMP_SYS(mremap));
  filter.allow(SCMP_SYS(madvise));
  filter.allow(SCMP_SYS(brk));
  // Locks of the C and C++ runtimes (stdio, function-local statics, the
  // unwinder's object list), clocks (when the vDSO is not used) and yields.
  filter.allow(SCMP_SYS(futex));
  filter.allow(SCMP_SYS(clock_gettime));
  filter.allow(SCMP_SYS(clock_getres));
  filter.allow(SCMP_SYS(gettimeofday));
  filter.allow(SCMP_SYS(sched_yield));
  filter.allow(SCMP_SYS(getrandom));  // malloc's first use in a thread may seed from it
  // Ending: exit and exit_group; abort raises SIGABRT at itself (the signal
  // mask, its own process and thread ids, tgkill to itself only); returning
  // from a signal handler and restarting an interrupted call.
  filter.allow(SCMP_SYS(exit));
  filter.allow(SCMP_SYS(exit_group));
  filter.allow(SCMP_SYS(rt_sigreturn));
  filter.allow(SCMP_SYS(restart_syscall));
  filter.allow(SCMP_SYS(rt_sigprocmask));
  filter.allow(SCMP_SYS(getpid));
  filter.allow(SCMP_SYS(gettid));
  filter.allow(SCMP_SYS(tgkill), {argument_is(0, static_cast<uint64_t>(::getpid()))});
#ifdef VUMO_HOST_ADDRESS_SANITIZER
  // AddressSanitizer asks, before every call that does not return (_exit, a
  // throw), whether the thread runs on an alternate signal stack: a query,
  // no stack given.
  filter.allow(SCMP_SYS(sigaltstack), {argument_is(0, 0)});
#endif
#if defined(VUMO_HOST_ADDRESS_SANITIZER) || defined(VUMO_HOST_UNDEFINED_SANITIZER)
  // A sanitizer report first asks whether standard error is a terminal.
  filter.allow(SCMP_SYS(ioctl), {argument_is(0, STDERR_FILENO), argument_is(1, TCGETS)});
  // UndefinedBehaviorSanitizer's check of a virtual call's object (and
  // AddressSanitizer's own probes) find out whether memory can be read by
  // writing it into a pipe made for the purpose, then closing it. Every
  // descriptor above the message channel is one the process made itself
  // (keep_only_boundary_descriptors closed the rest, and the box lets it
  // make nothing but pipes), so writing and closing those reaches nothing
  // outside the process.
  filter.allow(SCMP_SYS(pipe2), {argument_is(1, 0)});
  filter.allow(SCMP_SYS(write), {scmp_arg_cmp{0, SCMP_CMP_GT, kMessageDescriptor, 0}});
  filter.allow(SCMP_SYS(close), {scmp_arg_cmp{0, SCMP_CMP_GT, kMessageDescriptor, 0}});
#endif
#ifdef VUMO_HOST_THREAD_SANITIZER
  // ThreadSanitizer's background thread, which it starts in a forked child
  // (and which may still be starting when the box closes): the C library's
  // start of a thread registers its restartable sequences and its robust
  // futex list, and the thread sleeps between its rounds.
  filter.allow(SCMP_SYS(rseq));
  filter.allow(SCMP_SYS(set_robust_list));
  filter.allow(SCMP_SYS(nanosleep));
  filter.allow(SCMP_SYS(clock_nanosleep));
#endif
  // (A sanitizer report's stack trace needs more, the map of the process's
  // memory and a symbolizer process, which the box does not give: a finding
  // inside the call prints its first lines, and the box then kills the
  // child at the first such call, which the report names.)
}

}  // namespace

void enter_loading_box(int message_fd) {
  if (!sandbox_available()) return;
#ifdef VUMO_HOST_SANITIZED
  // A sanitizer's report of a fatal signal needs what the box refuses (the
  // process's memory map, a symbolizer process): in the box the kernel
  // takes such signals, as it does in every other build, so a crash is
  // reported with its signal rather than as the box's kill.
  for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    if (::sigaction(signal_number, &action, nullptr) != 0)
      fail("cannot reset the handler of signal " + std::to_string(signal_number), errno);
  }
#endif
  Filter filter;
  allow_the_call(filter, message_fd);
  // What the dynamic loader needs to load the plug-in and the libraries it
  // names: files opened read-only, their size, their bytes, mapped with
  // code that is never writable at the same time.
  filter.allow(SCMP_SYS(openat), {argument_lacks(2, O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND)});
  filter.allow(SCMP_SYS(newfstatat));
  filter.allow(SCMP_SYS(fstat));
  filter.allow(SCMP_SYS(read));
  filter.allow(SCMP_SYS(pread64));
  filter.allow(SCMP_SYS(close));
  // A plug-in named by a relative path: the loader makes its origin absolute.
  filter.allow(SCMP_SYS(getcwd));
#ifdef VUMO_HOST_THREAD_SANITIZER
  // ThreadSanitizer follows each library the loader loads, reading the
  // links of /proc/self (a read, as the loader's own reads are).
  filter.allow(SCMP_SYS(readlinkat));
#endif
  filter.allow(SCMP_SYS(mmap),
               {scmp_arg_cmp{2, SCMP_CMP_MASKED_EQ, PROT_WRITE | PROT_EXEC, PROT_EXEC}});
  // Stacking the call's filter on this one (a filter can only take away).
  filter.allow(SCMP_SYS(prctl), {argument_is(0, PR_SET_NO_NEW_PRIVS)});
  filter.allow(SCMP_SYS(seccomp));
  filter.load();
}

void enter_sandbox(int message_fd) {
  if (!sandbox_available()) return;
  Filter filter;
  allow_the_call(filter, message_fd);
  filter.load();
}

}  // namespace vumo_host::detail

namespace vumo_host {
bool isolation_box_available() { return detail::sandbox_available(); }
}  // namespace vumo_host
