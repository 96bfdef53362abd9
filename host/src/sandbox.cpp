#include "sandbox.h"

#include "vumo_host/isolated_run.h"

#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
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

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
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

bool sandbox_available() { return !kSanitized; }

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
  if (address_space_bytes && sandbox_available())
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
}

}  // namespace

void enter_loading_box(int message_fd) {
  if (!sandbox_available()) return;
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
