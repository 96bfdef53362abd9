//===- BlockCost.h - fuel cost of the metering pass's blocks ---------------===//
//
// The fuel a block charges each time it runs: the sum of its instructions'
// costs in the IR the pass sees. Costs are taken before the pass inserts
// anything, so the probes themselves are free. An instruction on values the
// target splits into several registers (a vector wider than a vector
// register, an i128) is priced once per register: the machine does the
// work once per part.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>

#include "llvm/ADT/StringRef.h"

namespace llvm {
class BasicBlock;
class CallBase;
class Function;
class Instruction;
class TargetTransformInfo;
}  // namespace llvm

namespace vumo::metering {

// The allocation entry point a call goes to, if any.
enum class AllocationEntry { None, Alloc, AllocZeroed, Realloc, Dealloc };
AllocationEntry allocationEntryOf(const llvm::CallBase& call);

// `target` tells how the function's target legalises each type.
uint64_t instructionCost(const llvm::Instruction& inst, const llvm::TargetTransformInfo& target);
uint64_t blockCost(const llvm::BasicBlock& block, const llvm::TargetTransformInfo& target);

}  // namespace vumo::metering
