// How metered code may touch the counters the pass writes: the two
// thread-local pending counts (reached through a GOT slot that holds their
// thread-pointer offset, the initial-exec model) and the three memory
// counters (reached through the GOT slot that holds their address).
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
// Reading a counter forges nothing and is allowed. Anything else done with
// the slot or with such a register (arithmetic on the address, a copy into
// memory, an index, an address beside the counters, a plain store or an
// exchange into a memory counter, a subtraction from the pending fuel) is a
// violation.
// Registers lose what they hold when written and, for those a call may
// clobber, at a call.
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

namespace vumo::metering {

enum class Counter { PendingFuel, PendingSignature, CurrentMemory, TotalMemory, PeakMemory };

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

// The import a call reaches (through its GOT slot or PLT stub), if any.
using CalleeImport = std::function<std::optional<std::string>(const Instruction& call)>;

// `never_returns`: calls after which control does not continue (code after
// them is a landing pad, entered by the unwinder with nothing known).
// Besides the shapes above, every call of an allocation entry point (through
// its GOT slot, its PLT stub or a register loaded from its slot) must have a
// memory counter updated before it on every path. (That an update is always
// followed by such a call is not proved: calls through other registers are
// not followed.)
// `counter_operands`, when given, receives the address of every instruction
// whose memory operand is a counter reached through a register holding its
// place: this check alone decides whether such an access is allowed.
std::vector<CounterFinding> check_counter_accesses(const FunctionCode& function,
                                                   const CounterLayout& layout,
                                                   const X86Decoder& decoder,
                                                   const NeverReturns& never_returns,
                                                   const CalleeImport& callee_import,
                                                   std::set<uint64_t>* counter_operands = nullptr);

}  // namespace vumo::metering
