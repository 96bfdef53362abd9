// The control flow of one function's machine code, and the commit rule on
// it: on every path from the function's entry to a return, the last call
// made is a direct call of the commit routine.
//
// The graph is built from direct branches only. Code that no branch from
// the entry reaches (the landing pads that the unwinder enters after a
// failure) is analysed from its own start, entered with no commit made:
// what ran last there was the call that raised.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine_code.h"

namespace vumo::metering {

struct FunctionCode {
  std::string name;
  uint64_t start = 0;
  uint64_t size = 0;
  std::vector<Instruction> instructions;  // in address order, covering [start, start + size)
  // The first address that does not decode, when the code is not all instructions.
  std::optional<uint64_t> undecodable;
};

FunctionCode decode_function(const X86Decoder& decoder, std::string name, uint64_t start,
                             std::span<const uint8_t> bytes);

// Whether a call instruction is known never to come back (its callee exits
// or raises): control does not reach the instruction after it through it.
using NeverReturns = std::function<bool(const Instruction& call)>;

// Whether an address is the entry of another function held to the commit
// rule: a direct jump there is a tail call, and the commit before each of
// that function's returns is the commit before this function's return.
using CommittingEntry = std::function<bool(uint64_t address)>;

struct BranchFinding {
  uint64_t address = 0;  // the branch
  uint64_t target = 0;
};

struct FlowReport {
  uint64_t returns = 0;                       // ret instructions in the function
  std::vector<uint64_t> uncommitted_returns;  // rets some path reaches with no commit last
  std::vector<BranchFinding> jumps_out;       // direct jumps whose target lies outside
  // Unconditional direct jumps to another committing function's entry.
  std::vector<BranchFinding> tail_jumps;
  std::vector<uint64_t> indirect_jumps;
  std::vector<BranchFinding> targets_inside_instructions;
  // The last instruction, when control can run off the end of the function.
  std::optional<uint64_t> runs_past_end;
  bool reaches_return = false;

  // The function can hand control back to its caller: by a return, or by
  // leaving through a jump or off its end.
  bool can_leave() const {
    return reaches_return || !jumps_out.empty() || !tail_jumps.empty() || !indirect_jumps.empty() ||
           runs_past_end;
  }
};

// `commit_address` is the entry of the commit routine.
FlowReport analyse_flow(const FunctionCode& function, uint64_t commit_address,
                        const NeverReturns& never_returns,
                        const CommittingEntry& committing_entry = nullptr);

}  // namespace vumo::metering
