//===- PendingPlacement.cpp - pending counts in SSA values -----------------===//
#include "PendingPlacement.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/PostOrderIterator.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/IR/CFG.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/ValueHandle.h"

using namespace llvm;

namespace vumo::metering {
namespace {

// A pending count as the pass tracks it: `base` (an SSA value, or nothing
// for zero) combined with a constant: added for fuel, XORed for the signature.
struct Pending {
  WeakTrackingVH base;
  uint64_t constant = 0;
};

struct PendingPair {
  Pending fuel;
  Pending signature;
};

// A point where the pending counts are written to the thread-locals.
struct WriteOut {
  Instruction* before;
  PendingPair pending;
};

uint64_t combine(unsigned opcode, uint64_t a, uint64_t b) {
  return opcode == Instruction::Add ? a + b : a ^ b;
}

bool isZero(const Pending& pending) { return pending.base == nullptr && pending.constant == 0; }

bool comesBefore(Instruction* inst, BasicBlock::iterator at) {
  return at == inst->getParent()->end() || inst->comesBefore(&*at);
}

class PendingPlacement {
 public:
  PendingPlacement(Function& function, const FunctionBlocks& blocks,
                   const LoopExitCharges& loopCharges, const RuntimeSymbols& runtime)
      : function_(function),
        blocks_(blocks),
        loopCharges_(loopCharges),
        runtime_(runtime),
        i64_(Type::getInt64Ty(function.getContext())) {}

  void run() {
    ReversePostOrderTraversal<Function*> order(&function_);
    SmallPtrSet<BasicBlock*, 32> reachable;
    for (BasicBlock* block : order) reachable.insert(block);
    createMerges(order, reachable);
    followPendingCounts(order);
    handOverToMerges(reachable);
    simplifyPendingValues();
    emitWriteOuts(reachable);
    eraseUnusedPendingValues();
  }

 private:
  // Blocks reached from more than one place merge their predecessors'
  // pending counts in phis; the others inherit them unchanged.
  void createMerges(ReversePostOrderTraversal<Function*>& order,
                    const SmallPtrSet<BasicBlock*, 32>& reachable) {
    for (BasicBlock* block : order) {
      if (block == &function_.getEntryBlock()) continue;
      BasicBlock* unique = block->getUniquePredecessor();
      if (unique != nullptr && unique != block && reachable.contains(unique)) continue;
      const unsigned edges = static_cast<unsigned>(pred_size(block));
      PHINode* fuel = PHINode::Create(i64_, edges, "vumo.fuel", block->begin());
      PHINode* signature = PHINode::Create(i64_, edges, "vumo.signature", block->begin());
      merges_[block] = {fuel, signature};
      mergeOrder_.push_back(block);
      phis_.push_back(fuel);
      phis_.push_back(signature);
    }
  }

  // Walks the blocks in reverse post-order, adding each block's charge to the
  // pending counts and recording them at every write-out point, after which
  // they start again from zero.
  void followPendingCounts(ReversePostOrderTraversal<Function*>& order) {
    for (BasicBlock* block : order) {
      PendingPair pending;
      if (auto merge = merges_.find(block); merge != merges_.end()) {
        pending.fuel.base = merge->second.first;
        pending.signature.base = merge->second.second;
      } else if (block != &function_.getEntryBlock()) {
        pending = atExit_[block->getUniquePredecessor()];
      }
      if (auto counted = loopCharges_.find(block); counted != loopCharges_.end()) {
        // Right after the loop's charges, before anything later inserted.
        const LoopExitCharge& loop = counted->second;
        IRBuilder<> builder(block, loop.last != nullptr ? std::next(loop.last->getIterator())
                                                        : block->getFirstInsertionPt());
        pending.fuel = combineWith(builder, pending.fuel, loop.fuel, Instruction::Add);
        pending.signature =
            combineWith(builder, pending.signature, loop.signature, Instruction::Xor);
      }
      const BlockCharge& charge = blocks_.all()[blocks_.indexOf(block)];
      if (charge.cost != 0 && !charge.chargedAtLoopExit) {
        pending.fuel.constant += charge.cost;
        pending.signature.constant ^= charge.constant;
      }
      for (Instruction& inst : *block) {
        // A return's write-out goes before its commit, which is itself a call.
        if (isWriteOutPoint(inst) && !isa<ReturnInst>(inst)) {
          writeOuts_.push_back({&inst, pending});
          pending = PendingPair();
        }
      }
      atExit_[block] = pending;
    }
  }

  // Each predecessor hands its pending counts over at its end, once for all
  // the merges it feeds.
  void handOverToMerges(const SmallPtrSet<BasicBlock*, 32>& reachable) {
    DenseMap<BasicBlock*, std::pair<Value*, Value*>> handed;
    for (BasicBlock* block : mergeOrder_) {
      const std::pair<PHINode*, PHINode*>& phis = merges_[block];
      for (BasicBlock* predecessor : predecessors(block)) {
        std::pair<Value*, Value*> values;
        if (!reachable.contains(predecessor)) {
          values = {ConstantInt::get(i64_, 0), ConstantInt::get(i64_, 0)};
        } else if (auto found = handed.find(predecessor); found != handed.end()) {
          values = found->second;
        } else {
          IRBuilder<> builder(predecessor->getTerminator());
          const PendingPair& pending = atExit_[predecessor];
          values = {materialize(builder, pending.fuel, Instruction::Add),
                    materialize(builder, pending.signature, Instruction::Xor)};
          handed[predecessor] = values;
        }
        phis.first->addIncoming(values.first, predecessor);
        phis.second->addIncoming(values.second, predecessor);
      }
    }
  }

  // `pending` combined with the value `amount`.
  Pending combineWith(IRBuilder<>& builder, const Pending& pending, Value* amount,
                      Instruction::BinaryOps op) {
    Pending result;
    if (auto* constant = dyn_cast<ConstantInt>(amount)) {
      result.base = static_cast<Value*>(pending.base);
      result.constant = combine(op, pending.constant, constant->getZExtValue());
      return result;
    }
    if (pending.base == nullptr) {
      result.base = amount;
      result.constant = pending.constant;
      return result;
    }
    Value* combined = builder.CreateBinOp(op, pending.base, amount);
    if (auto* inst = dyn_cast<Instruction>(combined)) arithmetic_.push_back(inst);
    result.base = combined;
    result.constant = pending.constant;
    return result;
  }

  Value* materialize(IRBuilder<>& builder, const Pending& pending, Instruction::BinaryOps op) {
    Value* base = pending.base;
    uint64_t constant = pending.constant;
    if (base == nullptr) return ConstantInt::get(i64_, constant);
    if (auto* inner = dyn_cast<BinaryOperator>(base)) {
      auto* innerConstant = dyn_cast<ConstantInt>(inner->getOperand(1));
      if (inner->getOpcode() == op && innerConstant != nullptr) {
        base = inner->getOperand(0);
        constant = combine(op, innerConstant->getZExtValue(), constant);
      }
    }
    if (constant == 0) return base;
    Value* combined = builder.CreateBinOp(op, base, ConstantInt::get(i64_, constant));
    if (auto* inst = dyn_cast<Instruction>(combined)) arithmetic_.push_back(inst);
    return combined;
  }

  // Folds what the construction left trivial: phis whose incoming values are
  // all the same, and additions or XORs of constants, until nothing changes.
  void simplifyPendingValues() {
    bool changed = true;
    while (changed) {
      changed = false;
      for (WeakTrackingVH& handle : phis_) {
        auto* phi = dyn_cast_or_null<PHINode>(static_cast<Value*>(handle));
        if (phi == nullptr) continue;
        Value* same = nullptr;
        bool trivial = true;
        for (Value* incoming : phi->incoming_values()) {
          if (incoming == phi || incoming == same) continue;
          if (same != nullptr) {
            trivial = false;
            break;
          }
          same = incoming;
        }
        if (!trivial) continue;
        if (same == nullptr) same = ConstantInt::get(i64_, 0);
        phi->replaceAllUsesWith(same);
        phi->eraseFromParent();
        changed = true;
      }
      for (WeakTrackingVH& handle : arithmetic_) {
        auto* inst = dyn_cast_or_null<BinaryOperator>(static_cast<Value*>(handle));
        if (inst == nullptr) continue;
        if (Value* folded = foldArithmetic(*inst, changed)) {
          inst->replaceAllUsesWith(folded);
          inst->eraseFromParent();
          changed = true;
        }
      }
    }
  }

  // The value `inst` reduces to, or nothing when it does not; `changed` is set
  // when it was rewritten in place.
  Value* foldArithmetic(BinaryOperator& inst, bool& changed) {
    if (auto* left = dyn_cast<ConstantInt>(inst.getOperand(0)); left != nullptr && left->isZero()) {
      return inst.getOperand(1);
    }
    auto* constant = dyn_cast<ConstantInt>(inst.getOperand(1));
    if (constant == nullptr) return nullptr;
    const uint64_t right = constant->getZExtValue();
    if (right == 0) return inst.getOperand(0);
    if (auto* left = dyn_cast<ConstantInt>(inst.getOperand(0))) {
      return ConstantInt::get(i64_, combine(inst.getOpcode(), left->getZExtValue(), right));
    }
    // (x + a) + b becomes x + (a + b), and likewise for XOR. The inner value
    // is left for the final clean-up: a pending count may still name it.
    if (auto* inner = dyn_cast<BinaryOperator>(inst.getOperand(0))) {
      auto* innerConstant = dyn_cast<ConstantInt>(inner->getOperand(1));
      if (inner->getOpcode() == inst.getOpcode() && innerConstant != nullptr) {
        inst.setOperand(0, inner->getOperand(0));
        inst.setOperand(1, ConstantInt::get(i64_, combine(inst.getOpcode(),
                                                          innerConstant->getZExtValue(), right)));
        changed = true;
      }
    }
    return nullptr;
  }

  // Removes the merges and combinations that ended up unused.
  void eraseUnusedPendingValues() {
    bool erased = true;
    while (erased) {
      erased = false;
      for (SmallVector<WeakTrackingVH, 16>* list : {&phis_, &arithmetic_}) {
        for (WeakTrackingVH& handle : *list) {
          auto* inst = dyn_cast_or_null<Instruction>(static_cast<Value*>(handle));
          if (inst != nullptr && inst->use_empty()) {
            inst->eraseFromParent();
            erased = true;
          }
        }
      }
    }
  }

  void emitWriteOuts(const SmallPtrSet<BasicBlock*, 32>& reachable) {
    SmallVector<WriteOut*, 16> needed;
    for (WriteOut& writeOut : writeOuts_) {
      if (!reachable.contains(writeOut.before->getParent())) continue;
      resolve(writeOut.pending.fuel, Instruction::Add);
      resolve(writeOut.pending.signature, Instruction::Xor);
      if (isZero(writeOut.pending.fuel) && isZero(writeOut.pending.signature)) continue;
      needed.push_back(&writeOut);
    }
    if (needed.empty()) return;

    // One thread-local address for the whole function (the pending fuel's;
    // the signature is the next word), computed where it dominates every
    // write-out and outside every loop.
    DominatorTree dominators(function_);
    LoopInfo loops(dominators);
    BasicBlock* home = needed.front()->before->getParent();
    for (WriteOut* writeOut : needed) {
      home = dominators.findNearestCommonDominator(home, writeOut->before->getParent());
    }
    while (Loop* loop = loops.getLoopFor(home)) {
      home = dominators.getNode(loop->getHeader())->getIDom()->getBlock();
    }
    BasicBlock::iterator at = home == &function_.getEntryBlock()
                                  ? home->getFirstNonPHIOrDbgOrAlloca()
                                  : home->getFirstInsertionPt();
    for (WriteOut* writeOut : needed) {
      if (writeOut->before->getParent() == home && comesBefore(writeOut->before, at)) {
        at = writeOut->before->getIterator();
      }
    }
    IRBuilder<> homeBuilder(home, at);
    Value* fuelAddress = homeBuilder.CreateThreadLocalAddress(runtime_.tlsFuel);
    Value* signatureAddress = pendingSignatureAddress(homeBuilder, fuelAddress);

    for (WriteOut* writeOut : needed) {
      IRBuilder<> builder(writeOut->before);
      if (!isZero(writeOut->pending.fuel)) {
        addToCounter(builder, fuelAddress, Instruction::Add,
                     materialize(builder, writeOut->pending.fuel, Instruction::Add));
      }
      if (!isZero(writeOut->pending.signature)) {
        addToCounter(builder, signatureAddress, Instruction::Xor,
                     materialize(builder, writeOut->pending.signature, Instruction::Xor));
      }
    }
  }

  // A base that folded to a constant joins the pending constant.
  static void resolve(Pending& pending, Instruction::BinaryOps op) {
    if (auto* constant = dyn_cast_or_null<ConstantInt>(static_cast<Value*>(pending.base))) {
      const uint64_t value = constant->getZExtValue();
      pending.constant = combine(op, pending.constant, value);
      pending.base = nullptr;
    }
  }

  Function& function_;
  const FunctionBlocks& blocks_;
  const LoopExitCharges& loopCharges_;
  const RuntimeSymbols& runtime_;
  Type* i64_;

  DenseMap<BasicBlock*, std::pair<PHINode*, PHINode*>> merges_;
  SmallVector<BasicBlock*, 16> mergeOrder_;  // deterministic order of the rewrite
  DenseMap<BasicBlock*, PendingPair> atExit_;
  SmallVector<WriteOut, 16> writeOuts_;
  SmallVector<WeakTrackingVH, 16> phis_;
  SmallVector<WeakTrackingVH, 16> arithmetic_;
};

}  // namespace

void placePendingCounts(Function& function, const FunctionBlocks& blocks,
                        const LoopExitCharges& loopCharges, const RuntimeSymbols& runtime) {
  PendingPlacement(function, blocks, loopCharges, runtime).run();
}

}  // namespace vumo::metering
