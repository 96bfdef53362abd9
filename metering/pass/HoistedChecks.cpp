//===- HoistedChecks.cpp - the bytes a loop's write covers, before the loop ===//
#include "HoistedChecks.h"

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/AssumptionCache.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ScalarEvolution.h"
#include "llvm/Analysis/ScalarEvolutionExpressions.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/GetElementPtrTypeIterator.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Operator.h"
#include "llvm/TargetParser/Triple.h"
#include "llvm/Transforms/Utils/ScalarEvolutionExpander.h"

using namespace llvm;

namespace vumo::metering {
namespace {

// A value at iteration k of a loop is base + k * step, modulo 2^w for the
// width w of base (pointers as 64-bit numbers), for every k the loop runs.
struct Affine {
  Value* base;
  Value* step;
};

// Values whose sequence over the loop must not wrap, signed or unsigned.
struct Sequence {
  Affine values;
  bool isSigned;
};

// What one loop gives every write in it: how often its latch is taken, and
// whether that count was confirmed.
struct LoopCount {
  bool usable = false;
  Value* taken = nullptr;      // i64: iterations - 1
  Value* confirmed = nullptr;  // i1
};

constexpr unsigned kMaxDepth = 12;

// The count with every division by a value known only at run time made a
// division by at least 1. A count over a step known only at run time divides
// by it, and expanding a division by what may be zero is not safe; the
// result is the same whenever the step is not zero, and the count is
// confirmed before it is used anyway.
struct NonZeroDivisors : SCEVRewriteVisitor<NonZeroDivisors> {
  using SCEVRewriteVisitor::SCEVRewriteVisitor;
  const SCEV* visitUDivExpr(const SCEVUDivExpr* division) {
    const SCEV* dividend = visit(division->getLHS());
    const SCEV* divisor = visit(division->getRHS());
    if (!isa<SCEVConstant>(divisor)) {
      divisor = SE.getUMaxExpr(divisor, SE.getOne(divisor->getType()));
    }
    return SE.getUDivExpr(dividend, divisor);
  }
};

// The count with every recurrence of a loop around `loop` written through a
// phi that loop already has: {s,+,t} of an outer loop is s + (P - p0) * (t /
// c) for a phi P = {p0,+,c} of its header whose constant step c divides t,
// exact modulo 2^w. Expanding such a recurrence as it stands would make a
// new induction variable in the outer loop; this reads the outer loop's own.
struct OuterRecurrencesThroughPhis : SCEVRewriteVisitor<OuterRecurrencesThroughPhis> {
  OuterRecurrencesThroughPhis(ScalarEvolution& evolution, const Loop& loop)
      : SCEVRewriteVisitor(evolution), loop_(loop) {}

  const SCEV* visitAddRecExpr(const SCEVAddRecExpr* recurrence) {
    const Loop* outer = recurrence->getLoop();
    if (outer == &loop_ || !outer->contains(&loop_) || !recurrence->isAffine())
      return SCEVRewriteVisitor::visitAddRecExpr(recurrence);
    const auto* step = dyn_cast<SCEVConstant>(recurrence->getStepRecurrence(SE));
    if (step == nullptr) return recurrence;
    for (PHINode& phi : outer->getHeader()->phis()) {
      if (!SE.isSCEVable(phi.getType()) ||
          SE.getTypeSizeInBits(phi.getType()) != SE.getTypeSizeInBits(recurrence->getType()))
        continue;
      const auto* own = dyn_cast<SCEVAddRecExpr>(SE.getSCEV(&phi));
      if (own == nullptr || own->getLoop() != outer || !own->isAffine()) continue;
      const auto* ownStep = dyn_cast<SCEVConstant>(own->getStepRecurrence(SE));
      if (ownStep == nullptr || ownStep->getAPInt().isZero()) continue;
      const APInt& t = step->getAPInt();
      const APInt& c = ownStep->getAPInt();
      if (!t.srem(c).isZero()) continue;
      const SCEV* start = visit(recurrence->getStart());
      const SCEV* travelled = SE.getMinusSCEV(SE.getUnknown(&phi), own->getStart());
      if (!phi.getType()->isIntegerTy() || phi.getType() != recurrence->getType()) continue;
      return SE.getAddExpr(start, SE.getMulExpr(travelled, SE.getConstant(t.sdiv(c))));
    }
    return recurrence;
  }

 private:
  const Loop& loop_;
};

}  // namespace

class LoopWriteRanges::Impl {
 public:
  Impl(Function& function, DominatorTree& dominators, LoopInfo& loops,
       std::function<void(Instruction*)> tag)
      : layout_(function.getDataLayout()),
        loops_(loops),
        dominators_(dominators),
        libraryInfoImpl_(Triple(function.getParent()->getTargetTriple())),
        libraryInfo_(libraryInfoImpl_, &function),
        assumptions_(function),
        evolution_(function, libraryInfo_, assumptions_, dominators, loops),
        tag_(std::move(tag)),
        builder_(function.getContext(), ConstantFolder(),
                 IRBuilderCallbackInserter([this](Instruction* inst) {
                   inserted_.push_back(inst);
                   tag_(inst);
                 })),
        i64_(Type::getInt64Ty(function.getContext())) {}

  std::optional<HoistedRange> rangeOf(Instruction* write, Value* address, int64_t offset,
                                      uint64_t size) {
    if (!isa<StoreInst>(write)) return std::nullopt;  // fills and calls write a length of their own
    Loop* loop = loops_.getLoopFor(write->getParent());
    if (loop == nullptr) return std::nullopt;
    // Run in every iteration, so every iteration the range covers writes.
    if (!dominators_.dominates(write->getParent(), loop->getLoopLatch())) return std::nullopt;
    const LoopCount& count = countOf(*loop);
    if (!count.usable) return std::nullopt;
    Instruction* place = loop->getLoopPreheader()->getTerminator();
    const size_t mark = inserted_.size();
    builder_.SetInsertPoint(place);
    // The address may go through extensions of narrow values here: each
    // adds the condition that its value does not wrap over the loop.
    extensionsOver_ = count.taken;
    unwrapped_.clear();
    std::optional<Affine> at = affine(address, *loop, 0);
    extensionsOver_ = nullptr;
    if (!at) {
      undo(mark);
      return std::nullopt;
    }
    Value* exact = nullptr;
    for (Value* condition : unwrapped_)
      exact = exact == nullptr ? condition : builder_.CreateAnd(exact, condition);
    Value* confirmed = count.confirmed;
    // The writes start at a0 + k * step (modulo 2^64) for k in [0, taken]:
    // inside [low, high] when that sequence does not wrap, and their last
    // byte may not pass 2^64 - 1.
    Value* first = builder_.CreateAdd(at->base, ConstantInt::get(i64_, offset, /*IsSigned=*/true));
    const Sweep starts = sweep({{first, at->step}, /*isSigned=*/false}, count.taken);
    const uint64_t bytes = std::max<uint64_t>(size, 1);
    Value* end = builder_.CreateBinaryIntrinsic(Intrinsic::uadd_with_overflow, starts.high,
                                                ConstantInt::get(i64_, bytes));
    Value* inRange =
        builder_.CreateAnd(starts.stays, builder_.CreateNot(builder_.CreateExtractValue(end, 1)));
    if (auto* step = dyn_cast<ConstantInt>(at->step); step != nullptr && !step->isZero()) {
      // Implied by the above, but compared on their own so that the checker
      // can read the length's bound off the registers that make it: the
      // count and the travel (count * |step|) stay small enough that the
      // length, travel + bytes, does not wrap.
      const uint64_t room = UINT64_MAX - bytes;
      const uint64_t magnitude = step->getValue().abs().getZExtValue();
      Value* fewEnough =
          builder_.CreateICmpULE(count.taken, ConstantInt::get(i64_, room / magnitude));
      Value* shortEnough = builder_.CreateICmpULE(starts.travel, ConstantInt::get(i64_, room));
      inRange = builder_.CreateAnd(inRange, builder_.CreateAnd(fewEnough, shortEnough));
    }
    // Through an extension, the sequence above is the addresses only while
    // the narrow values do not wrap: a range that wraps then is no fault to
    // come but a program's own counter, so it is not used (the write is
    // checked in the loop) instead of stopping the process.
    if (exact != nullptr)
      exact = builder_.CreateAnd(exact, inRange);
    else
      confirmed = builder_.CreateAnd(confirmed, inRange);
    Value* start = starts.low;
    Value* length = builder_.CreateSub(builder_.CreateExtractValue(end, 0), start);
    return HoistedRange{place, confirmed, start, length, exact};
  }

 private:
  // ---- The loop's count ----

  const LoopCount& countOf(Loop& loop) {
    auto [entry, inserted] = counts_.try_emplace(&loop);
    if (inserted) entry->second = computeCount(loop);
    return entry->second;
  }

  LoopCount computeCount(Loop& loop) {
    BasicBlock* preheader = loop.getLoopPreheader();
    BasicBlock* latch = loop.getLoopLatch();
    if (preheader == nullptr || latch == nullptr) return {};
    if (loop.getExitingBlock() != latch) return {};  // the counted exit is the only one
    if (!cannotBeLeftEarly(loop)) return {};
    auto* branch = dyn_cast<BranchInst>(latch->getTerminator());
    if (branch == nullptr || !branch->isConditional()) return {};
    auto* compare = dyn_cast<ICmpInst>(branch->getCondition());
    if (compare == nullptr) return {};
    const bool continuesOnTrue = branch->getSuccessor(0) == loop.getHeader();

    const SCEV* taken = evolution_.getBackedgeTakenCount(&loop);
    if (isa<SCEVCouldNotCompute>(taken) || !taken->getType()->isIntegerTy() ||
        taken->getType()->getIntegerBitWidth() > 64) {
      return {};
    }
    Instruction* place = preheader->getTerminator();
    const size_t mark = inserted_.size();
    taken = OuterRecurrencesThroughPhis(evolution_, loop).visit(taken);
    Value* count = expand(NonZeroDivisors(evolution_).visit(taken), place);
    if (count == nullptr) return {};
    builder_.SetInsertPoint(place);
    count = builder_.CreateFreeze(builder_.CreateZExt(count, i64_));

    // The compared value moves with the loop, the other is fixed in it.
    ICmpInst::Predicate predicate = compare->getPredicate();
    Value* moving = compare->getOperand(0);
    Value* fixed = compare->getOperand(1);
    if (!outside(fixed, loop)) {
      std::swap(moving, fixed);
      predicate = ICmpInst::getSwappedPredicate(predicate);
    }
    std::optional<Affine> value;
    if (outside(fixed, loop) && !outside(moving, loop)) {
      value = affine(moving, loop, 0);
      fixed = number(fixed);  // pointers compare as their addresses
    }
    if (!value) {
      undo(mark);
      return {};
    }
    auto continues = [&](Value* k) {
      Value* at = builder_.CreateAdd(
          value->base,
          builder_.CreateMul(builder_.CreateZExtOrTrunc(k, value->base->getType()), value->step));
      Value* test = builder_.CreateICmp(predicate, at, fixed);
      return continuesOnTrue ? test : builder_.CreateNot(test);
    };
    Value* one = ConstantInt::get(i64_, 1);
    Value* ends = builder_.CreateNot(continues(count));
    Value* onlyOne = builder_.CreateICmpEQ(count, ConstantInt::get(i64_, 0));
    Value* keptGoing = builder_.CreateAnd(continues(ConstantInt::get(i64_, 0)),
                                          continues(builder_.CreateSub(count, one)));
    Value* confirmed = nullptr;
    if (ICmpInst::isEquality(predicate)) {
      // The values are distinct up to the last: only the last can end it.
      Value* distinct = distinctOverLoop(value->step, count);
      if (distinct == nullptr) {
        undo(mark);
        return {};
      }
      const bool endsOnEqual = continuesOnTrue == (predicate == ICmpInst::ICMP_NE);
      confirmed = builder_.CreateAnd(ends, distinct);
      if (!endsOnEqual)
        confirmed = builder_.CreateAnd(confirmed, builder_.CreateOr(onlyOne, keptGoing));
    } else {
      // Every compared value from the first to the second-to-last lies
      // between them: the continuing side of the compare is a half-line.
      Value* between =
          sweep({*value, ICmpInst::isSigned(predicate)}, builder_.CreateSub(count, one)).stays;
      confirmed = builder_.CreateAnd(
          ends, builder_.CreateOr(onlyOne, builder_.CreateAnd(keptGoing, between)));
    }
    return {true, count, confirmed};
  }

  // No way out of the loop but its exit: no call (an intrinsic excepted) and
  // nothing that may not pass control on.
  static bool cannotBeLeftEarly(const Loop& loop) {
    for (const BasicBlock* block : loop.blocks()) {
      for (const Instruction& inst : *block) {
        if (isa<CallBase>(inst) && !isa<IntrinsicInst>(inst)) return false;
        if (!isGuaranteedToTransferExecutionToSuccessor(&inst)) return false;
      }
    }
    return true;
  }

  // The count expanded before `place`, or nothing when that would divide by
  // what may be zero or build more than straight-line code in the preheader.
  Value* expand(const SCEV* taken, Instruction* place) {
    SCEVExpander expander(evolution_, layout_, "vumo.count");
    if (!expander.isSafeToExpandAt(taken, place)) return nullptr;
    Value* count = expander.expandCodeFor(taken, nullptr, place);
    const SmallVector<Instruction*> made = expander.getAllInsertedInstructions();
    // Straight-line code (the expander may place parts fixed in outer loops
    // before them), but no new induction variable. The phis it places at a
    // loop's exits (a value of the loop read after it) are plain copies.
    for (Instruction* inst : made) {
      if (isa<PHINode>(inst) && loops_.isLoopHeader(inst->getParent())) {
        discard(made);
        return nullptr;
      }
    }
    for (Instruction* inst : made) {
      // Plain modular arithmetic: the count is confirmed, not assumed.
      inst->dropPoisonGeneratingAnnotations();
      inserted_.push_back(inst);
      // An exit phi carries the program's own value: not the guard's.
      if (!isa<PHINode>(inst)) tag_(inst);
    }
    return count;
  }

  // Takes back an expansion that is not used. Not the expander's own clean-up,
  // which replaces what it made by poison: the exit phis it placed already
  // carry the program's own reads of a loop's value after the loop, so they
  // stay, with what they read; everything else it made goes.
  static void discard(ArrayRef<Instruction*> made) {
    SmallPtrSet<Instruction*, 16> ours(made.begin(), made.end());
    SmallPtrSet<Instruction*, 16> kept;
    SmallVector<Instruction*> worklist;
    for (Instruction* inst : made) {
      for (User* user : inst->users()) {
        if (!ours.contains(cast<Instruction>(user))) {
          worklist.push_back(inst);
          break;
        }
      }
    }
    while (!worklist.empty()) {
      Instruction* inst = worklist.pop_back_val();
      if (!kept.insert(inst).second) continue;
      for (Value* operand : inst->operands()) {
        if (auto* source = dyn_cast<Instruction>(operand); source && ours.contains(source)) {
          worklist.push_back(source);
        }
      }
    }
    SmallVector<Instruction*> gone;
    for (Instruction* inst : made) {
      if (!kept.contains(inst)) gone.push_back(inst);
    }
    for (Instruction* inst : gone) inst->dropAllReferences();
    for (Instruction* inst : gone) inst->eraseFromParent();
  }

  // The values base + k * step for k in [0, last] as a mathematical sequence
  // of w-bit numbers: whether it stays inside the type's range (unsigned, or
  // signed, which a bias of 2^(w-1) maps onto unsigned order), and then its
  // least and greatest (biased) values, as 64 bits. Computed in 64 bits with
  // one multiplication that reports its overflow, whatever the step and count.
  struct Sweep {
    Value* stays;
    Value* low;
    Value* high;
    Value* travel;  // last * |step|, modulo 2^64
  };
  Sweep sweep(const Sequence& values, Value* last) {
    auto* type = cast<IntegerType>(values.values.base->getType());
    const unsigned width = type->getBitWidth();
    Value* base = values.values.base;
    if (values.isSigned)
      base = builder_.CreateXor(base, ConstantInt::get(type, APInt::getSignMask(width)));
    base = builder_.CreateZExt(base, i64_);
    Value* step = builder_.CreateSExt(values.values.step, i64_);
    Value* down = builder_.CreateICmpSLT(step, ConstantInt::get(i64_, 0));
    Value* magnitude = builder_.CreateSelect(down, builder_.CreateNeg(step), step);
    Value* product = builder_.CreateBinaryIntrinsic(Intrinsic::umul_with_overflow, last, magnitude);
    Value* travel = builder_.CreateExtractValue(product, 0);
    Value* top = ConstantInt::get(i64_, APInt::getMaxValue(width).zext(64));
    Value* room = builder_.CreateSelect(down, base, builder_.CreateSub(top, base));
    Value* stays = builder_.CreateAnd(builder_.CreateNot(builder_.CreateExtractValue(product, 1)),
                                      builder_.CreateICmpULE(travel, room));
    Value* low = builder_.CreateSelect(down, builder_.CreateSub(base, travel), base);
    Value* high = builder_.CreateSelect(down, base, builder_.CreateAdd(base, travel));
    return {stays, low, high, travel};
  }

  // An equality compare sees count + 1 distinct values when the step's period
  // (2^(width - its trailing zeros)) exceeds the count. Nothing for a step
  // not known here.
  Value* distinctOverLoop(Value* step, Value* count) {
    auto* constant = dyn_cast<ConstantInt>(step);
    if (constant == nullptr || constant->isZero()) return nullptr;
    const unsigned periodBits = constant->getBitWidth() - constant->getValue().countr_zero();
    if (periodBits >= 64) return builder_.getTrue();
    return builder_.CreateICmpULT(count, ConstantInt::get(i64_, uint64_t{1} << periodBits));
  }

  // ---- Values affine in the iteration ----

  static bool outside(const Value* value, const Loop& loop) {
    const auto* inst = dyn_cast<Instruction>(value);
    return inst == nullptr || !loop.contains(inst);
  }

  // A value of the program fixed in the loop, as a number (a pointer's
  // address as 64 bits). Frozen, so that what the program's own flags and
  // attributes promise about it cannot be used to fold the confirmations.
  Value* number(Value* value) {
    if (!isa<Constant>(value)) value = builder_.CreateFreeze(value);
    if (value->getType()->isPointerTy()) return builder_.CreatePtrToInt(value, i64_);
    return value;
  }

  bool modelled(const Type* type) const {
    if (const auto* integer = dyn_cast<IntegerType>(type)) return integer->getBitWidth() <= 64;
    return type->isPointerTy() && type->getPointerAddressSpace() == 0 &&
           layout_.getPointerSizeInBits(0) == 64;
  }

  std::optional<Affine> affine(Value* value, const Loop& loop, unsigned depth) {
    if (depth > kMaxDepth || !modelled(value->getType())) return std::nullopt;
    Type* numberType = value->getType()->isPointerTy() ? i64_ : value->getType();
    if (outside(value, loop)) return Affine{number(value), ConstantInt::get(numberType, 0)};
    auto* inst = cast<Instruction>(value);
    if (auto* phi = dyn_cast<PHINode>(inst)) return recurrence(*phi, loop);
    auto operand = [&](unsigned index) { return affine(inst->getOperand(index), loop, depth + 1); };
    switch (inst->getOpcode()) {
      case Instruction::Add:
      case Instruction::Sub: {
        std::optional<Affine> left = operand(0), right = operand(1);
        if (!left || !right) return std::nullopt;
        const auto op = static_cast<Instruction::BinaryOps>(inst->getOpcode());
        return Affine{builder_.CreateBinOp(op, left->base, right->base),
                      builder_.CreateBinOp(op, left->step, right->step)};
      }
      case Instruction::Mul: {
        // By a value fixed in the loop.
        unsigned varying = outside(inst->getOperand(1), loop) ? 0 : 1;
        Value* factor = inst->getOperand(1 - varying);
        if (!outside(factor, loop)) return std::nullopt;
        factor = number(factor);
        std::optional<Affine> term = operand(varying);
        if (!term) return std::nullopt;
        return Affine{builder_.CreateMul(term->base, factor),
                      builder_.CreateMul(term->step, factor)};
      }
      case Instruction::Shl: {
        auto* amount = dyn_cast<ConstantInt>(inst->getOperand(1));
        if (amount == nullptr || amount->getValue().uge(inst->getType()->getIntegerBitWidth())) {
          return std::nullopt;
        }
        std::optional<Affine> term = operand(0);
        if (!term) return std::nullopt;
        return Affine{builder_.CreateShl(term->base, amount),
                      builder_.CreateShl(term->step, amount)};
      }
      case Instruction::Trunc: {
        // Truncation keeps an affine value affine modulo the narrower width.
        std::optional<Affine> term = operand(0);
        if (!term) return std::nullopt;
        return Affine{builder_.CreateTrunc(term->base, inst->getType()),
                      builder_.CreateTrunc(term->step, inst->getType())};
      }
      case Instruction::ZExt:
      case Instruction::SExt: {
        // Affine only while the narrow value does not wrap, which a program
        // may well make it do (unsigned counters wrap by definition): only a
        // write's address goes through it, and only with the condition that
        // it does not, confirmed before the loop.
        std::optional<Affine> term = operand(0);
        if (!term) return std::nullopt;
        return extended(*term, inst->getOpcode() == Instruction::SExt,
                        cast<IntegerType>(inst->getType()));
      }
      case Instruction::PtrToInt:
      case Instruction::IntToPtr:
        if (inst->getType() != i64_ && inst->getOperand(0)->getType() != i64_) return std::nullopt;
        return operand(0);
      case Instruction::BitCast:
        return operand(0);
      case Instruction::GetElementPtr:
        return address(*cast<GEPOperator>(inst), loop, depth);
      default:
        return std::nullopt;
    }
  }

  // The extension to `type` of a narrow value affine in the iteration:
  // ext(base) + k * sext(step) for every k the loop runs, as long as the
  // narrow sequence base + k * step stays inside its type's range (unsigned
  // for a zero extension, signed for a sign extension) up to the loop's
  // last iteration. That condition is left in `unwrapped_` for the write
  // that follows it; where there is no write's count to sweep (the latch's
  // compare), the extension is not followed.
  std::optional<Affine> extended(const Affine& narrow, bool isSigned, IntegerType* type) {
    auto* step = dyn_cast<ConstantInt>(narrow.step);
    if (step != nullptr && step->isZero()) {
      Value* base = isSigned ? builder_.CreateSExt(narrow.base, type)
                             : builder_.CreateZExt(narrow.base, type);
      return Affine{base, ConstantInt::get(type, 0)};
    }
    if (extensionsOver_ == nullptr) return std::nullopt;
    unwrapped_.push_back(sweep({narrow, isSigned}, extensionsOver_).stays);
    Value* base =
        isSigned ? builder_.CreateSExt(narrow.base, type) : builder_.CreateZExt(narrow.base, type);
    return Affine{base, builder_.CreateSExt(narrow.step, type)};
  }

  // An address computation: the pointer plus each index times its stride.
  std::optional<Affine> address(GEPOperator& step, const Loop& loop, unsigned depth) {
    std::optional<Affine> pointer = affine(step.getPointerOperand(), loop, depth + 1);
    if (!pointer) return std::nullopt;
    Value* base = pointer->base;
    Value* moves = pointer->step;
    for (gep_type_iterator it = gep_type_begin(step), end = gep_type_end(step); it != end; ++it) {
      if (StructType* record = it.getStructTypeOrNull()) {
        const uint64_t field = cast<ConstantInt>(it.getOperand())->getZExtValue();
        base = builder_.CreateAdd(
            base, ConstantInt::get(i64_, layout_.getStructLayout(record)->getElementOffset(field)));
        continue;
      }
      const TypeSize stride = it.getSequentialElementStride(layout_);
      if (stride.isScalable()) return std::nullopt;
      std::optional<Affine> index = affine(it.getOperand(), loop, depth + 1);
      if (!index) return std::nullopt;
      const unsigned width = index->base->getType()->getIntegerBitWidth();
      if (width > 64) return std::nullopt;
      if (width < 64) {
        // Sign-extended: exact for an index fixed in the loop, and for one
        // that moves only while it does not wrap.
        index = extended(*index, /*isSigned=*/true, i64_);
        if (!index) return std::nullopt;
      }
      Value* scale = ConstantInt::get(i64_, stride.getFixedValue());
      base = builder_.CreateAdd(base, builder_.CreateMul(index->base, scale));
      moves = builder_.CreateAdd(moves, builder_.CreateMul(index->step, scale));
    }
    return Affine{base, moves};
  }

  // A header phi that adds a value fixed in the loop on every iteration (an
  // integer add or subtract, or an address computation with fixed indices).
  std::optional<Affine> recurrence(PHINode& phi, const Loop& loop) {
    if (phi.getParent() != loop.getHeader() || phi.getNumIncomingValues() != 2) return std::nullopt;
    BasicBlock* preheader = loop.getLoopPreheader();
    BasicBlock* latch = loop.getLoopLatch();
    if (phi.getBasicBlockIndex(preheader) < 0 || phi.getBasicBlockIndex(latch) < 0) {
      return std::nullopt;
    }
    Value* start = phi.getIncomingValueForBlock(preheader);
    Value* next = phi.getIncomingValueForBlock(latch);
    Value* step = nullptr;
    if (auto* binary = dyn_cast<BinaryOperator>(next)) {
      Value* left = binary->getOperand(0);
      Value* right = binary->getOperand(1);
      if (binary->getOpcode() == Instruction::Add) {
        if (left != &phi) std::swap(left, right);
        if (left == &phi && outside(right, loop)) step = number(right);
      } else if (binary->getOpcode() == Instruction::Sub && left == &phi && outside(right, loop)) {
        step = builder_.CreateNeg(number(right));
      }
    } else if (auto* advance = dyn_cast<GEPOperator>(next)) {
      // Indices fixed in the loop extend exactly: no wrap to confirm.
      if (advance->getPointerOperand() == &phi &&
          all_of(advance->indices(), [&](const Use& index) { return outside(index, loop); })) {
        step = fixedOffset(*advance);
      }
    }
    if (step == nullptr) return std::nullopt;
    return Affine{number(start), step};
  }

  // The bytes an address computation with indices fixed in the loop adds.
  Value* fixedOffset(GEPOperator& step) {
    Value* offset = ConstantInt::get(i64_, 0);
    for (gep_type_iterator it = gep_type_begin(step), end = gep_type_end(step); it != end; ++it) {
      if (StructType* record = it.getStructTypeOrNull()) {
        const uint64_t field = cast<ConstantInt>(it.getOperand())->getZExtValue();
        offset = builder_.CreateAdd(
            offset,
            ConstantInt::get(i64_, layout_.getStructLayout(record)->getElementOffset(field)));
        continue;
      }
      const TypeSize stride = it.getSequentialElementStride(layout_);
      if (stride.isScalable()) return nullptr;
      Value* index = builder_.CreateSExtOrTrunc(number(it.getOperand()), i64_);
      offset = builder_.CreateAdd(
          offset, builder_.CreateMul(index, ConstantInt::get(i64_, stride.getFixedValue())));
    }
    return offset;
  }

  // Erases what was inserted since `mark`, last first.
  void undo(size_t mark) {
    while (inserted_.size() > mark) {
      Instruction* inst = inserted_.pop_back_val();
      if (inst->use_empty()) inst->eraseFromParent();
    }
  }

  const DataLayout& layout_;
  LoopInfo& loops_;
  DominatorTree& dominators_;
  TargetLibraryInfoImpl libraryInfoImpl_;
  TargetLibraryInfo libraryInfo_;
  AssumptionCache assumptions_;
  ScalarEvolution evolution_;
  std::function<void(Instruction*)> tag_;
  SmallVector<Instruction*, 32> inserted_;
  IRBuilder<ConstantFolder, IRBuilderCallbackInserter> builder_;
  IntegerType* i64_;
  DenseMap<const Loop*, LoopCount> counts_;
  // While a write's address is followed: the loop's latch count, over which
  // extended narrow values must not wrap, and those conditions.
  Value* extensionsOver_ = nullptr;
  SmallVector<Value*, 2> unwrapped_;
};

LoopWriteRanges::LoopWriteRanges(Function& function, DominatorTree& dominators, LoopInfo& loops,
                                 std::function<void(Instruction*)> tag)
    : impl_(std::make_unique<Impl>(function, dominators, loops, std::move(tag))) {}

LoopWriteRanges::~LoopWriteRanges() = default;

std::optional<HoistedRange> LoopWriteRanges::rangeOf(Instruction* write, Value* address,
                                                     int64_t offset, uint64_t size) {
  return impl_->rangeOf(write, address, offset, size);
}

}  // namespace vumo::metering
