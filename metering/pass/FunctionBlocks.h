//===- FunctionBlocks.h - the blocks of one function and their charges -----===//
//
// What the pass collects about a function before it rewrites anything: each
// block's cost (from the IR as it stands, so the probes are free) and its
// signature constant (from the seed, the function's name and the block's
// index). The placements read these charges; none recomputes them.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallVector.h"

namespace llvm {
class BasicBlock;
class Function;
class Instruction;
class TargetTransformInfo;
}  // namespace llvm

namespace vumo::metering {

struct BlockCharge {
  llvm::BasicBlock* block;
  uint64_t cost;
  uint64_t constant;
  // Charged by its loop's exits rather than where it runs (CountedLoops.h).
  bool chargedAtLoopExit = false;
};

class FunctionBlocks {
 public:
  FunctionBlocks(llvm::Function& function, const llvm::TargetTransformInfo& target, uint64_t seed);

  // The blocks in function order, then those the pass added.
  const llvm::SmallVectorImpl<BlockCharge>& all() const { return blocks_; }
  size_t indexOf(llvm::BasicBlock* block) const { return index_.lookup(block); }
  BlockCharge& at(size_t index) { return blocks_[index]; }
  BlockCharge& of(llvm::BasicBlock* block) { return blocks_[indexOf(block)]; }
  // A block the pass inserted (a split edge): it costs nothing itself.
  void addInserted(llvm::BasicBlock* block);

 private:
  llvm::SmallVector<BlockCharge, 32> blocks_;
  llvm::DenseMap<llvm::BasicBlock*, size_t> index_;
};

// Whether code that runs during `inst` could observe the thread's counters:
// any call other than an intrinsic (which expands in place or into a C
// library routine) or an allocation entry point (the host's allocator), and
// the points where the function is left: return and resume. The pending
// counts are written to the thread-locals before each of these.
bool isWriteOutPoint(const llvm::Instruction& inst);

}  // namespace vumo::metering
