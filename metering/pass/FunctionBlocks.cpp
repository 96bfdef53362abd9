//===- FunctionBlocks.cpp - the blocks of one function and their charges ---===//
#include "FunctionBlocks.h"

#include "BlockConstants.h"
#include "BlockCost.h"
#include "StoreGuard.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"

using namespace llvm;

namespace vumo::metering {

FunctionBlocks::FunctionBlocks(Function& function, const TargetTransformInfo& target,
                               uint64_t seed) {
  const uint64_t functionHash = nameHash(function.getName());
  uint64_t index = 0;
  for (BasicBlock& block : function) {
    blocks_.push_back(
        {&block, blockCost(block, target), blockConstant(seed, functionHash, index++)});
    index_[&block] = blocks_.size() - 1;
  }
}

void FunctionBlocks::addInserted(BasicBlock* block) {
  blocks_.push_back({block, 0, 0});
  index_[block] = blocks_.size() - 1;
}

bool isWriteOutPoint(const Instruction& inst) {
  if (isa<ReturnInst>(inst) || isa<ResumeInst>(inst)) return true;
  const auto* call = dyn_cast<CallBase>(&inst);
  if (call == nullptr) return false;
  if (isa<IntrinsicInst>(call)) return false;
  // The store guard's stop ends the process and commits nothing.
  if (isStoreGuardInstruction(*call)) return false;
  // An empty assembly statement without side effects runs no code at all.
  if (const auto* assembly = dyn_cast<InlineAsm>(call->getCalledOperand())) {
    if (assembly->getAsmString().empty() && !assembly->hasSideEffects()) return false;
  }
  return allocationEntryOf(*call) == AllocationEntry::None;
}

}  // namespace vumo::metering
