// The parent's own reading of a child's meters (see vumo_host/isolated_run.h).
//
// Whatever the child sends may be forged by the plug-in it runs, so the
// parent finds the meters itself: their places in the plug-in file come from
// the file's own symbol table and dynamic relocations, read by the parent;
// where the file is loaded in the child comes from the kernel's map of the
// child's memory (/proc/PID/maps); the values are read from the child's
// memory (process_vm_readv) while the child is stopped under ptrace.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "vumo_host/plugin.h"

namespace vumo_host::detail {

// A function's code, [start, start + size).
struct CodeRange {
  uint64_t start = 0;
  uint64_t size = 0;
};

// The code of the runtime's routines that write a stop line and end the
// process themselves (hidden functions, named in the static symbol table
// only), each when the file has it: the store guard's stop of a write into
// the counters, the call of a host function, which stops a callback
// entry_point was not handed, and the stop of a change metered code made to
// a record the C++ runtime reads (an exception's header, a vtable pointer).
// A process one of them stopped ends in its code.
struct StopRoutines {
  std::optional<CodeRange> stop_counter_store;
  std::optional<CodeRange> save_solution;
  std::optional<CodeRange> stop_record;
  // Not the plug-in's: the host allocator's stop of a hand-back of anything
  // but a live block (the same addresses in the child, a fork of the
  // parent).
  std::optional<CodeRange> host_allocator_stop;
};

// Where a plug-in file keeps its meters, as link-time addresses (the file's
// own addresses, before the loader moves it).
struct MeterLayout {
  std::string path;  // the file's canonical path
  dev_t device = 0;  // and its identity, to find it among the child's mappings
  ino_t inode = 0;
  uint64_t first_load_offset = 0;   // file offset of the first loadable segment, page-aligned
  uint64_t first_load_address = 0;  // and its address, page-aligned
  uint64_t image_end = 0;           // the end of the last loadable segment, page-aligned
  // The five exported globals, in the order of MeteringCounters.
  uint64_t fuel_remaining = 0;
  uint64_t runtime_signature = 0;
  uint64_t curr_memory_usage = 0;
  uint64_t total_memory_usage = 0;
  uint64_t max_memory_usage = 0;
  // The GOT slot that holds the thread-pointer offset of the per-thread
  // pending counts (initial-exec TLS; the fuel, the signature the next word),
  // when the file has it: a build with TLS descriptors, a stripped file or a
  // plug-in without the metering runtime has none, and then pending counts
  // are not read.
  std::optional<uint64_t> pending_fuel_slot;
  StopRoutines stop_routines;
};

// Reads the plug-in file at `path`. Throws std::runtime_error naming the file
// and what is wrong with it (not a readable x86-64 shared object, malformed,
// or without one of the five exported globals).
MeterLayout read_meter_layout(const std::string& path);

// One reading of the meters of a stopped child.
struct ChildMeters {
  MeteringCounters committed;  // the five globals as they are in memory
  // The stopped thread's pending counts: written out by metered code before
  // every call and return, not yet committed. Zero when the plug-in has no
  // such counters (see MeterLayout).
  int64_t pending_fuel = 0;
  uint64_t pending_signature = 0;
  bool pending_read = false;  // whether the counts above were read
  // The stop routines' code at run time, each when the file names it.
  StopRoutines stop_routines;
  // Where the stopped thread was: at an exit stop, just past the system
  // call that ends the process.
  uint64_t instruction_pointer = 0;
};

// The stopped thread's registers the reading needs.
struct StoppedThread {
  uint64_t thread_pointer = 0;  // its fs base
  uint64_t instruction_pointer = 0;
};

// Reads the meters of the stopped child `pid` and where its traced thread
// stands. Throws std::runtime_error saying what could not be found or read.
ChildMeters read_child_meters(pid_t pid, const MeterLayout& layout, const StoppedThread& thread);

// The load bias of the plug-in file in `pid` (its run-time address less its
// link-time address), from the kernel's map of the child's memory. Throws
// std::runtime_error when the file is not mapped there exactly once.
uint64_t plugin_load_bias(pid_t pid, const MeterLayout& layout);

}  // namespace vumo_host::detail
