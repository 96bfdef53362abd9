//===- UnsafeFrames.cpp - keep every unsafe frame on the unsafe stack ------===//
//
// See UnsafeFrames.h.
//
//===----------------------------------------------------------------------===//
#include "UnsafeFrames.h"

#include <algorithm>

#include "Refusals.h"
#include "StoreGuard.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/Twine.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/MDBuilder.h"
#include "llvm/IR/Module.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "vumo/metering/contract.h"

using namespace llvm;

namespace vumo::metering {
namespace {

constexpr uint64_t kReservationMask = VUMO_METERING_UNSAFE_STACK_RESERVATION - 1;
constexpr uint64_t kLowOffset = VUMO_METERING_UNSAFE_STACK_LOW_OFFSET;
constexpr uint64_t kStackSize = VUMO_METERING_UNSAFE_STACK_SIZE;
static_assert(kLowOffset >= kStackSize && kLowOffset + kStackSize < kReservationMask + 1,
              "a frame smaller than the stack that leaves it ends below the low offset of the "
              "same reservation");
// SafeStack aligns a variable-size object to at least this.
constexpr uint64_t kStackAlignment = 16;

// The unsafe stack pointer as SafeStack declares it (initial-exec, through
// the GOT), so that both refer to one declaration.
GlobalVariable* unsafeStackPointer(Module& module) {
  auto* pointer = cast<GlobalVariable>(module.getOrInsertGlobal(
      names::unsafe_stack_pointer, PointerType::getUnqual(module.getContext())));
  pointer->setThreadLocalMode(GlobalValue::InitialExecTLSModel);
  return pointer;
}

class FrameChecks {
 public:
  FrameChecks(Function& function, const StoreGuardRuntime& runtime)
      : function_(function),
        runtime_(runtime),
        layout_(function.getDataLayout()),
        i64_(Type::getInt64Ty(function.getContext())) {}

  unsigned run() {
    keepFixedObjectsLeading();
    SmallVector<AllocaInst*, 8> dynamic;
    uint64_t frame = 0;  // an upper bound of the static frame, saturated past the stack's size
    bool objects = false;
    auto add = [&](uint64_t bytes, uint64_t align) {
      objects = true;
      frame = std::min(frame + std::min(bytes, kStackSize + 1) + align, kStackSize + 1);
    };
    const Argument* byValue = nullptr;
    for (Argument& argument : function_.args())
      if (argument.hasByValAttr()) {
        byValue = &argument;
        add(layout_.getTypeAllocSize(argument.getParamByValType()),
            argument.getParamAlign().valueOrOne().value());
      }
    for (BasicBlock& block : function_)
      for (Instruction& inst : block)
        if (auto* alloca = dyn_cast<AllocaInst>(&inst)) {
          if (alloca->isStaticAlloca()) {
            std::optional<TypeSize> size = alloca->getAllocationSize(layout_);
            add(size && !size->isScalable() ? size->getFixedValue() : kStackSize + 1,
                alloca->getAlign().value());
          } else {
            dynamic.push_back(alloca);
            objects = true;
          }
        }
    if (!objects) return 0;
    // SafeStack's prologue copies each by-value argument into the frame
    // right after it moves the pointer, before the entry check below: in a
    // frame larger than the stack (which would always stop) a copy placed
    // below the larger objects lands under the stack's reservation, in
    // whatever mapping lies there. Such a function is refused instead.
    if (byValue != nullptr && frame > kStackSize) {
      refuseFunction(function_, "its stack objects need more than the thread's " +
                                    Twine(kStackSize >> 20) +
                                    " MiB unsafe stack holds, and its by-value parameter " +
                                    Twine(byValue->getArgNo() + 1) +
                                    " would be copied into that frame before the frame check can "
                                    "stop it: make the objects smaller, or pass the argument by "
                                    "reference");
      return 0;
    }
    pointer_ = unsafeStackPointer(*function_.getParent());
    checkEntry(frame > kStackSize);
    for (AllocaInst* alloca : dynamic) checkObject(*alloca);
    return 1 + static_cast<unsigned>(dynamic.size());
  }

 private:
  // SafeStack puts an object in the frame its prologue makes only while the
  // object leads the entry block; the entry check below goes after the
  // leading objects. Code the pass placed at the function's start before
  // them (the pending counts' addresses) would leave objects of fixed size
  // behind the check's branch, where SafeStack takes them for variable-size
  // objects: moved down from the pointer one by one, with no room check
  // before them. They are moved to the block's start, in their order.
  void keepFixedObjectsLeading() {
    BasicBlock& entry = function_.getEntryBlock();
    SmallVector<AllocaInst*, 8> fixed;
    for (Instruction& inst : entry)
      if (auto* alloca = dyn_cast<AllocaInst>(&inst);
          alloca && isa<Constant>(alloca->getArraySize()))
        fixed.push_back(alloca);
    Instruction* front = nullptr;
    for (Instruction& inst : entry) {
      if (std::find(fixed.begin(), fixed.end(), &inst) == fixed.end()) {
        front = &inst;
        break;
      }
    }
    for (AllocaInst* alloca : fixed) alloca->moveBefore(front);
  }

  // After the static objects, where SafeStack's prologue has moved the
  // pointer below the frame: the pointer is still on the stack. A frame
  // larger than the whole stack never fits.
  void checkEntry(bool neverFits) {
    BasicBlock& entry = function_.getEntryBlock();
    Instruction* place = &*entry.getFirstNonPHIOrDbgOrAlloca();
    IRBuilder<> builder(place);
    Value* usp = pointerHere(builder);
    Value* below = neverFits ? static_cast<Value*>(builder.getTrue())
                             : tag(builder.CreateICmpULT(offsetOf(usp, builder),
                                                         ConstantInt::get(i64_, kLowOffset)));
    stopIf(below, usp, place);
  }

  // Before a variable-size object: its bytes and SafeStack's alignment of it
  // fit between the pointer and the stack's low end. The object's size is
  // computed without wrapping; a size that wraps never fits.
  void checkObject(AllocaInst& alloca) {
    IRBuilder<> builder(&alloca);
    Value* count = tag(builder.CreateZExtOrTrunc(alloca.getArraySize(), i64_));
    Value* element = ConstantInt::get(i64_, layout_.getTypeAllocSize(alloca.getAllocatedType()));
    Value* product =
        tag(builder.CreateBinaryIntrinsic(Intrinsic::umul_with_overflow, count, element));
    Value* bytes = tag(builder.CreateExtractValue(product, 0));
    Value* wraps = tag(builder.CreateExtractValue(product, 1));
    Value* usp = pointerHere(builder);
    // The pointer is on the stack: its offset is at least the low offset.
    Value* left =
        tag(builder.CreateSub(offsetOf(usp, builder), ConstantInt::get(i64_, kLowOffset)));
    const uint64_t align = std::max<uint64_t>(alloca.getAlign().value(), kStackAlignment);
    Constant* alignment = ConstantInt::get(i64_, align);
    Value* noRoom = tag(builder.CreateICmpULT(left, alignment));
    Value* tooLarge = tag(builder.CreateICmpULT(tag(builder.CreateSub(left, alignment)), bytes));
    Value* misses = tag(builder.CreateOr(tag(builder.CreateOr(wraps, noRoom)), tooLarge));
    stopIf(misses, usp, &alloca);
  }

  Value* pointerHere(IRBuilder<>& builder) {
    return tag(builder.CreateLoad(PointerType::getUnqual(function_.getContext()), pointer_));
  }

  Value* offsetOf(Value* usp, IRBuilder<>& builder) {
    return tag(builder.CreateAnd(tag(builder.CreatePtrToInt(usp, i64_)),
                                 ConstantInt::get(i64_, kReservationMask)));
  }

  // Before `place`: when `condition` holds, a cold block that stops the
  // process at the unsafe stack pointer.
  void stopIf(Value* condition, Value* usp, Instruction* place) {
    MDBuilder weights(function_.getContext());
    Instruction* end =
        SplitBlockAndInsertIfThen(condition, place->getIterator(), /*Unreachable=*/true,
                                  weights.createBranchWeights(1, (1U << 20) - 1));
    tag(end);
    tag(end->getParent()->getSinglePredecessor()->getTerminator());
    IRBuilder<> builder(end);
    CallInst* stop = builder.CreateCall(runtime_.stop, {usp});
    stop->setDoesNotReturn();
    tag(stop);
  }

  template <class T>
  T* tag(T* value) {
    if (auto* inst = dyn_cast<Instruction>(value)) markAsGuardInstruction(*inst);
    return value;
  }

  Function& function_;
  const StoreGuardRuntime& runtime_;
  const DataLayout& layout_;
  IntegerType* i64_;
  GlobalVariable* pointer_ = nullptr;
};

}  // namespace

unsigned checkUnsafeFrames(Function& function, const StoreGuardRuntime& runtime) {
  if (function.isDeclaration() || !function.hasFnAttribute(Attribute::SafeStack)) return 0;
  return FrameChecks(function, runtime).run();
}

}  // namespace vumo::metering
