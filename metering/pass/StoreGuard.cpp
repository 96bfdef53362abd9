//===- StoreGuard.cpp - keep metered writes out of the counters ------------===//
//
// Inserts, before each write the pass cannot prove harmless, a check that
// the bytes written miss the shared counters' region (__vumo_counters, a
// link-time constant address), then one that they miss the word at the
// thread pointer, then one that they miss the thread's pending counts (the
// block from the pending fuel, whose distance each check computes itself,
// from the first's: the thread pointer it read, less the counts' offset):
//
//     d = address - low;  if (d <u span) __vumo_stop_counter_store(address)
//     t = last - tp;      if (t <u 8 + n - 1) __vumo_stop_counter_store(address)
//     e = t - offset;     if (e <u 24 + n - 1) __vumo_stop_counter_store(address)
//
// For the region `low` is its start and `span` its size whenever the write
// is at most VUMO_METERING_COUNTERS_FUEL_OFFSET bytes long (the region's
// first bytes hold nothing, so such a write reaching a counter starts inside
// it); longer writes move `low` down by their length less one. The pending
// counts have no empty lead: a write of n bytes is compared by its last
// byte, `last`. Writes of a length known only at run time (fills and
// copies) test both ends against both. Each condition is computed in the
// block that branches on it, so the backend compares and branches on flags.
//
// Writes of one block at constant offsets from one address share one check
// while their bytes span at most the region's lead. A check whose address
// (and length) does not change in a loop and whose write runs in every
// iteration is made once before the loop instead.
//
//===----------------------------------------------------------------------===//
#include "StoreGuard.h"

#include "Diagnostics.h"
#include "HoistedChecks.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/MustExecute.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/MDBuilder.h"
#include "llvm/IR/Module.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "llvm/Transforms/Utils/LoopUtils.h"
#include "vumo/metering/contract.h"
#include "vumo/metering/library_writers.h"

using namespace llvm;

namespace vumo::metering {
namespace {

constexpr const char* kGuardMetadata = "vumo.guard";
constexpr uint64_t kRegionSize = VUMO_METERING_COUNTERS_SIZE;
// Writes up to this long need only the region's plain check.
constexpr uint64_t kRegionLead = VUMO_METERING_COUNTERS_FUEL_OFFSET;
// The thread's two pending counts, adjacent.
constexpr uint64_t kPendingSize = VUMO_METERING_PENDING_SIZE;
// The word at the thread pointer, the thread control block's pointer to
// itself, which the pending counts' compare reads.
constexpr uint64_t kThreadWordSize = 8;
// The thread's machine-stack window starts this many bytes below its stack.
constexpr uint64_t kStackLead = VUMO_METERING_STACK_WINDOW_LEAD;

// A write of [address - before, address + size), or of `length` bytes from
// address when the length is known only at run time.
struct Write {
  Instruction* at;
  Value* address;
  uint64_t size = 0;
  Value* length = nullptr;
  uint64_t before = 0;
  // Writes merged into one check: theirs are the bytes from address + offset.
  int64_t offset = 0;
};

// The bytes one check covers, as numbers: `length` bytes from `start` when
// the length is known only at run time, else `size` bytes from
// start + offset - before.
struct GuardedBytes {
  Value* start;
  int64_t offset = 0;
  uint64_t size = 0;
  Value* length = nullptr;
  uint64_t before = 0;
};

// Library functions metered code may call that write through a pointer
// argument (vumo/metering/library_writers.h): the argument, and how many
// bytes (or the length argument).
struct LibraryWriter {
  unsigned pointer;
  uint64_t size;
  std::optional<unsigned> length;
  uint64_t before = 0;
};

SmallVector<LibraryWriter, 2> libraryWrites(StringRef name) {
  SmallVector<LibraryWriter, 2> writes;
  for (const auto& writer : kLibraryWriters) {
    if (!writes_through(writer, std::string_view(name.data(), name.size()))) continue;
    std::optional<unsigned> length;
    if (writer.length >= 0) length = static_cast<unsigned>(writer.length);
    writes.push_back({writer.pointer, writer.bytes, length, writer.before});
  }
  return writes;
}

// Intrinsics that write no memory a pointer argument names.
bool writesNothingItPointsAt(Intrinsic::ID id) {
  switch (id) {
    case Intrinsic::lifetime_start:
    case Intrinsic::lifetime_end:
    case Intrinsic::invariant_start:
    case Intrinsic::invariant_end:
    case Intrinsic::launder_invariant_group:
    case Intrinsic::strip_invariant_group:
    case Intrinsic::assume:
    case Intrinsic::experimental_noalias_scope_decl:
    case Intrinsic::dbg_declare:
    case Intrinsic::dbg_value:
    case Intrinsic::dbg_label:
    case Intrinsic::dbg_assign:
    case Intrinsic::pseudoprobe:
    case Intrinsic::sideeffect:
    case Intrinsic::donothing:
    case Intrinsic::trap:
    case Intrinsic::debugtrap:
    case Intrinsic::ubsantrap:
    case Intrinsic::prefetch:
    case Intrinsic::stacksave:
    case Intrinsic::stackrestore:
    case Intrinsic::threadlocal_address:
    case Intrinsic::var_annotation:
    case Intrinsic::ptr_annotation:
    case Intrinsic::codeview_annotation:
    case Intrinsic::annotation:
      return true;
    default:
      return false;
  }
}

uint64_t bytesOf(const DataLayout& layout, Type* type) {
  return layout.getTypeStoreSize(type).getKnownMinValue();
}

class FunctionGuard {
 public:
  FunctionGuard(Function& function, const StoreGuardRuntime& runtime)
      : function_(function),
        runtime_(runtime),
        layout_(function.getDataLayout()),
        i64_(Type::getInt64Ty(function.getContext())),
        guardKind_(function.getContext().getMDKindID(kGuardMetadata)),
        marker_(MDNode::get(function.getContext(), {})) {}

  unsigned run() {
    SmallVector<Write, 16> writes;
    for (BasicBlock& block : function_)
      for (Instruction& inst : block) collect(inst, writes);
    SmallVector<Write, 16> checked;
    for (const Write& write : writes)
      if (!provenHarmless(write)) checked.push_back(write);
    if (checked.empty()) return 0;
    const unsigned guarded = static_cast<unsigned>(checked.size());
    mergeNeighbours(checked);

    // Plan every check on the IR as it stands (a loop's range is computed
    // in its preheader, which splits nothing), then split blocks for them.
    DominatorTree dominators(function_);
    LoopInfo loops(dominators);
    givePreheaders(checked, dominators, loops);
    LoopWriteRanges ranges(function_, dominators, loops, [this](Instruction* inst) { tag(inst); });
    SmallVector<std::pair<Write, HoistedRange>, 8> hoisted;
    SmallVector<std::pair<Write, Instruction*>, 16> placed;
    for (const Write& write : checked) {
      // A check whose address is fixed in its loop is moved before it as it
      // is; one whose address moves becomes a check of the loop's range,
      // unless it writes an object of known size, whose bounds are compared
      // in two instructions an iteration (less than the range's confirmation
      // costs for the short loops such writes are usually in).
      Instruction* place = placeFor(write, dominators, loops);
      if (place == write.at && write.length == nullptr && write.before == 0 &&
          !enclosingKnownObject(write)) {
        if (std::optional<HoistedRange> range =
                ranges.rangeOf(write.at, write.address, write.offset, write.size)) {
          hoisted.push_back({write, *range});
          continue;
        }
      }
      placed.push_back({write, place});
    }
    for (const auto& [write, place] : placed) emitChecks(write, place);
    for (const auto& [write, range] : hoisted) {
      emitRangeChecks(range);
      if (range.exact != nullptr) emitChecksUnless(range.exact, write);
    }
    return guarded;
  }

 private:
  // ---- Which instructions write, where, how much ----

  void collect(Instruction& inst, SmallVectorImpl<Write>& writes) {
    if (inst.getMetadata(guardKind_) != nullptr) return;
    if (auto* store = dyn_cast<StoreInst>(&inst)) {
      writes.push_back({&inst, store->getPointerOperand(),
                        bytesOf(layout_, store->getValueOperand()->getType())});
      return;
    }
    if (auto* rmw = dyn_cast<AtomicRMWInst>(&inst)) {
      writes.push_back(
          {&inst, rmw->getPointerOperand(), bytesOf(layout_, rmw->getValOperand()->getType())});
      return;
    }
    if (auto* exchange = dyn_cast<AtomicCmpXchgInst>(&inst)) {
      writes.push_back({&inst, exchange->getPointerOperand(),
                        bytesOf(layout_, exchange->getNewValOperand()->getType())});
      return;
    }
    auto* call = dyn_cast<CallBase>(&inst);
    if (call == nullptr) return;
    if (auto* memory = dyn_cast<AnyMemIntrinsic>(call)) {
      addRange(writes, inst, memory->getRawDest(), memory->getLength());
      return;
    }
    if (auto* intrinsic = dyn_cast<IntrinsicInst>(call)) {
      collectIntrinsic(*intrinsic, writes);
      return;
    }
    const Function* callee = call->getCalledFunction();
    if (callee == nullptr || !callee->isDeclaration()) return;  // metered code guards its own
    for (const LibraryWriter& writer : libraryWrites(callee->getName())) {
      if (writer.pointer >= call->arg_size()) continue;
      Value* address = call->getArgOperand(writer.pointer);
      if (!address->getType()->isPointerTy()) continue;
      if (writer.length) {
        if (*writer.length < call->arg_size()) {
          addRange(writes, inst, address, call->getArgOperand(*writer.length));
        }
        continue;
      }
      writes.push_back({&inst, address, writer.size, nullptr, writer.before});
    }
  }

  void addRange(SmallVectorImpl<Write>& writes, Instruction& inst, Value* address, Value* length) {
    if (auto* constant = dyn_cast<ConstantInt>(length)) {
      if (constant->isZero()) return;
      writes.push_back({&inst, address, constant->getZExtValue()});
      return;
    }
    writes.push_back({&inst, address, 0, length});
  }

  void collectIntrinsic(IntrinsicInst& intrinsic, SmallVectorImpl<Write>& writes) {
    const Intrinsic::ID id = intrinsic.getIntrinsicID();
    if (writesNothingItPointsAt(id)) return;
    switch (id) {
      case Intrinsic::masked_store:
      case Intrinsic::masked_compressstore:
        // Every lane's bytes, whether the mask writes them or not.
        writes.push_back({&intrinsic, intrinsic.getArgOperand(1),
                          bytesOf(layout_, intrinsic.getArgOperand(0)->getType())});
        return;
      case Intrinsic::masked_scatter: {
        // One address per lane.
        Value* addresses = intrinsic.getArgOperand(1);
        auto* vector = dyn_cast<FixedVectorType>(addresses->getType());
        if (vector == nullptr) break;
        auto* values = cast<VectorType>(intrinsic.getArgOperand(0)->getType());
        const uint64_t size = bytesOf(layout_, values->getElementType());
        IRBuilder<> builder(&intrinsic);
        for (unsigned lane = 0; lane < vector->getNumElements(); ++lane) {
          Value* address = tag(builder.CreateExtractElement(addresses, lane));
          writes.push_back({&intrinsic, address, size});
        }
        return;
      }
      default:
        break;
    }
    if (!intrinsic.mayWriteToMemory()) return;
    // Any other intrinsic that writes: what it writes at each pointer it
    // gets is at most one vector register.
    for (Value* argument : intrinsic.args()) {
      if (argument->getType()->isPointerTy()) writes.push_back({&intrinsic, argument, kRegionLead});
    }
  }

  // ---- What needs no check ----

  // The bytes lie, at a constant offset, inside an object of known size
  // that is not the runtime's: a stack slot, a by-value argument, or a
  // variable this module defines exactly. Merges of such addresses too.
  bool provenHarmless(const Write& write) const {
    if (write.length != nullptr || write.before != 0) return false;
    SmallPtrSet<const Value*, 8> seen;
    return insideKnownObject(write.address, write.size, seen);
  }

  bool insideKnownObject(const Value* address, uint64_t size,
                         SmallPtrSetImpl<const Value*>& seen) const {
    if (!seen.insert(address).second) return true;  // a cycle of merges adds no address
    if (seen.size() > 16) return false;
    APInt offset(layout_.getIndexTypeSizeInBits(address->getType()), 0);
    const Value* base =
        address->stripAndAccumulateConstantOffsets(layout_, offset, /*AllowNonInbounds=*/false);
    if (const auto* phi = dyn_cast<PHINode>(base)) {
      if (!offset.isZero()) return false;
      for (const Value* incoming : phi->incoming_values()) {
        if (!insideKnownObject(incoming, size, seen)) return false;
      }
      return true;
    }
    if (const auto* select = dyn_cast<SelectInst>(base)) {
      if (!offset.isZero()) return false;
      return insideKnownObject(select->getTrueValue(), size, seen) &&
             insideKnownObject(select->getFalseValue(), size, seen);
    }
    const std::optional<uint64_t> objectSize = knownObjectSize(base);
    if (!objectSize || offset.isNegative()) return false;
    const uint64_t start = offset.getZExtValue();
    return start <= *objectSize && size <= *objectSize - start;
  }

  std::optional<uint64_t> knownObjectSize(const Value* base) const {
    if (const auto* slot = dyn_cast<AllocaInst>(base)) {
      if (std::optional<TypeSize> bytes = slot->getAllocationSize(layout_)) {
        if (!bytes->isScalable()) return bytes->getFixedValue();
      }
      return std::nullopt;
    }
    if (const auto* argument = dyn_cast<Argument>(base)) {
      // The callee's own copy, made by the caller.
      if (Type* type = argument->getParamByValType()) return bytesOf(layout_, type);
      return std::nullopt;
    }
    if (const auto* call = dyn_cast<IntrinsicInst>(base)) {
      if (call->getIntrinsicID() != Intrinsic::threadlocal_address) return std::nullopt;
      base = call->getArgOperand(0);
    }
    if (const auto* global = dyn_cast<GlobalVariable>(base)) {
      // Defined here, and the definition the plug-in gets: not one another
      // object file could replace with a smaller one.
      if (global->isDeclaration() || !global->hasExactDefinition()) return std::nullopt;
      if (global == runtime_.counters) return std::nullopt;
      return layout_.getTypeAllocSize(global->getValueType()).getFixedValue();
    }
    return std::nullopt;
  }

  // ---- Fewer checks ----

  // Writes of one block at constant offsets from one address, with nothing
  // between them that could leave the block, all run once the first does:
  // one check before the first covers them all while their bytes span at
  // most the region's lead. (Fields of one record written in a row.)
  void mergeNeighbours(SmallVectorImpl<Write>& writes) const {
    struct Group {
      size_t index;  // of the merged write in `merged`
      const Value* base;
      int64_t low, high;
    };
    SmallVector<Write, 16> merged;
    SmallVector<Group, 4> open;
    const Instruction* last = nullptr;
    for (const Write& write : writes) {
      if (last == nullptr || write.at->getParent() != last->getParent() ||
          !nothingLeavesBetween(*last, *write.at)) {
        open.clear();
      }
      last = write.at;
      if (write.length != nullptr || write.before != 0 || write.size > kRegionLead) {
        merged.push_back(write);
        continue;
      }
      APInt offset(layout_.getIndexTypeSizeInBits(write.address->getType()), 0);
      const Value* base = write.address->stripAndAccumulateConstantOffsets(
          layout_, offset, /*AllowNonInbounds=*/true);
      const int64_t start = offset.getSExtValue();
      const int64_t end = start + static_cast<int64_t>(write.size);
      bool joined = false;
      for (Group& group : open) {
        if (group.base != base) continue;
        const int64_t low = std::min(group.low, start), high = std::max(group.high, end);
        if (static_cast<uint64_t>(high - low) > kRegionLead) continue;
        group.low = low;
        group.high = high;
        Write& check = merged[group.index];
        check.offset = low - groupStart(check);
        check.size = static_cast<uint64_t>(high - low);
        joined = true;
        break;
      }
      if (joined) continue;
      open.push_back({merged.size(), base, start, end});
      merged.push_back(write);
      merged.back().offset = 0;
    }
    writes.assign(merged.begin(), merged.end());
  }

  // The constant offset of a write's own address from its base.
  int64_t groupStart(const Write& write) const {
    APInt offset(layout_.getIndexTypeSizeInBits(write.address->getType()), 0);
    write.address->stripAndAccumulateConstantOffsets(layout_, offset, /*AllowNonInbounds=*/true);
    return offset.getSExtValue();
  }

  // Whether every instruction from `first` up to `second` (one block) passes
  // control on to the next.
  static bool nothingLeavesBetween(const Instruction& first, const Instruction& second) {
    for (const Instruction* inst = &first; inst != &second; inst = inst->getNextNode()) {
      if (!isGuaranteedToTransferExecutionToSuccessor(inst)) return false;
    }
    return true;
  }

  // Every loop around a checked write gets a block of its own before its
  // header (the end of the pipeline leaves some loops without one), where
  // its checks can go. The block holds only a branch: it costs nothing.
  static void givePreheaders(ArrayRef<Write> writes, DominatorTree& dominators, LoopInfo& loops) {
    for (const Write& write : writes) {
      for (Loop* loop = loops.getLoopFor(write.at->getParent()); loop != nullptr;
           loop = loop->getParentLoop()) {
        if (loop->getLoopPreheader() == nullptr) {
          InsertPreheaderForLoop(loop, &dominators, &loops, nullptr, /*PreserveLCSSA=*/false);
        }
      }
    }
  }

  // ---- Where the check goes ----

  // Before the write, or before the outermost loop in which its address
  // and length do not change and which runs it in every iteration.
  Instruction* placeFor(const Write& write, DominatorTree& dominators, LoopInfo& loops) {
    Instruction* place = write.at;
    for (Loop* loop = loops.getLoopFor(write.at->getParent()); loop != nullptr;
         loop = loop->getParentLoop()) {
      BasicBlock* preheader = loop->getLoopPreheader();
      if (preheader == nullptr) break;
      if (!loop->isLoopInvariant(write.address)) break;
      if (write.length != nullptr && !loop->isLoopInvariant(write.length)) break;
      SimpleLoopSafetyInfo safety;
      safety.computeLoopSafetyInfo(loop);
      if (!safety.isGuaranteedToExecute(*write.at, &dominators, loop)) break;
      place = preheader->getTerminator();
    }
    return place;
  }

  // ---- Writes inside an object of known size ----

  // The object of known size (a stack slot, a by-value argument, a variable
  // the module defines exactly) that a write at a variable offset from it
  // means to write, and the object's size.
  struct KnownObject {
    Value* base;
    uint64_t size;
  };

  std::optional<KnownObject> enclosingKnownObject(const Write& write) const {
    if (write.length != nullptr || write.before != 0) return std::nullopt;
    Value* base = write.address;
    // Through every address computation, whatever its indices.
    while (auto* step = dyn_cast<GEPOperator>(base)) base = step->getPointerOperand();
    const std::optional<uint64_t> size = knownObjectSize(base);
    if (!size || write.size > *size) return std::nullopt;
    return KnownObject{base, *size};
  }

  // Bytes inside an object of known size miss every window: the object is
  // the program's own, and none of the windows lies in one. One compare of
  // the write's offset from the object's start stands for the window tests,
  // which run, cold, only when the bytes leave the object (a stray index),
  // and stop the process only when they reach a window.
  void emitBoundedChecks(const Write& write, const KnownObject& object, Instruction* place) {
    IRBuilder<> builder(place);
    Value* address = tag(builder.CreatePtrToInt(write.address, i64_));
    Value* base = tag(builder.CreatePtrToInt(object.base, i64_));
    Value* offset = tag(builder.CreateSub(address, base));
    if (write.offset != 0)
      offset = tag(builder.CreateAdd(offset, ConstantInt::get(i64_, write.offset)));
    // Inside when offset <= size - n, as unsigned: a negative offset is outside.
    Value* outside =
        tag(builder.CreateICmpUGT(offset, ConstantInt::get(i64_, object.size - write.size)));
    MDBuilder weights(function_.getContext());
    Instruction* leaves =
        SplitBlockAndInsertIfThen(outside, place->getIterator(), /*Unreachable=*/false,
                                  weights.createBranchWeights(1, (1U << 20) - 1));
    tag(leaves);
    tag(leaves->getParent()->getSinglePredecessor()->getTerminator());
    GuardedBytes bytes;
    bytes.start = address;
    bytes.offset = write.offset;
    bytes.size = write.size;
    BasicBlock* stop = stopBlock(write);
    BasicBlock* first = leaves->getParent();
    branchIfInAnyWindow(bytes, leaves, stop);
    stop->moveAfter(first);
  }

  // ---- A loop's range, tested before the loop ----

  // In the preheader: the range's confirmation, then every window over the
  // whole range. Either failing stops the process at the range's start.
  void emitRangeChecks(const HoistedRange& range) {
    IRBuilder<> builder(range.place);
    Value* first =
        tag(builder.CreateIntToPtr(range.start, PointerType::getUnqual(function_.getContext())));
    BasicBlock* stop = stopAt(BasicBlock::Create(function_.getContext(), "", &function_), first);
    BasicBlock* test = range.place->getParent();
    BasicBlock* rest = SplitBlock(test, range.place);
    Instruction* jump = test->getTerminator();
    MDBuilder weights(function_.getContext());
    tag(BranchInst::Create(rest, stop, range.confirmed, test))
        ->setMetadata(LLVMContext::MD_prof, weights.createBranchWeights((1U << 20) - 1, 1));
    jump->eraseFromParent();
    GuardedBytes bytes;
    bytes.start = range.start;
    bytes.length = range.length;
    Instruction* windows = range.place;
    if (range.exact != nullptr) {
      // A range that is not the write's own is not tested: the write is
      // checked in the loop instead.
      windows = SplitBlockAndInsertIfThen(range.exact, range.place->getIterator(),
                                          /*Unreachable=*/false,
                                          weights.createBranchWeights((1U << 20) - 1, 1));
      tag(windows);
      tag(windows->getParent()->getSinglePredecessor()->getTerminator());
    }
    branchIfInAnyWindow(bytes, windows, stop);
    stop->moveAfter(test);
  }

  // The write's own checks, in its loop, run only when `covered` (fixed in
  // the loop) does not hold: when its loop's range was not tested.
  void emitChecksUnless(Value* covered, const Write& write) {
    IRBuilder<> builder(write.at);
    Value* uncovered = tag(builder.CreateNot(covered));
    MDBuilder weights(function_.getContext());
    Instruction* checks =
        SplitBlockAndInsertIfThen(uncovered, write.at->getIterator(), /*Unreachable=*/false,
                                  weights.createBranchWeights(1, (1U << 20) - 1));
    tag(checks);
    tag(checks->getParent()->getSinglePredecessor()->getTerminator());
    emitWindowChecks(write, checks);
  }

  // ---- The checks ----

  void emitChecks(const Write& write, Instruction* place) {
    if (std::optional<KnownObject> object = enclosingKnownObject(write)) {
      emitBoundedChecks(write, *object, place);
      return;
    }
    emitWindowChecks(write, place);
  }

  // Tests the write's bytes against every window before `place`.
  void emitWindowChecks(const Write& write, Instruction* place) {
    IRBuilder<> builder(place);
    GuardedBytes bytes;
    bytes.start = tag(builder.CreatePtrToInt(write.address, i64_));
    bytes.offset = write.offset;
    bytes.size = write.size;
    bytes.length = write.length != nullptr ? lengthOf(write, builder) : nullptr;
    bytes.before = write.before;
    BasicBlock* test = place->getParent();
    BasicBlock* stop = stopBlock(write);
    branchIfInAnyWindow(bytes, place, stop);
    // The stop right after the first test, before the tests that follow it.
    stop->moveAfter(test);
  }

  // The windows every guarded write must miss, in the order they are tested:
  // the only list of them. A hoisted check of a loop's range goes through it
  // too, so a window added here covers every check.
  // The pending counts' test follows the thread word's, whose distance from
  // the thread pointer it goes on from.
  enum class Window { CounterRegion, ThreadWord, PendingCounts, MachineStack };
  static constexpr Window kWindows[] = {Window::CounterRegion, Window::ThreadWord,
                                        Window::PendingCounts, Window::MachineStack};

  // Before `place`, for each window in turn, branches to `hit` when the bytes
  // reach it, cold. Each condition is computed in the block that branches on
  // it, so the backend compares and branches on flags.
  void branchIfInAnyWindow(const GuardedBytes& bytes, Instruction* place, BasicBlock* hit) {
    MDBuilder weights(function_.getContext());
    fromThreadPointer_ = nullptr;
    for (Window window : kWindows) {
      // Without the unsafe stack (a function built with a sanitizer) the
      // function's own objects whose address escapes are on the machine
      // stack: its window is not tested there.
      if (window == Window::MachineStack && !function_.hasFnAttribute(Attribute::SafeStack))
        continue;
      IRBuilder<> builder(place);
      spentDistances_.clear();
      Value* inside = reachesWindow(window, bytes, builder);
      BasicBlock* test = place->getParent();
      BasicBlock* rest = SplitBlock(test, place);
      Instruction* jump = test->getTerminator();
      tag(BranchInst::Create(hit, rest, inside, test))
          ->setMetadata(LLVMContext::MD_prof, weights.createBranchWeights(1, (1U << 20) - 1));
      jump->eraseFromParent();
      zeroSpentDistances(rest);
    }
  }

  // Past its compare, each distance from the pending counts is zeroed where
  // it lies: the register allocator may join a register that still held one
  // with a program value on a path the program never takes, and the checker
  // would then see the distance reach memory.
  void zeroSpentDistances(BasicBlock* rest) {
    if (spentDistances_.empty()) return;
    IRBuilder<> builder(rest, rest->getFirstInsertionPt());
    auto* type = FunctionType::get(i64_, {i64_}, false);
    InlineAsm* zero =
        InlineAsm::get(type, "xorl ${0:k}, ${0:k}", "=r,0,~{dirflag},~{fpsr},~{flags}",
                       /*hasSideEffects=*/true);
    for (Value* distance : spentDistances_) {
      CallInst* call = builder.CreateCall(type, zero, {distance});
      call->setDoesNotThrow();
      tag(call);
    }
    spentDistances_.clear();
  }

  Value* reachesWindow(Window window, const GuardedBytes& bytes, IRBuilder<>& builder) {
    switch (window) {
      case Window::CounterRegion:
        return regionCondition(bytes, builder);
      case Window::PendingCounts:
        return threadCondition(bytes, kPendingSize, /*pending=*/true, builder);
      case Window::ThreadWord:
        return threadCondition(bytes, kThreadWordSize, /*pending=*/false, builder);
      case Window::MachineStack:
        return machineStackCondition(bytes, builder);
    }
    llvm_unreachable("every window has its condition");
  }

  // Whether the write reaches the shared counters' region, a constant
  // address.
  Value* regionCondition(const GuardedBytes& write, IRBuilder<>& builder) {
    Value* address = write.start;
    Value* length = write.length;
    // address + offset - region, as address - (region - offset).
    Constant* region = ConstantExpr::getSub(ConstantExpr::getPtrToInt(runtime_.counters, i64_),
                                            ConstantInt::get(i64_, write.offset));
    if (length != nullptr) return overlaps(address, length, region, kRegionSize, builder);
    if (write.before != 0) {
      Value* start = tag(builder.CreateSub(address, ConstantInt::get(i64_, write.before)));
      return overlaps(start, ConstantInt::get(i64_, write.before + write.size), region, kRegionSize,
                      builder);
    }
    const uint64_t size = std::max<uint64_t>(write.size, 1);
    if (size <= kRegionLead) {
      return below(tag(builder.CreateSub(address, region)), kRegionSize, builder);
    }
    Value* low = ConstantExpr::getSub(region, ConstantInt::get(i64_, size - 1));
    return below(tag(builder.CreateSub(address, low)), kRegionSize + size - 1, builder);
  }

  // Whether the write reaches `span` bytes of the calling thread: its
  // pending counts (`pending`), or the word at the thread pointer. Neither
  // has an empty lead: a write of n bytes from `low` reaches them when
  // low + n - 1 - their address <u span + n - 1.
  Value* threadCondition(const GuardedBytes& write, uint64_t span, bool pending,
                         IRBuilder<>& builder) {
    Value* address = write.start;
    Value* length = write.length;
    // (Writes of a run-time length are never merged: their offset is 0.)
    if (length != nullptr) {
      // Inside them, or before them with the length reaching them.
      Value* distance = pending && chainsFromThreadWord() ? lessPendingOffset(builder)
                                                          : fromThread(address, pending, builder);
      if (!pending) fromThreadPointer_ = distance;
      Value* inside = below(distance, span, builder);
      Value* negated = tag(builder.CreateNeg(distance));
      Value* reaches = tag(builder.CreateICmpULT(negated, length));
      if (pending) spentDistances_.append({distance, negated});
      return tag(builder.CreateOr(inside, reaches));
    }
    const uint64_t size = std::max<uint64_t>(write.size, 1) + write.before;
    // The write's last byte: address + offset - before + size - 1.
    const int64_t last =
        write.offset - static_cast<int64_t>(write.before) + static_cast<int64_t>(size) - 1;
    Value* distance = nullptr;
    if (pending && chainsFromThreadWord()) {
      distance = lessPendingOffset(builder);
    } else {
      Value* end = address;
      if (last != 0) end = tag(builder.CreateAdd(address, ConstantInt::get(i64_, last)));
      distance = fromThread(end, pending, builder);
    }
    if (!pending) fromThreadPointer_ = distance;
    if (pending) spentDistances_.push_back(distance);
    return below(distance, span + size - 1, builder);
  }

  // Whether the write reaches the thread's machine stack: the window the
  // runtime keeps behind the GS base, [low, low + span), whose low end lies
  // the lead's length below the stack's own (so a write of up to that many
  // bytes reaching the stack starts inside it; below a stack there is its
  // guard page or the gap it grows into). Longer writes move the compared
  // start up by their length less the lead, and widen the span as much; a
  // run-time length tests both ends.
  Value* machineStackCondition(const GuardedBytes& write, IRBuilder<>& builder) {
    Value* low = stackWindowField(VUMO_METERING_STACK_WINDOW_LOW_OFFSET, builder);
    Value* span = stackWindowField(VUMO_METERING_STACK_WINDOW_SPAN_OFFSET, builder);
    if (write.length != nullptr) {
      Value* distance = tag(builder.CreateSub(write.start, low));
      Value* inside = tag(builder.CreateICmpULT(distance, span));
      Value* reaches =
          tag(builder.CreateICmpULT(tag(builder.CreateSub(low, write.start)), write.length));
      return tag(builder.CreateOr(inside, reaches));
    }
    const uint64_t size = std::max<uint64_t>(write.size, 1) + write.before;
    int64_t first = write.offset - static_cast<int64_t>(write.before);
    if (size > kStackLead) first += static_cast<int64_t>(size - kStackLead);
    Value* start = write.start;
    if (first != 0) start = tag(builder.CreateAdd(start, ConstantInt::get(i64_, first)));
    if (size > kStackLead)
      span = tag(builder.CreateAdd(span, ConstantInt::get(i64_, size - kStackLead)));
    return tag(builder.CreateICmpULT(tag(builder.CreateSub(start, low)), span));
  }

  // A word of the thread's machine-stack window: GS-relative (address space
  // 256 on x86-64).
  Value* stackWindowField(uint64_t offset, IRBuilder<>& builder) {
    auto* field = ConstantExpr::getIntToPtr(ConstantInt::get(i64_, offset),
                                            PointerType::get(function_.getContext(), 256));
    return tag(builder.CreateLoad(i64_, field));
  }

  // `value` less the pending counts' address (`pending`), or less the thread
  // pointer. With the initial-exec model the thread pointer (the word at
  // %fs:0) and the pending fuel's offset (its GOT slot) are subtracted by
  // assembly statements at the compares, so that no register or stack slot
  // holds the counts' address, or a distance from it, beyond the compare: the
  // backend can neither keep one across the function (where a slot reused
  // for a program value would carry it on paths the program never takes) nor
  // fold one into the program's own induction variables. The checker holds
  // the result to the compare. The thread word's test, just before, made
  // the same bytes' distance from the thread pointer: the pending counts'
  // distance is that less the offset, one statement of one instruction (the
  // thread pointer is read once per check). The word at %fs:0 (the thread
  // control block's pointer to itself) is memory: every checked write is
  // also kept off it (the ThreadWord window), so it holds the thread pointer
  // whenever a compare reads it. With TLS descriptors the pending counts'
  // address is computed once, in the entry block.
  Value* fromThread(Value* value, bool pending, IRBuilder<>& builder) {
    if (pending && runtime_.pending->getThreadLocalMode() != GlobalValue::InitialExecTLSModel) {
      return tag(builder.CreateSub(value, pendingAddress()));
    }
    std::string text = "subq %fs:0, $0";
    if (pending) text += std::string("\n\tsubq ") + names::pending_fuel + "@GOTTPOFF(%rip), $0";
    return distanceStatement(text, value, builder);
  }

  // Whether the pending counts' test goes on from the thread word's distance
  // (initial-exec: the counts lie at the thread pointer plus an offset).
  bool chainsFromThreadWord() const {
    return fromThreadPointer_ != nullptr &&
           runtime_.pending->getThreadLocalMode() == GlobalValue::InitialExecTLSModel;
  }

  // The thread word's distance less the pending fuel's offset from the
  // thread pointer: the same bytes' distance from the pending counts.
  Value* lessPendingOffset(IRBuilder<>& builder) {
    return distanceStatement(std::string("subq ") + names::pending_fuel + "@GOTTPOFF(%rip), $0",
                             fromThreadPointer_, builder);
  }

  Value* distanceStatement(const std::string& text, Value* value, IRBuilder<>& builder) {
    auto* type = FunctionType::get(i64_, {i64_}, false);
    InlineAsm* distance = InlineAsm::get(type, text, "=r,0,~{dirflag},~{fpsr},~{flags}",
                                         /*hasSideEffects=*/false);
    CallInst* call = builder.CreateCall(type, distance, {value});
    call->setDoesNotThrow();
    call->setOnlyReadsMemory();
    return tag(call);
  }

  // The run-time length of a fill or copy, as 64 bits. The program's own
  // length when it is 64 bits wide already: not the guard's, so not tagged
  // (its cost stays charged).
  Value* lengthOf(const Write& write, IRBuilder<>& builder) {
    Value* length = builder.CreateZExtOrTrunc(write.length, i64_);
    if (length != write.length) tag(length);
    return length;
  }

  // The pending counts' address as a number, computed in the entry block
  // once for all checks of the function (the thread pointer plus the
  // counts' offset).
  Value* pendingAddress() {
    if (pendingAddress_ != nullptr) return pendingAddress_;
    BasicBlock& entry = function_.getEntryBlock();
    IRBuilder<> builder(&entry, entry.getFirstInsertionPt());
    Value* pending = tag(builder.CreateThreadLocalAddress(runtime_.pending));
    pendingAddress_ = tag(builder.CreatePtrToInt(pending, i64_));
    return pendingAddress_;
  }

  Value* below(Value* distance, uint64_t span, IRBuilder<>& builder) {
    return tag(builder.CreateICmpULT(distance, ConstantInt::get(i64_, span)));
  }

  // [start, start + length) meets [low, low + span): start inside it, or
  // start before it with the length reaching it.
  Value* overlaps(Value* start, Value* length, Value* low, uint64_t span, IRBuilder<>& builder) {
    Value* inside = tag(
        builder.CreateICmpULT(tag(builder.CreateSub(start, low)), ConstantInt::get(i64_, span)));
    Value* reaches = tag(builder.CreateICmpULT(tag(builder.CreateSub(low, start)), length));
    return tag(builder.CreateOr(inside, reaches));
  }

  // A cold block of its own that stops the process at the write's first
  // byte; the window tests branch to it.
  BasicBlock* stopBlock(const Write& write) {
    BasicBlock* block = BasicBlock::Create(function_.getContext(), "", &function_);
    IRBuilder<> builder(block);
    Value* address = write.address;
    if (write.offset != 0) {
      address = tag(builder.CreatePtrAdd(address, ConstantInt::get(i64_, write.offset)));
    }
    return stopAt(block, address);
  }

  // Ends `block` with the stop at `address`.
  BasicBlock* stopAt(BasicBlock* block, Value* address) {
    IRBuilder<> builder(block);
    CallInst* stop = builder.CreateCall(runtime_.stop, {address});
    stop->setDoesNotReturn();
    tag(stop);
    tag(builder.CreateUnreachable());
    return block;
  }

  template <class T>
  T* tag(T* value) {
    if (auto* inst = dyn_cast<Instruction>(value)) inst->setMetadata(guardKind_, marker_);
    return value;
  }

  Function& function_;
  const StoreGuardRuntime& runtime_;
  const DataLayout& layout_;
  IntegerType* i64_;
  unsigned guardKind_;
  MDNode* marker_;
  Value* pendingAddress_ = nullptr;
  // The pending-count distances of the window being tested.
  SmallVector<Value*, 2> spentDistances_;
  // The bytes' distance from the thread pointer, made by the thread word's
  // test of the check being built (the same bytes the pending counts' test
  // compares next: their last one, or the start of a run-time length).
  Value* fromThreadPointer_ = nullptr;
};

}  // namespace

bool isGuardedLibraryWriter(StringRef name) { return !libraryWrites(name).empty(); }

std::optional<StoreGuardRuntime> declareStoreGuardRuntime(Module& module, GlobalVariable* pending) {
  LLVMContext& context = module.getContext();
  StoreGuardRuntime runtime;
  runtime.pending = pending;
  Type* region = ArrayType::get(Type::getInt8Ty(context), kRegionSize);
  if (GlobalVariable* existing = module.getNamedGlobal(names::counters)) {
    if (existing->getValueType() != region || existing->isThreadLocal()) {
      diagnose(context, Twine("vumo-metering: '") + names::counters +
                            "' is declared with an unexpected type");
      return std::nullopt;
    }
    runtime.counters = existing;
  } else {
    runtime.counters = new GlobalVariable(module, region, /*isConstant=*/false,
                                          GlobalValue::ExternalLinkage, nullptr, names::counters);
    // The runtime's own: hidden, so its address is a PC-relative constant.
    runtime.counters->setVisibility(GlobalValue::HiddenVisibility);
    runtime.counters->setDSOLocal(true);
    runtime.counters->setAlignment(Align(128));
  }
  FunctionType* type =
      FunctionType::get(Type::getVoidTy(context), {PointerType::getUnqual(context)}, false);
  if (Function* existing = module.getFunction(names::stop_counter_store)) {
    if (existing->getFunctionType() != type) {
      diagnose(context, Twine("vumo-metering: '") + names::stop_counter_store +
                            "' is declared with an unexpected type");
      return std::nullopt;
    }
    runtime.stop = existing;
  } else {
    runtime.stop =
        Function::Create(type, GlobalValue::ExternalLinkage, names::stop_counter_store, module);
    runtime.stop->setVisibility(GlobalValue::HiddenVisibility);
    runtime.stop->setDSOLocal(true);
  }
  runtime.stop->setDoesNotReturn();
  runtime.stop->setDoesNotThrow();
  runtime.stop->addFnAttr(Attribute::Cold);
  runtime.stop->addFnAttr(Attribute::NoCallback);
  return runtime;
}

unsigned guardCounterStores(Function& function, const StoreGuardRuntime& runtime) {
  return FunctionGuard(function, runtime).run();
}

bool isStoreGuardInstruction(const Instruction& inst) {
  return inst.getMetadata(kGuardMetadata) != nullptr;
}

void markAsGuardInstruction(Instruction& inst) {
  inst.setMetadata(kGuardMetadata, MDNode::get(inst.getContext(), {}));
}

}  // namespace vumo::metering
