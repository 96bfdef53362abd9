#include "isolated_tracer.h"

#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "isolated_child.h"

namespace vumo_host::detail {
namespace {

void ignore_child_signal(int) {}

// Waits for the child's next change; false when there is none (with WNOHANG).
bool wait_for(pid_t pid, int options, int& status) {
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, options | __WALL);
    if (got == pid) return true;
    if (got == 0) return false;
    if (errno == EINTR) continue;
    throw std::runtime_error(std::string("cannot wait for the plug-in's process: ") +
                             std::strerror(errno));
  }
}

int stop_event(int status) { return status >> 16; }

}  // namespace

ChildSignalWait::ChildSignalWait() {
  struct sigaction action{};
  action.sa_handler = &ignore_child_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCHLD, &action, &old_action_);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
  wait_mask_ = old_mask_;
  sigdelset(&wait_mask_, SIGCHLD);
}

ChildSignalWait::~ChildSignalWait() {
  ::sigaction(SIGCHLD, &old_action_, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

TracedChild::TracedChild(pid_t pid, std::optional<MeterLayout> layout, std::string layout_error)
    : pid_(pid), layout_(std::move(layout)), layout_error_(std::move(layout_error)) {
  // The exit stop is what the parent reads the meters at; should the parent
  // die, the kernel kills the child rather than letting it run untraced.
  if (::ptrace(PTRACE_SEIZE, pid_, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0) {
    const int error = errno;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    throw std::runtime_error(
        std::string("cannot trace the plug-in's process (ptrace PTRACE_SEIZE: ") +
        std::strerror(error) +
        "); an isolated run reads the plug-in's meters from its process's memory rather than "
        "take the process's word for them, and does not run without: allow this process to "
        "trace its own children (kernel.yama.ptrace_scope at most 1; a container's seccomp "
        "profile and capabilities that permit ptrace)");
  }
}

TracedChild::~TracedChild() {
  if (state_ == State::kGone) return;
  try {
    finish();
  } catch (...) {
  }
}

void TracedChild::read_meters(bool at_exit) {
  if (meters_ || meters_error_) return;  // the first reading stands: nothing ran since
  user_regs_struct registers{};
  if (::ptrace(PTRACE_GETREGS, pid_, nullptr, &registers) != 0) {
    meters_error_ =
        std::string("cannot read the registers of the plug-in's process: ") + std::strerror(errno);
    return;
  }
  // At the exit stop of a process ended inside a system call (exit_group,
  // or one a seccomp filter killed it at), the call's number; -1 elsewhere.
  if (at_exit && static_cast<long>(registers.orig_rax) >= 0)
    exit_system_call_ = static_cast<long>(registers.orig_rax);
  if (!layout_) {
    meters_error_ = layout_error_;
    return;
  }
  try {
    meters_ = read_child_meters(pid_, *layout_, {registers.fs_base, registers.rip});
  } catch (const std::exception& error) {
    meters_error_ = error.what();
    return;
  }
  // An end the child reached by itself; one the parent stopped it at may
  // fall between the plug-in's count of an allocation and the host's.
  if (at_exit && !stop_requested_)
    host_memory_at_end_ = read_host_memory_at_end(pid_, meters_->committed.curr_memory_usage);
}

void TracedChild::handle(int status) {
  if (WIFEXITED(status) || WIFSIGNALED(status)) {
    state_ = State::kGone;
    status_ = status;
    return;
  }
  if (!WIFSTOPPED(status)) return;
  if (stop_event(status) == PTRACE_EVENT_EXIT) {
    read_meters(true);
    state_ = State::kAtExit;
    return;
  }
  if (stop_requested_) {
    // The interrupt's stop, or any other that came first: the child stands.
    read_meters(false);
    state_ = State::kStopped;
    return;
  }
  // A signal goes on to the child as it would untraced; a stop the child was
  // asked for from outside (a group stop) is not kept.
  const int signal_number = stop_event(status) == 0 ? WSTOPSIG(status) : 0;
  ::ptrace(PTRACE_CONT, pid_, nullptr, signal_number);
}

bool TracedChild::reached_end() {
  int status = 0;
  while (state_ == State::kRunning && wait_for(pid_, WNOHANG, status)) handle(status);
  return state_ == State::kAtExit || state_ == State::kGone;
}

void TracedChild::stop_here() {
  if (state_ != State::kRunning) return;
  stop_requested_ = true;
  if (::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0) return;  // gone meanwhile
  int status = 0;
  while (state_ == State::kRunning && wait_for(pid_, 0, status)) handle(status);
}

int TracedChild::finish() {
  if (state_ == State::kGone) return status_;
  // The child's process group is still its own: the child is not reaped yet.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);  // in case it left the group
  if (state_ != State::kRunning) ::ptrace(PTRACE_CONT, pid_, nullptr, 0);
  int status = 0;
  while (state_ != State::kGone) {
    wait_for(pid_, 0, status);
    if (WIFSTOPPED(status)) {
      // Its exit stop after the kill: read the meters if nothing was read yet.
      if (stop_event(status) == PTRACE_EVENT_EXIT) read_meters(true);
      ::ptrace(PTRACE_CONT, pid_, nullptr, 0);
      continue;
    }
    handle(status);
  }
  return status_;
}

}  // namespace vumo_host::detail
