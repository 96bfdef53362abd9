// The proof that every write of metered code misses the shared counters:
// each instruction that writes memory is either harmless by its address
// alone, or reached, on every path, only past a compare that rules out the
// very bytes it writes (the store guard the pass puts before such writes).
//
// A forward data flow over the function's control flow follows what each
// general register, each 8-byte slot of the frame and the flags hold, as a
// sum of symbols with integer coefficients plus a constant: the stack
// pointer at entry, the plug-in's load address, and one fresh symbol per
// value the analysis does not model (a load, a call's result, a merge of
// different values). Copies, lea, additions and subtractions of registers
// and constants, negation, spills to the frame and reloads keep the sum; an
// instruction that redefines a symbol kills every fact about its old value.
// A conditional branch on an unsigned compare of a distance from the
// counters' region (value - region, or region - value) or from the thread's
// pending counts (the thread pointer plus the pending fuel's GOT offset)
// against a constant or a length teaches, on the edge where the compare
// says "outside", that the value lies outside a window around them; joins keep what holds
// on every incoming path, and loops run to a fixed point.
//
// By default only string writes, writes at a constant place of the image
// (however the address was computed) and writes the checker cannot size are
// held to it; WriteGuardContext::every_write holds every write to it.
//
// Harmless without a guard: writes into the frame (the stack pointer at
// entry plus a constant, at most a page below the stack known to be there:
// the return address, pushes, the prologue's stack probes and other plain
// frame writes on every path, each no more than a page below the last, so
// they can never skip the stack's guard page), pushes and calls while the
// stack pointer is such a frame address, writes at a constant address of the
// plug-in's own writable data outside the region, and the counter accesses
// check_counter_accesses() proves (the pending counts, the memory counters'
// accounting). Calls of the library routines that write through a pointer
// (memcpy, memset, frexp, the exception runtime, ...) are writes at their
// pointer argument, over their length argument or the record they keep.
//
// The unsafe stack pointer (%fs:(its GOT slot)) is followed in every
// function that reaches it, by default too: each store into it is a value
// read from it or one read from it less at most the stack's low offset,
// compared with the stack's low end before other code can see it; so a
// value read from it lies in the thread's unsafe stack, and a write below
// it, inside the frame such a compare covered, misses every window.
//
// Beyond sums, the flow keeps: the few frame addresses or places of the
// image a join or a conditional move may hold; join symbols of frame slots;
// induction variables that move together (a register or slot that is
// another's multiple plus a value the same on every edge into a loop's
// head); the range of an index compared with a constant, which bounds a
// write into its frame array or variable. A write not proven from its
// block's entry is proven again on each way from the nearest join before.
//
// A write in a counted loop whose range the pass checks once, before the
// loop, is proven from the loop's shape: one way into its head, one back
// edge from a latch that goes on while its compare says "not equal", the
// write's address and the latch's values affine in the iteration (values
// fixed in the loop and registers or slots the back edge moves by a
// constant); on each edge in, a compare shows the latch's values equal in
// iteration T, bounds T (or the travel, a multiple of the step) so that
// the range's length cannot wrap, and the length compares rule the range
// of iterations 0 to T out of every window.
//
// Not proven: that the frame (spilled values, saved registers, return
// addresses) is written only through the function's own frame addresses
// between a spill and its reload, and that callees keep the callee-saved registers (both are
// the calling convention's promises, which a hand-made binary may break
// through a pointer into a frame); that the unwinder enters landing pads
// only where the exception tables say, with the registers the calls keep
// (the unwind tables, which restore them, are not read): a landing pad no
// table names is taken as entered at the stack depth of the function's
// calls, when all have one, with nothing else known.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "counter_access.h"
#include "counter_region.h"
#include "function_flow.h"
#include "machine_code.h"
#include "unwind_tables.h"

namespace vumo::metering {

struct WriteGuardContext {
  CounterRegion region;
  // Whether [address, address + size) lies in the plug-in's own writable
  // data (a constant address that metered code may write without a guard
  // when it misses the region).
  std::function<bool(uint64_t address, uint64_t size)> writable_data;
  // The commit routine, which keeps every register but r11.
  std::optional<uint64_t> commit_address;
  NeverReturns never_returns;
  CalleeImport callee_import;
  // Instructions whose memory operand check_counter_accesses() proved to be
  // a counter reached in the pass's shapes: that check owns them.
  const std::set<uint64_t>* counter_operands = nullptr;
  // Those of them whose counter is the unsafe stack pointer, however its
  // offset was reached (its own GOT slot, a neighbour's plus a displacement).
  const std::set<uint64_t>* unsafe_pointer_operands = nullptr;
  // Where the unwinder enters a landing pad, from which calls.
  const UnwindEntries* unwinding = nullptr;
  // The GOT slots holding the pending fuel's offset from the thread pointer:
  // with the thread pointer (%fs:0) they give the pending counts' address,
  // which the guard's second compare measures writes from.
  const std::set<uint64_t>* pending_offset_slots = nullptr;
  // The GOT slots holding the unsafe stack pointer's offset from the thread
  // pointer: %fs:(slot) is the thread's unsafe stack pointer, which metered
  // code writes only in SafeStack's shapes, and from whose values it
  // addresses the objects of its unsafe frame.
  const std::set<uint64_t>* unsafe_stack_slots = nullptr;
  // The GOT slots holding a TLS descriptor (the build with TLS descriptors),
  // each with the counter it is the descriptor of, if any: `lea slot(%rip),
  // %rax; call *(%rax)` calls the loader's resolver, which returns the
  // thread-local's offset from the thread pointer in rax and keeps every
  // other register.
  const std::map<uint64_t, std::optional<Counter>>* tls_descriptor_slots = nullptr;
  // The store guard's stop, which ends the process without running any
  // code of the plug-in (a runtime routine recognised by its code).
  std::optional<uint64_t> stop_address;
  // Whether to hold every write to the proof. Without it, only string
  // writes (at rdi, over rcx), writes at a constant place of the image and
  // writes the checker cannot size or locate (refused) are. Writes through
  // other addresses, the frame's pushes and calls, writes relative to the
  // thread pointer and the library routines' writes are proven only with
  // it: the proof does not yet follow every shape our own builds take
  // (some counted loops checked before they run, writes into the unsafe
  // stack at indices a loop moves, 32-bit indices made at a join).
  bool every_write = false;
};

struct WriteFinding {
  uint64_t address = 0;  // the instruction
  std::string what;
};

// The bytes below the stack known to be there a frame write may reach: one page,
// the size of the guard below every thread's stack.
inline constexpr int64_t kFrameReach = 4096;

std::vector<WriteFinding> check_write_guards(const FunctionCode& function,
                                             const X86Decoder& decoder,
                                             const WriteGuardContext& context);

// The library routines metered code may call that write through a pointer
// argument (vumo/metering/library_writers.h, the store guard's list), and
// where: `bytes` from the pointer (`before` bytes before it too), or as many
// as the argument `length` names.
struct LibraryWrite {
  unsigned pointer = 0;  // argument index
  uint64_t bytes = 0;
  std::optional<unsigned> length;
  uint64_t before = 0;
};
std::vector<LibraryWrite> library_writes(std::string_view name);

}  // namespace vumo::metering
