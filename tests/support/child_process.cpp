/*
 * Carries a child's output back to its parent through two pipes and reports how the child ended.
 * The pipes are opened before the fork, the child moves its standard streams onto them, and the
 * parent drains both to their end before it waits. Waiting first could hang on a child blocked by
 * a full pipe.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

namespace vumo_testing {
namespace detail {

ChildPipes open_child_pipes() {
  ChildPipes pipes;
  if (pipe(pipes.out) != 0 || pipe(pipes.err) != 0) std::abort();
  return pipes;
}

void redirect_into(const ChildPipes& pipes) {
  dup2(pipes.out[1], STDOUT_FILENO);
  dup2(pipes.err[1], STDERR_FILENO);
  for (const int fd : {pipes.out[0], pipes.err[0], pipes.out[1], pipes.err[1]}) close(fd);
}

ChildEnd collect(pid_t pid, const ChildPipes& pipes) {
  // A pipe reports its end only when every write end is closed, so the parent's own copies must go
  // or the loop below would never finish.
  close(pipes.out[1]);
  close(pipes.err[1]);
  ChildEnd end;
  // Both pipes at once: a child that fills one while the parent waits on the
  // other would never finish.
  pollfd fds[2] = {{pipes.out[0], POLLIN, 0}, {pipes.err[0], POLLIN, 0}};
  std::string* sinks[2] = {&end.out, &end.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up can arrive with no data left; reading then returns 0, which retires the pipe.
      // poll skips negative descriptors.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  end.exited = WIFEXITED(status);
  // Exit status 87 gives exited true and status 87; an abort gives exited false and the number of
  // SIGABRT.
  end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return end;
}

}  // namespace detail

ChildEnd run_program(const std::vector<std::string>& argv, const ProgramLimits& limits) {
  // Built before the fork: the child only sets limits and starts the program.
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return run_in_child([&] {
    if (limits.address_space != 0) {
      const rlimit limit{limits.address_space, limits.address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0) _exit(127);
    // If standard input was closed, open may return descriptor 0 itself, which must then stay
    // open.
    if (nothing != STDIN_FILENO) close(nothing);
    // execv returns only on failure, so reaching the next line means the program did not start.
    if (!pointers.empty() && pointers[0] != nullptr) execv(pointers[0], pointers.data());
    _exit(127);
  });
}

}  // namespace vumo_testing
