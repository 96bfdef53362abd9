//===- PendingPlacement.h - pending counts in SSA values -------------------===//
//
// The production placement of the probes. Pending fuel and signature are SSA
// values inside the function: each block adds its cost and XORs its constant
// into them, and blocks reached from more than one place merge their
// predecessors' pending counts in phis. They are written to the thread-locals
// only before write-out points (FunctionBlocks.h), so at every such point the
// thread-locals hold exactly what per-block updates would have given, and a
// call-free loop costs one add and one xor per iteration. Blocks that always
// run together reach a write-out as one folded constant. The thread-local
// addresses are computed once per function, in a block that dominates every
// write-out and lies outside every loop.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "CountedLoops.h"
#include "FunctionBlocks.h"
#include "RuntimeSymbols.h"

namespace llvm {
class Function;
}  // namespace llvm

namespace vumo::metering {

// Places the charges of `blocks` (those charged at a loop's exits come from
// `loopCharges` instead) as pending counts written out where other code can
// observe them.
void placePendingCounts(llvm::Function& function, const FunctionBlocks& blocks,
                        const LoopExitCharges& loopCharges, const RuntimeSymbols& runtime);

}  // namespace vumo::metering
