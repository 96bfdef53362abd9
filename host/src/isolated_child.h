// The child's side of an isolated run (see vumo_host/isolated_run.h).
#pragma once

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo_host/isolated_run.h"

namespace vumo_host::detail {

// Waits for the parent's go on `go_fd` (one byte, once the parent traces
// it), then loads the plug-in, makes the one call and reports it through
// `message_fd` (frames of child_channel.h); `stdout_fd` and `stderr_fd`
// become the child's standard output and error. Never returns: the child
// ends with _exit, or inside the plug-in.
[[noreturn]] void run_isolated_child(const vumo_challenges::knapsack::Challenge& challenge,
                                     const IsolatedRunOptions& options, int message_fd,
                                     int stdout_fd, int stderr_fd, int go_fd);

}  // namespace vumo_host::detail
