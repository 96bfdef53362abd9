//===- BlockCost.h - fuel cost of the metering pass's blocks ---------------===//
//
// The fuel a block charges each time it runs: the sum of its instructions'
// costs in the IR the pass sees. Costs are taken before the pass inserts
// anything, so the probes themselves are free.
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
}  // namespace llvm

namespace vumo::metering {

// The allocation entry point a call goes to, if any.
enum class AllocationEntry { None, Alloc, AllocZeroed, Realloc, Dealloc };
AllocationEntry allocationEntryOf(const llvm::CallBase& call);

uint64_t instructionCost(const llvm::Instruction& inst);
uint64_t blockCost(const llvm::BasicBlock& block);

}  // namespace vumo::metering
