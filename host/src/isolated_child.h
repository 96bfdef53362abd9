// The child's side of an isolated run (see vumo_host/isolated_run.h).
#pragma once

#include <sys/types.h>

#include <optional>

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

// The host's memory as the child that `pid` names ended inside the call,
// read by the parent from the child's memory at its end, where the plug-in
// may have ended the process itself (the exhaustion path ends it without
// running anything of the host): the host allocator's counts and the
// plug-in's bytes held, each as a change over the call. `plugin_bytes_now`
// is the plug-in's __curr_memory_usage as the parent read it there. Nothing
// when the call had not started or the memory could not be read. (The
// child's word, like the end-of-call message: it lies in the child's
// writable memory.)
std::optional<HostMemoryCheck> read_host_memory_at_end(pid_t pid, int64_t plugin_bytes_now);

}  // namespace vumo_host::detail
