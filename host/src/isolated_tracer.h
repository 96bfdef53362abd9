// The parent's hold on the child of an isolated run (see
// vumo_host/isolated_run.h): it traces the child with ptrace, so that every
// end of the child — the host code's exit after the call, an exit the
// plug-in makes itself (the exhaustion path or a forged one), a fatal
// signal, the box's kill, the parent's own kill — stops it once more with
// its memory intact. The parent reads the meters at that stop, from the
// child's memory, before it lets the child go.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "isolated_meters.h"
#include "vumo_host/isolated_run.h"

namespace vumo_host::detail {

// While it lives, SIGCHLD (which the kernel sends this process at each stop
// and at the end of a traced child) is blocked and has a handler that does
// nothing, so that a wait with wait_mask() (ppoll) returns at each of them
// and none is lost between a check and the wait. Restores both at the end.
class ChildSignalWait {
 public:
  ChildSignalWait();
  ~ChildSignalWait();
  ChildSignalWait(const ChildSignalWait&) = delete;
  ChildSignalWait& operator=(const ChildSignalWait&) = delete;
  // The signal mask to wait with: this thread's own, SIGCHLD not blocked.
  const sigset_t* wait_mask() const { return &wait_mask_; }

 private:
  struct sigaction old_action_{};
  sigset_t old_mask_{};
  sigset_t wait_mask_{};
};

class TracedChild {
 public:
  // Traces `pid`, a child of this process that waits to be told before it
  // does anything (so nothing of it runs untraced). `layout` says where the
  // plug-in keeps its meters; without one (the parent could not read the
  // plug-in file) `layout_error` says why, and no meters are read. Throws
  // std::runtime_error naming the cause when the kernel refuses to trace.
  TracedChild(pid_t pid, std::optional<MeterLayout> layout, std::string layout_error);
  // Kills and reaps a child that is still there.
  ~TracedChild();
  TracedChild(const TracedChild&) = delete;
  TracedChild& operator=(const TracedChild&) = delete;

  // Handles every stop the child is in now: signals go on to it as they
  // would untraced; at its exit stop the meters are read. True once the
  // child has reached its exit.
  bool reached_end();
  // Stops the child where it is (a timeout, a faulty message) and reads the
  // meters there, unless it has reached its exit already.
  void stop_here();
  // Kills what is left of the child's process group (the child itself
  // included, unless it is at its exit already), lets the child end and
  // reaps it. Returns its wait status.
  int finish();

  // The meters as the child ended or was stopped; absent when they could
  // not be read, and then meters_error() says why.
  const std::optional<ChildMeters>& meters() const { return meters_; }
  const std::optional<std::string>& meters_error() const { return meters_error_; }
  // The system call the child was in when it reached its exit (the one the
  // box refused, for a child the box killed); unknown when the registers
  // could not be read or the child ended otherwise than at its exit stop.
  std::optional<long> exit_system_call() const { return exit_system_call_; }
  // The host's memory over the call as the child reached its exit by
  // itself inside the call (read_host_memory_at_end); nothing when the call
  // had not started, the parent stopped the child first or the meters could
  // not be read.
  const std::optional<HostMemoryCheck>& host_memory_at_end() const { return host_memory_at_end_; }

 private:
  enum class State { kRunning, kStopped, kAtExit, kGone };
  void handle(int wait_status);
  // Reads the meters, and at the exit stop (`at_exit`) the system call.
  void read_meters(bool at_exit);

  pid_t pid_;
  std::optional<MeterLayout> layout_;
  std::string layout_error_;
  State state_ = State::kRunning;
  bool stop_requested_ = false;
  int status_ = 0;
  std::optional<ChildMeters> meters_;
  std::optional<long> exit_system_call_;
  std::optional<HostMemoryCheck> host_memory_at_end_;
  std::optional<std::string> meters_error_;
};

}  // namespace vumo_host::detail
