//===- CountedLoops.cpp - loops charged at their exits ---------------------===//
#include "CountedLoops.h"

#include <optional>

#include "Refusals.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/Analysis/InstSimplifyFolder.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ScalarEvolution.h"
#include "llvm/Analysis/ScalarEvolutionExpressions.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "llvm/TargetParser/Triple.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "llvm/Transforms/Utils/ScalarEvolutionExpander.h"

using namespace llvm;

namespace vumo::metering {
namespace {

// Looks for a header phi that is an affine recurrence from which t is exact
// at every exit, whatever the loop runs:
//  - its value cannot come round to its start within the loop (scalar
//    evolution proves no self-wrap, or no signed or unsigned wrap), so the
//    distance it travelled is |step| * t itself; or
//  - it is 64 bits wide with an odd constant step: it then meets its start
//    again only after 2^64 iterations, and t comes out modulo 2^64, the
//    modulus of the fuel counters themselves; or
//  - it is 64 bits wide, its constant step has at most 7 trailing zero bits
//    (it comes round after more than 2^56 iterations), and the loop cannot
//    run 2^56 iterations without faulting (`addressBound`, see
//    faultsWithinAddressSpace).
// A step with trailing zero bits comes round after 2^(64-k) iterations and
// a narrow counter after 2^width / |step|: without a proof that they do not,
// the loop carries its counts in registers instead. A run-time step must be
// loop-invariant, of known sign, and the counter must not wrap.
std::optional<Iterations> findIterations(Loop& loop, BasicBlock* entry, ScalarEvolution& evolution,
                                         bool addressBound) {
  const DataLayout& layout = loop.getHeader()->getDataLayout();
  for (PHINode& phi : loop.getHeader()->phis()) {
    // Integer counters and pointers walking an array both serve.
    const unsigned width =
        phi.getType()->isPointerTy()
            ? layout.getPointerSizeInBits(phi.getType()->getPointerAddressSpace())
        : phi.getType()->isIntegerTy() ? phi.getType()->getIntegerBitWidth()
                                       : 0;
    if (width == 0 || width > 64) continue;
    const auto* recurrence = dyn_cast<SCEVAddRecExpr>(evolution.getSCEV(&phi));
    if (recurrence == nullptr || recurrence->getLoop() != &loop || !recurrence->isAffine()) {
      continue;
    }
    const bool cannotWrap = recurrence->getNoWrapFlags(SCEV::NoWrapMask) != SCEV::FlagAnyWrap;
    Value* start = phi.getIncomingValueForBlock(entry);
    const SCEV* step = recurrence->getStepRecurrence(evolution);
    if (const auto* constant = dyn_cast<SCEVConstant>(step)) {
      const APInt& value = constant->getAPInt();
      if (value.isZero()) continue;
      const bool fullPeriod = width == 64 && value[0];
      const bool longPeriod = width == 64 && addressBound && value.countr_zero() <= 7;
      if (!cannotWrap && !fullPeriod && !longPeriod) continue;
      return Iterations{&phi, start, value};
    }
    if (!cannotWrap || !evolution.isLoopInvariant(step, &loop)) continue;
    const bool positive = evolution.isKnownPositive(step);
    if (!positive && !evolution.isKnownNegative(step)) continue;
    const SCEV* magnitude = positive ? step : evolution.getNegativeSCEV(step);
    const unsigned stepWidth = step->getType()->getIntegerBitWidth();
    return Iterations{&phi, start, positive ? APInt(stepWidth, 1) : APInt::getAllOnes(stepWidth),
                      magnitude};
  }
  return std::nullopt;
}

// The first address the loop reads or writes in every full iteration (its
// block dominates the latch) that moves by a constant 64-bit stride with the
// loop, and for which `accept(walk, stride)` holds. A load whose value
// nothing uses does not count: code generation may drop it.
template <class Accept>
bool findEveryIterationWalk(Loop& loop, BasicBlock* latch, DominatorTree& dominators,
                            ScalarEvolution& evolution, Accept&& accept) {
  for (BasicBlock* block : loop.blocks()) {
    if (!dominators.dominates(block, latch)) continue;  // not run in every iteration
    for (Instruction& inst : *block) {
      Value* address = nullptr;
      if (auto* load = dyn_cast<LoadInst>(&inst)) {
        if (!load->use_empty()) address = load->getPointerOperand();
      } else if (auto* store = dyn_cast<StoreInst>(&inst)) {
        address = store->getPointerOperand();
      }
      if (address == nullptr || address->getType()->getPointerAddressSpace() != 0) continue;
      const auto* walk = dyn_cast<SCEVAddRecExpr>(evolution.getSCEV(address));
      if (walk == nullptr || walk->getLoop() != &loop || !walk->isAffine()) continue;
      const auto* stride = dyn_cast<SCEVConstant>(walk->getStepRecurrence(evolution));
      if (stride == nullptr || stride->getAPInt().getBitWidth() != 64) continue;
      if (accept(*walk, stride->getAPInt())) return true;
    }
  }
  return false;
}

// Whether every full iteration of `loop` reads or writes memory at an
// address that moves by a constant stride of 1 to 2^56 bytes. Such a loop
// faults before it completes 2^56 iterations: an x86-64 process, even with
// five-level page tables, has less than 2^56 bytes of user addresses, and
// strides no longer than that cannot step over the addresses that fault.
bool faultsWithinAddressSpace(Loop& loop, BasicBlock* latch, DominatorTree& dominators,
                              ScalarEvolution& evolution) {
  const Module& module = *latch->getModule();
  if (Triple(module.getTargetTriple()).getArch() != Triple::x86_64) return false;
  const APInt limit = APInt::getOneBitSet(64, 56);
  return findEveryIterationWalk(loop, latch, dominators, evolution,
                                [&](const SCEVAddRecExpr&, const APInt& stride) {
                                  const APInt magnitude = stride.abs();
                                  return !magnitude.isZero() && magnitude.ule(limit);
                                });
}

// Whether the counter serves the loop only as its count and as an index of
// addresses: in the loop nothing but its step, the latch's compare and
// address computations uses it. Strength reduction can then do without the
// counter, unless the exits read it.
bool onlyCountsAndAddresses(const Loop& loop, PHINode& phi, BasicBlock* latch) {
  auto* next = dyn_cast<Instruction>(phi.getIncomingValueForBlock(latch));
  if (next == nullptr) return false;
  const auto* branch = dyn_cast<BranchInst>(latch->getTerminator());
  const Value* compare =
      branch != nullptr && branch->isConditional() ? branch->getCondition() : nullptr;
  for (Value* value : {static_cast<Value*>(&phi), static_cast<Value*>(next)}) {
    for (const User* user : value->users()) {
      const auto* inst = dyn_cast<Instruction>(user);
      if (inst == nullptr || !loop.contains(inst)) continue;
      if (inst == next || inst == &phi || inst == compare || isa<GetElementPtrInst>(inst)) continue;
      return false;
    }
  }
  return true;
}

// An address the loop reads or writes in every full iteration (its block
// dominates the latch) that moves by a constant stride S, a multiple of the
// counter's constant step, with at most 7 trailing zero bits: the exits can
// then read t through the bytes that address moved, (phi - start) * (S /
// step), instead of through the counter. Loop strength reduction keeps such
// an address (or its offset) in a register anyway and makes that distance
// from it, so reading it costs nothing in the loop, where reading the
// counter kept the counter alive beside it. t comes out modulo 2^(64 - 7) at
// least, exact for a loop that faults before 2^56 iterations, which the
// caller has proven (faultsWithinAddressSpace). Only for integer counters:
// a pointer counter is such an address already.
void findWalk(Loop& loop, BasicBlock* latch, DominatorTree& dominators, ScalarEvolution& evolution,
              Iterations& iterations) {
  if (!iterations.phi->getType()->isIntegerTy(64) || iterations.runtimeStep != nullptr) return;
  if (!onlyCountsAndAddresses(loop, *iterations.phi, latch)) return;
  findEveryIterationWalk(
      loop, latch, dominators, evolution, [&](const SCEVAddRecExpr& walk, const APInt& value) {
        if (value.isZero() || value.countr_zero() > 7 || !value.srem(iterations.step).isZero())
          return false;
        // Its start is a pointer the program has before the loop, or that
        // plus a constant (a field of the records walked).
        const SCEV* start = walk.getStart();
        if (const auto* sum = dyn_cast<SCEVAddExpr>(start);
            sum != nullptr && sum->getNumOperands() == 2 && isa<SCEVConstant>(sum->getOperand(0)))
          start = sum->getOperand(1);
        const auto* base = dyn_cast<SCEVUnknown>(start);
        if (base == nullptr || !base->getType()->isPointerTy()) return false;
        // Where every exit sees it.
        if (const auto* made = dyn_cast<Instruction>(base->getValue());
            made != nullptr && !dominators.dominates(made, loop.getHeader()))
          return false;
        iterations.walkStep = value;
        iterations.walkBase = base->getValue();
        return true;
      });
}

// Whether an exit edge cannot be given a charge of its own: it leaves by
// something other than a branch or switch, into a landing pad, or it is one
// of several edges of one block into an exit that others join too.
bool exitEdgeUnchargeable(const std::pair<BasicBlock*, BasicBlock*>& edge) {
  const Instruction* terminator = edge.first->getTerminator();
  if (!(isa<BranchInst>(terminator) || isa<SwitchInst>(terminator))) return true;
  if (edge.second->isEHPad()) return true;
  return edge.second->getUniquePredecessor() != edge.first &&
         count(successors(edge.first), edge.second) != 1;
}

Value* opaqueCopy(IRBuilderBase& builder, Value* value) {
  InlineAsm* copy = opaqueCopyAssembly(value->getType());
  return builder.CreateCall(copy->getFunctionType(), copy, {value});
}

}  // namespace

void CountedLoops::plan() {
  auto& loops = analyses_.getResult<LoopAnalysis>(function_);
  if (loops.empty()) return;
  auto& dominators = analyses_.getResult<DominatorTreeAnalysis>(function_);
  auto& evolution = analyses_.getResult<ScalarEvolutionAnalysis>(function_);
  for (Loop* loop : loops.getLoopsInPreorder()) {
    if (!loop->isInnermost()) continue;  // its inner loops run a varying number of times
    BasicBlock* latch = loop->getLoopLatch();
    BasicBlock* entry = loop->getLoopPredecessor();
    if (latch == nullptr || entry == nullptr) continue;  // no one latch or one way in
    if (any_of(loop->blocks(), [](BasicBlock* block) {
          return any_of(*block, [](Instruction& inst) { return isWriteOutPoint(inst); });
        })) {
      continue;  // a write-out inside the loop must see every iteration's charge
    }
    const bool addressBound = faultsWithinAddressSpace(*loop, latch, dominators, evolution);
    std::optional<Iterations> iterations = findIterations(*loop, entry, evolution, addressBound);
    if (!iterations) continue;  // no induction variable gives t exactly
    if (addressBound) findWalk(*loop, latch, dominators, evolution, *iterations);

    CountedLoopPlan plan{loop, *iterations, {}, {}};
    for (BasicBlock* block : loop->blocks()) {
      const size_t index = blocks_.indexOf(block);
      if (blocks_.at(index).cost != 0 && dominators.dominates(block, latch)) {
        plan.once.push_back(index);
      }
    }
    if (plan.once.empty()) continue;  // nothing to charge at the exits
    // Each exit edge gets a block of its own, where its charge goes. An
    // exit reached by several edges of one block cannot be given one.
    loop->getExitEdges(plan.exitEdges);
    llvm::sort(plan.exitEdges, [&](const auto& a, const auto& b) {
      return std::make_pair(blocks_.indexOf(a.first), blocks_.indexOf(a.second)) <
             std::make_pair(blocks_.indexOf(b.first), blocks_.indexOf(b.second));
    });
    plan.exitEdges.erase(std::unique(plan.exitEdges.begin(), plan.exitEdges.end()),
                         plan.exitEdges.end());
    if (any_of(plan.exitEdges, exitEdgeUnchargeable)) continue;
    plans_.push_back(std::move(plan));
  }
}

LoopExitCharges CountedLoops::apply() {
  LoopExitCharges charges;
  for (CountedLoopPlan& plan : plans_) applyOne(plan, charges);
  return charges;
}

void CountedLoops::applyOne(CountedLoopPlan& plan, LoopExitCharges& charges) {
  // The way in as it is now: an exit edge of a loop applied before may have
  // been split in front of this one.
  if (!expandRuntimeStep(plan.iterations, plan.loop->getLoopPredecessor())) return;
  auto& dominators = analyses_.getResult<DominatorTreeAnalysis>(function_);
  Type* i64 = Type::getInt64Ty(function_.getContext());

  uint64_t cost = 0;
  uint64_t constant = 0;
  for (size_t index : plan.once) {
    cost += blocks_.at(index).cost;
    constant ^= blocks_.at(index).constant;
  }
  for (auto [exiting, exit] : plan.exitEdges) {
    if (exit->getUniquePredecessor() != exiting) {
      // Other paths join this exit: charge on an edge of the loop's own.
      // The analyses are not kept up to date on purpose: kept loop forms
      // would reroute the loop's other exit edges under our feet, and the
      // dominance among the blocks already there does not change.
      exit = SplitEdge(exiting, exit, nullptr, nullptr, nullptr, "vumo.loop.exit");
      blocks_.addInserted(exit);
    }
    uint64_t lastCost = 0;
    uint64_t lastConstant = 0;
    for (size_t index : plan.once) {
      if (!dominators.dominates(blocks_.at(index).block, exiting)) continue;
      lastCost += blocks_.at(index).cost;
      lastConstant ^= blocks_.at(index).constant;
    }
    IRBuilder<InstSimplifyFolder> builder(exit, exit->getFirstInsertionPt(),
                                          InstSimplifyFolder(function_.getDataLayout()));
    Value* full = fullIterations(builder, plan.iterations);
    Value* fuel = builder.CreateAdd(builder.CreateMul(full, ConstantInt::get(i64, cost)),
                                    ConstantInt::get(i64, lastCost));
    Value* odd = builder.CreateTrunc(full, builder.getInt1Ty());
    Value* signature = builder.CreateXor(
        builder.CreateSelect(odd, ConstantInt::get(i64, constant), ConstantInt::get(i64, 0)),
        ConstantInt::get(i64, lastConstant));
    Instruction* last =
        builder.GetInsertPoint() == exit->begin() ? nullptr : &*std::prev(builder.GetInsertPoint());
    if (last != nullptr && isa<PHINode>(last)) last = nullptr;
    charges[exit] = {fuel, signature, last};
  }
  for (size_t index : plan.once) blocks_.at(index).chargedAtLoopExit = true;
}

// The magnitude of a run-time step, computed once before the loop (where
// every exit sees it); false when it cannot be computed there safely.
bool CountedLoops::expandRuntimeStep(Iterations& iterations, BasicBlock* entry) {
  if (iterations.runtimeStep == nullptr) return true;
  auto& evolution = analyses_.getResult<ScalarEvolutionAnalysis>(function_);
  SCEVExpander expander(evolution, function_.getDataLayout(), "vumo.step");
  Instruction* at = entry->getTerminator();
  if (!expander.isSafeToExpandAt(iterations.runtimeStep, at)) return false;
  iterations.runtimeMagnitude = expander.expandCodeFor(
      iterations.runtimeStep, iterations.runtimeStep->getType(), at->getIterator());
  return true;
}

// t = (phi - start) / step, an exact division modulo 2^width: a shift by
// the step's trailing zeros, then a product with the inverse of its odd part.
Value* CountedLoops::fullIterations(IRBuilderBase& builder, const Iterations& iterations) {
  Type* i64 = builder.getInt64Ty();
  APInt step = iterations.step;
  // Values read through an opaque copy (an empty assembly statement, which
  // scalar evolution cannot see through as it can through a freeze):
  // otherwise loop strength reduction turns the arithmetic below back into
  // extra counters stepped on every iteration.
  if (iterations.walkBase != nullptr) {
    // Through the walk: its address at the top of this iteration,
    // walkBase + (phi - start) * (walkStep / step), which strength reduction
    // makes from the register it keeps for the walk, read opaquely, less
    // walkBase, divided by walkStep.
    Value* moved =
        builder.CreateMul(builder.CreateSub(iterations.phi, iterations.start),
                          ConstantInt::get(i64, iterations.walkStep.sdiv(iterations.step)));
    Value* base = builder.CreatePtrToInt(iterations.walkBase, i64);
    Value* at = opaqueCopy(builder, builder.CreateAdd(base, moved));
    return exactQuotient(builder, builder.CreateSub(at, base), iterations.walkStep);
  }
  // The counter's own value.
  Value* now = opaqueCopy(builder, iterations.phi);
  Value* start = iterations.start;
  if (now->getType()->isPointerTy()) {
    Type* address = builder.getIntNTy(step.getBitWidth());
    now = builder.CreatePtrToInt(now, address);
    start = builder.CreatePtrToInt(start, address);
  }
  Value* distance = builder.CreateSub(now, start);
  if (step.isNegative()) {
    distance = builder.CreateNeg(distance);
    step = -step;
  }
  if (iterations.runtimeMagnitude != nullptr) {
    distance = builder.CreateUDiv(distance, iterations.runtimeMagnitude);
    return builder.CreateZExt(distance, i64);
  }
  return exactQuotient(builder, distance, step);
}

// distance / step for a distance that is a multiple of the (non-zero)
// step modulo 2^width, as 64 bits: a shift by the step's trailing zeros,
// then a product with the inverse of its odd part.
Value* CountedLoops::exactQuotient(IRBuilderBase& builder, Value* distance, APInt step) {
  if (step.isNegative()) {
    distance = builder.CreateNeg(distance);
    step = -step;
  }
  const unsigned zeros = step.countr_zero();
  if (zeros != 0) distance = builder.CreateLShr(distance, zeros);
  const APInt odd = step.lshr(zeros);
  if (!odd.isOne()) {
    distance = builder.CreateMul(
        distance, ConstantInt::get(distance->getType(), odd.multiplicativeInverse()));
  }
  return builder.CreateZExt(distance, builder.getInt64Ty());
}

}  // namespace vumo::metering
