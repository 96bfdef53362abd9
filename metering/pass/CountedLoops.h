//===- CountedLoops.h - loops charged at their exits -----------------------===//
//
// Loops without write-outs need not touch the pending counts on every
// iteration. In an innermost loop with one latch, a block that dominates the
// latch runs exactly once in every full iteration, and in the iteration that
// leaves the loop it has run exactly when it dominates the exiting block.
// The number of full iterations is read off an affine induction variable at
// the exit, t = (phi - start) / step, so these blocks are charged once per
// exit edge: t times their cost plus the cost of those that ran in the last
// iteration, and their constants XORed when t is odd. The totals are the
// ones per-block updates give on every path.
//
// Plan, then apply: every loop of the function is examined on the IR as it
// stands, and only then are exit edges split and the charges computed.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <utility>

#include "FunctionBlocks.h"
#include "llvm/ADT/APInt.h"
#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/PassManager.h"

namespace llvm {
class IRBuilderBase;
class Instruction;
class Loop;
class PHINode;
class SCEV;
class Value;
}  // namespace llvm

namespace vumo::metering {

// The charge of a counted loop's once-per-iteration blocks on one exit edge,
// computed at the top of the exit's own block.
struct LoopExitCharge {
  llvm::Value* fuel;
  llvm::Value* signature;
  llvm::Instruction* last;  // the last instruction computing them, if any
};
// By exit block.
using LoopExitCharges = llvm::DenseMap<llvm::BasicBlock*, LoopExitCharge>;

// An induction variable of a loop: phi = start + t * step at the top of
// iteration t.
struct Iterations {
  llvm::PHINode* phi;
  llvm::Value* start;
  // The constant step; for a step known only at run time, 1 or -1 (its
  // sign), with its magnitude in `runtimeStep`.
  llvm::APInt step;
  const llvm::SCEV* runtimeStep = nullptr;
  llvm::Value* runtimeMagnitude = nullptr;  // expanded before the loop
  // A walk the loop makes through memory in every full iteration, its
  // address walkBase + t * walkStep at the top of iteration t, when the
  // exits read t through it (see CountedLoops::fullIterations).
  llvm::Value* walkBase = nullptr;  // a pointer the program has before the loop
  llvm::APInt walkStep = llvm::APInt(64, 0);
};

// One loop found countable, before anything is rewritten.
struct CountedLoopPlan {
  llvm::Loop* loop;
  Iterations iterations;
  // The blocks charged at the exits (indices into FunctionBlocks).
  llvm::SmallVector<size_t, 4> once;
  // (exiting, exit), in block order, each edge once.
  llvm::SmallVector<std::pair<llvm::BasicBlock*, llvm::BasicBlock*>, 4> exitEdges;
};

class CountedLoops {
 public:
  CountedLoops(llvm::Function& function, FunctionBlocks& blocks,
               llvm::FunctionAnalysisManager& analyses)
      : function_(function), blocks_(blocks), analyses_(analyses) {}

  // Examines every innermost loop; rewrites nothing.
  void plan();
  // Gives each planned loop's exit edges their charges and marks the loop's
  // once-per-iteration blocks as charged there.
  LoopExitCharges apply();

 private:
  void applyOne(CountedLoopPlan& plan, LoopExitCharges& charges);
  bool expandRuntimeStep(Iterations& iterations, llvm::BasicBlock* entry);
  llvm::Value* fullIterations(llvm::IRBuilderBase& builder, const Iterations& iterations);
  static llvm::Value* exactQuotient(llvm::IRBuilderBase& builder, llvm::Value* distance,
                                    llvm::APInt step);

  llvm::Function& function_;
  FunctionBlocks& blocks_;
  llvm::FunctionAnalysisManager& analyses_;
  llvm::SmallVector<CountedLoopPlan, 4> plans_;
};

}  // namespace vumo::metering
