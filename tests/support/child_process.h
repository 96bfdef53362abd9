// Runs a piece of a test, or a program, in a forked child and collects how it
// ended: its exit status and everything it wrote to standard output and
// standard error. Tests of paths that end the process (fuel exhaustion,
// aborts), tests that need a freshly loaded plug-in and tests of the
// command-line tools use it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vumo_testing {

struct ChildEnd {
  bool exited = false;  // ended through exit, not a signal
  int status = -1;      // exit status when `exited`, else the signal number
  std::string out;      // standard output
  std::string err;      // standard error

  // The exit status, or -1 when the child was ended by a signal.
  int exit_code() const { return exited ? status : -1; }
};

namespace detail {
// The pipes a child writes its standard output and error to.
struct ChildPipes {
  int out[2];
  int err[2];
};
ChildPipes open_child_pipes();
// In the child: standard output and error into the pipes.
void redirect_into(const ChildPipes& pipes);
// In the parent: everything the child writes, then how it ended.
ChildEnd collect(pid_t pid, const ChildPipes& pipes);
}  // namespace detail

// `body` runs in the child; when it returns the child exits with status 0.
template <class Body>
ChildEnd run_in_child(Body body) {
  const detail::ChildPipes pipes = detail::open_child_pipes();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    detail::redirect_into(pipes);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  return detail::collect(pid, pipes);
}

// Limits of the program's process, set in the child before it starts the
// program; zero leaves a limit as it is.
struct ProgramLimits {
  uint64_t address_space = 0;  // RLIMIT_AS, bytes
};

// Runs `argv[0]` (a path) with `argv`, standard input from /dev/null (a
// program under test never waits on a terminal). A program that cannot be
// started or limited exits with status 127.
ChildEnd run_program(const std::vector<std::string>& argv, const ProgramLimits& limits = {});

}  // namespace vumo_testing
