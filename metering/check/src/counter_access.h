// How metered code may touch the counters the pass writes: the two
// thread-local pending counts (reached through a GOT slot that holds their
// thread-pointer offset, the initial-exec model) and the three memory
// counters (reached through the GOT slot that holds their address), and what
// it may do with the pending counts' address, which the store guard compares
// written addresses with.
//
// Metered code loads such a slot into a register (or copies it to another
// one) and uses that register only as the base of the counter's address
// (with a displacement when it reaches a neighbouring counter, as the
// compiler does for the pending signature beside the pending fuel):
//   pending fuel       %fs:(r) added to (a positive constant or a register),
//                      incremented, read or written back
//   pending signature  %fs:(r) XORed, read or written back
//   current memory     (r) with a locked add, subtract or exchange-and-add, or read
//   total memory       (r) with a locked add or exchange-and-add, or read
//   peak memory        (r) read, or a locked compare-and-exchange
// Reading a counter forges nothing and is allowed. One more use of the
// pending fuel's offset is allowed, the store guard's: adding it to another
// value (the thread pointer, read from %fs:0) or subtracting it, to compare
// written addresses with the pending counts' address. How many times the
// offset each register, stack byte (RSP or RBP plus a displacement) and the
// flags hold is followed through linear arithmetic (copies, add, sub, neg,
// lea, multiplication and shifts by constants); other operations tangle it.
// A value that holds it (or is tangled with it) may only be computed with
// and compared: used to address memory (other than by lea), written to
// memory other than to the stack frame, moved into the stack pointer,
// called, jumped or returned through, it is a violation; flags set from it
// are read only by conditional jumps (other readers tangle what they write).
// A value in which it cancels out is the program's own. Anything else done
// with the slot or with a register holding the offset or a memory counter's
// address (arithmetic on the address, a copy into memory, an index, an
// address beside the counters, a plain store or an exchange into a memory
// counter, a subtraction from the pending fuel) is a violation.
// Registers lose what they hold when written and, for those a call may
// clobber, at a call. (What the offset is added to is not proven to be the
// thread pointer, nor that the comparisons guard a write. A join of a value
// that holds the offset with one that does not holds it: compiled code joins
// a value only with itself or with a dead or undefined one.)
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "function_flow.h"
#include "machine_code.h"
#include "unwind_tables.h"

namespace vumo::metering {

enum class Counter {
  PendingFuel,
  PendingSignature,
  CurrentMemory,
  TotalMemory,
  PeakMemory,
  // Not a count: the thread's unsafe stack pointer, in the protected block
  // after the pending counts, which SafeStack's code reads and sets.
  UnsafeStackPointer
};

// The counter's symbol name.
const char* counter_name(Counter counter);

struct CounterFinding {
  uint64_t address = 0;  // the instruction
  std::string what;
};

// Where a counter lies: its thread-pointer offset or its address.
struct CounterPlace {
  bool thread_local_offset = false;
  uint64_t value = 0;
  auto operator<=>(const CounterPlace&) const = default;
};

struct CounterLayout {
  std::map<CounterPlace, Counter> counters;
  std::map<uint64_t, CounterPlace> slots;  // GOT slots holding a counter's place
  // GOT slots holding an allocation entry point's address, which code may
  // load into a register and call through.
  std::map<uint64_t, std::string> entry_point_slots;
};

// Why the two pending counts are not the block of
// VUMO_METERING_PENDING_SIZE bytes the store guard checks writes against
// (the pending fuel, the pending signature right after it), if they are not.
std::optional<std::string> pending_block_problem(const CounterLayout& layout);

// The import a call reaches (through its GOT slot or PLT stub), if any.
using CalleeImport = std::function<std::optional<std::string>(const Instruction& call)>;

// `never_returns`: calls after which control does not continue (code after
// them that no branch and no exception table reaches is entered by the
// unwinder with nothing known).
// Besides the shapes above, every call of an allocation entry point (through
// its GOT slot, its PLT stub or a register loaded from its slot) must have a
// memory counter updated before it on every path. (That an update is always
// followed by such a call is not proved: calls through other registers are
// not followed.)
// `counter_operands`, when given, receives the address of every instruction
// whose memory operand is a counter reached through a register holding its
// place: this check alone decides whether such an access is allowed.
// `unsafe_pointer_operands`, when given, receives those of them whose counter
// is the unsafe stack pointer (through its own slot or a neighbour's), whose
// values the write proof holds to SafeStack's shapes.
// `unwinding`, when given, names the plug-in's landing pads: one they name is
// entered from its calls with what those calls keep (unwind_tables.h), not
// with nothing known.
std::vector<CounterFinding> check_counter_accesses(
    const FunctionCode& function, const CounterLayout& layout, const X86Decoder& decoder,
    const NeverReturns& never_returns, const CalleeImport& callee_import,
    std::set<uint64_t>* counter_operands = nullptr, const UnwindEntries* unwinding = nullptr,
    std::set<uint64_t>* unsafe_pointer_operands = nullptr);

}  // namespace vumo::metering
