// The box an isolated call runs in (see vumo_host/isolated_run.h): resource
// limits set before the plug-in is loaded, a seccomp filter for the load
// (which needs files and executable mappings that the call itself never
// needs), and a second, narrower one stacked on it after the load and before
// entry_point is called.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vumo_host::detail {

// Sets the child's address-space (RLIMIT_AS) and CPU-time (RLIMIT_CPU)
// limits that are given. Past its CPU time the kernel sends SIGXCPU, and a
// second later SIGKILL. Throws std::runtime_error when a limit cannot be set.
void apply_resource_limits(std::optional<uint64_t> address_space_bytes,
                           std::optional<uint64_t> cpu_seconds);

// Where the message channel to the parent lies once the child has settled
// its descriptors.
inline constexpr int kMessageDescriptor = 3;

// Moves the message channel `message_fd` to kMessageDescriptor and closes
// every descriptor but it and standard input, output and error, so that the
// plug-in finds nothing of its host's open (and the box can tell the
// channel from descriptors the process makes later). Returns the channel's
// new descriptor, or -1 when it cannot be moved.
int keep_only_boundary_descriptors(int message_fd);

// From here on until enter_sandbox the process may do what the call needs
// (below) and what loading the plug-in needs: open files read-only, read
// them and learn their size, map them with code that is never writable. A
// plug-in's constructors run inside it: they cannot start a process or a
// thread, write a file, open a socket or make executable memory. Throws as
// enter_sandbox does.
void enter_loading_box(int message_fd);

// From here on the process may only do what the plug-in boundary needs:
// write to its standard output and error, write frames to `message_fd`
// (only with writev, which the plug-in does not import), map, unmap and
// protect memory that is never executable, grow the heap, wait on and wake
// futexes, read clocks, yield, end itself (exit, or abort's signal to
// itself). Any other system call kills the process with SIGSYS. Throws
// std::runtime_error when the filter cannot be installed; the caller must
// then not run the plug-in.
void enter_sandbox(int message_fd);

// What a refusal means beyond the plug-in's doing in this build: empty,
// except in a sanitizer build, where a sanitizer's report inside the call
// (whose stack trace needs calls the box refuses) ends at the box too.
const char* refusal_note();

// The name of system call `number` on this machine ("openat"), or its
// number as text when libseccomp does not know it.
std::string system_call_name(long number);

// Whether the filters are installed: in every build but a MemorySanitizer
// one (sandbox.cpp says why). Sanitizer builds install them with what their
// runtimes ask of the kernel added, and set no address-space limit (shadow
// memory needs the whole address space); LeakSanitizer's check at exit,
// which would clone and trace the process, is off in the isolated child.
bool sandbox_available();

}  // namespace vumo_host::detail
