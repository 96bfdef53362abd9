//===- MeteringPass.cpp - vumo execution metering --------------------------===//
//
// Instruments every function defined in the module so that the plug-in pays
// for everything it runs:
//
//  * Each block of cost k >= 1 charges k units of fuel and XORs its block
//    constant into the signature. The charges are pending counts held in SSA
//    values; they are written to the thread-locals __thread_local_fuel_used and
//    __thread_local_runtime_signature only where other code can observe them:
//    before each call and invoke, before each return and before each resume.
//    At every such point the thread-locals hold exactly what per-block updates
//    would have given, and a call-free loop costs one add and one xor per
//    iteration. The thread-local address is computed once per function.
//  * Before each return, after the return value is computed and the pending
//    counts are written out, a call of __commit_tls, which moves the thread's
//    counts into the shared budget and signature. It uses the preserve_all
//    convention, so the caller saves nothing around it. No tail call survives.
//  * Before each call of an allocation entry point (vumo_alloc,
//    vumo_alloc_zeroed, vumo_realloc, vumo_dealloc), relaxed atomic updates of
//    __curr_memory_usage, __total_memory_usage and __max_memory_usage.
//
// __commit_tls and __check_fuel are the runtime's and are never instrumented.
// -vumo-metering-per-block selects the reference placement, which updates the
// thread-locals at the start of every charged block; tests compare the two.
//
//===----------------------------------------------------------------------===//
#include <optional>

#include "BlockConstants.h"
#include "BlockCost.h"
#include "Refusals.h"
#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/PostOrderIterator.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/InstSimplifyFolder.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ScalarEvolution.h"
#include "llvm/Analysis/ScalarEvolutionExpressions.h"
#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"
#include "llvm/IR/ValueHandle.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/PassPlugin.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/TargetParser/Triple.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "llvm/Transforms/Utils/ScalarEvolutionExpander.h"
#include "vumo/metering/contract.h"

using namespace llvm;
using namespace vumo::metering;

static constexpr const char* kCommitName = VUMO_METERING_COMMIT;
static constexpr const char* kCheckFuelName = VUMO_METERING_CHECK_FUEL;
static constexpr const char* kTlsFuelName = VUMO_METERING_TLS_FUEL;
static constexpr const char* kTlsSignatureName = VUMO_METERING_TLS_SIGNATURE;
static constexpr const char* kCurrMemoryName = VUMO_METERING_CURR_MEMORY;
static constexpr const char* kTotalMemoryName = VUMO_METERING_TOTAL_MEMORY;
static constexpr const char* kMaxMemoryName = VUMO_METERING_MAX_MEMORY;
// The commit preserves every register but r11 (the runtime's commit.S), so a
// caller keeps its return value and everything else live across it.
static constexpr CallingConv::ID kCommitConvention = CallingConv::PreserveAll;
// Marks a module as instrumented, so running the pass twice changes nothing.
static constexpr const char* kMeteredFlag = "vumo.metered";

static cl::opt<uint64_t> ClSeed("vumo-metering-seed",
                                cl::desc("Build seed of the block constants"),
                                cl::init(VUMO_METERING_SEED), cl::Hidden);

static cl::opt<bool> ClTlsDescriptors(
    "vumo-metering-tls-descriptors",
    cl::desc("Reach the thread-local counters through TLS descriptors (general-dynamic model) "
             "instead of the initial-exec model"),
    cl::init(VUMO_METERING_TLS_DESCRIPTORS != 0), cl::Hidden);

static cl::opt<bool> ClPerBlock(
    "vumo-metering-per-block",
    cl::desc("Update the thread-locals at the start of every charged block (reference placement)"),
    cl::init(false), cl::Hidden);

namespace {

// The runtime symbols one module refers to.
struct RuntimeSymbols {
  FunctionCallee commit;
  GlobalVariable* tlsFuel = nullptr;
  GlobalVariable* tlsSignature = nullptr;
  GlobalVariable* currMemory = nullptr;
  GlobalVariable* totalMemory = nullptr;
  GlobalVariable* maxMemory = nullptr;
};

// Problems are reported through the LLVM context, never by aborting.
class MeteringDiagnostic : public DiagnosticInfo {
 public:
  MeteringDiagnostic(const Twine& message, DiagnosticSeverity severity)
      : DiagnosticInfo(kind(), severity), message_(message) {}
  void print(DiagnosticPrinter& printer) const override { printer << message_; }

 private:
  static int kind() {
    static const int assigned = getNextAvailablePluginDiagnosticKind();
    return assigned;
  }
  const Twine& message_;
};

void reportError(Module& module, const Twine& message) {
  module.getContext().diagnose(MeteringDiagnostic("vumo-metering: " + message, DS_Error));
}

void reportWarning(const Function& function, const Twine& message) {
  function.getContext().diagnose(MeteringDiagnostic(
      "vumo-metering: in " + function.getName() + ": " + message, DS_Warning));
}

// The model of the per-thread counters. Initial-exec reaches them at a fixed
// offset from the thread pointer, read once from the GOT: no call. The loader
// then places the runtime's thread-local block in its static TLS surplus.
GlobalValue::ThreadLocalMode counterTlsModel() {
  return ClTlsDescriptors ? GlobalValue::GeneralDynamicTLSModel
                          : GlobalValue::InitialExecTLSModel;
}

GlobalVariable* declareCounter(Module& module, StringRef name, bool threadLocal) {
  Type* i64 = Type::getInt64Ty(module.getContext());
  if (GlobalVariable* existing = module.getNamedGlobal(name)) {
    if (existing->getValueType() != i64 || existing->isThreadLocal() != threadLocal) {
      reportError(module, "'" + name + "' is declared with an unexpected type");
      return nullptr;
    }
    // Every access in the plug-in uses the one model.
    if (threadLocal) existing->setThreadLocalMode(counterTlsModel());
    return existing;
  }
  auto* global = new GlobalVariable(module, i64, /*isConstant=*/false,
                                    GlobalValue::ExternalLinkage, nullptr, name, nullptr,
                                    threadLocal ? counterTlsModel() : GlobalValue::NotThreadLocal);
  if (threadLocal) {
    // The per-thread counters are the library's own: hidden, so they are
    // reached through the module's own TLS block rather than a symbol lookup.
    global->setVisibility(GlobalValue::HiddenVisibility);
    global->setDSOLocal(true);
  }
  return global;
}

std::optional<RuntimeSymbols> declareRuntime(Module& module) {
  LLVMContext& context = module.getContext();
  RuntimeSymbols symbols;
  if (Function* existing = module.getFunction(kCommitName)) {
    if (existing->getFunctionType() != FunctionType::get(Type::getVoidTy(context), false)) {
      reportError(module, Twine("'") + kCommitName + "' is declared with an unexpected type");
      return std::nullopt;
    }
  }
  symbols.commit = module.getOrInsertFunction(kCommitName, Type::getVoidTy(context));
  if (auto* commit = dyn_cast<Function>(symbols.commit.getCallee())) {
    if (commit->isDeclaration()) {
      commit->setVisibility(GlobalValue::HiddenVisibility);
      commit->setDSOLocal(true);
      commit->addFnAttr(Attribute::NoUnwind);
      commit->setCallingConv(kCommitConvention);
    } else if (commit->getCallingConv() != kCommitConvention) {
      reportError(module, Twine("'") + kCommitName + "' is defined with another calling convention");
      return std::nullopt;
    }
  }
  symbols.tlsFuel = declareCounter(module, kTlsFuelName, true);
  symbols.tlsSignature = declareCounter(module, kTlsSignatureName, true);
  symbols.currMemory = declareCounter(module, kCurrMemoryName, false);
  symbols.totalMemory = declareCounter(module, kTotalMemoryName, false);
  symbols.maxMemory = declareCounter(module, kMaxMemoryName, false);
  if (!symbols.tlsFuel || !symbols.tlsSignature || !symbols.currMemory || !symbols.totalMemory ||
      !symbols.maxMemory) {
    return std::nullopt;
  }
  return symbols;
}

// Whether code that runs during `inst` could observe the thread's counters:
// any call other than an intrinsic (which expands in place or into a C
// library routine) or an allocation entry point (the host's allocator), and
// the points where the function is left: return and resume.
bool isWriteOutPoint(const Instruction& inst) {
  if (isa<ReturnInst>(inst) || isa<ResumeInst>(inst)) return true;
  const auto* call = dyn_cast<CallBase>(&inst);
  if (call == nullptr) return false;
  if (isa<IntrinsicInst>(call)) return false;
  // An empty assembly statement without side effects runs no code at all.
  if (const auto* assembly = dyn_cast<InlineAsm>(call->getCalledOperand())) {
    if (assembly->getAsmString().empty() && !assembly->hasSideEffects()) return false;
  }
  return allocationEntryOf(*call) == AllocationEntry::None;
}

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

class FunctionMetering {
 public:
  FunctionMetering(Function& function, const RuntimeSymbols& runtime, uint64_t seed,
                   FunctionAnalysisManager& analyses)
      : function_(function),
        runtime_(runtime),
        i64_(Type::getInt64Ty(function.getContext())),
        seed_(seed),
        analyses_(analyses) {}

  void run() {
    collect();
    if (!ClPerBlock) chargeCountedLoopsAtTheirExits();
    insertCommits();
    insertMemoryAccounting();
    if (ClPerBlock) {
      chargeEveryBlock();
    } else {
      chargePendingCounts();
    }
  }

 private:
  struct BlockInfo {
    BasicBlock* block;
    uint64_t cost;
    uint64_t constant;
    bool chargedAtLoopExit = false;
  };

  // A loop whose once-per-iteration blocks are charged at its exit: the
  // number of iterations times their cost, and their constants XORed when
  // that number is odd.
  struct CountedLoop {
    Value* fuel;
    Value* signature;
    BasicBlock* exit;
    Instruction* last;  // the last instruction computing them, if any
  };

  // Collect first: costs come from the IR as it stands, before any probe.
  void collect() {
    const uint64_t functionHash = nameHash(function_.getName());
    const TargetTransformInfo& target = analyses_.getResult<TargetIRAnalysis>(function_);
    uint64_t index = 0;
    for (BasicBlock& block : function_) {
      blocks_.push_back(
          {&block, blockCost(block, target), blockConstant(seed_, functionHash, index++)});
      blockIndex_[&block] = blocks_.size() - 1;
      for (Instruction& inst : block) {
        if (auto* ret = dyn_cast<ReturnInst>(&inst)) returns_.push_back(ret);
        if (auto* call = dyn_cast<CallBase>(&inst)) {
          if (allocationEntryOf(*call) != AllocationEntry::None) allocationCalls_.push_back(call);
          if (auto* plain = dyn_cast<CallInst>(call)) dropTailCall(*plain);
        }
      }
    }
  }

  // The commit follows the call in return position, so that call cannot be a
  // tail call any more.
  void dropTailCall(CallInst& call) {
    if (call.isMustTailCall()) {
      reportWarning(function_, "a musttail call is made an ordinary call to commit after it");
    }
    if (call.isTailCall()) call.setTailCallKind(CallInst::TCK_None);
  }

  // Loops without write-outs need not touch the pending counts on every
  // iteration. In an innermost loop with one latch, a block that dominates the
  // latch runs exactly once in every full iteration, and in the iteration that
  // leaves the loop it has run exactly when it dominates the exiting block.
  // The number of full iterations is read off an affine induction variable at
  // the exit, t = (phi - start) / step, so these blocks are charged once per
  // exit edge: t times their cost plus the cost of those that ran in the last
  // iteration, and their constants XORed when t is odd. The totals are the
  // ones per-block updates give on every path.
  void chargeCountedLoopsAtTheirExits() {
    auto& loops = analyses_.getResult<LoopAnalysis>(function_);
    if (loops.empty()) return;
    auto& dominators = analyses_.getResult<DominatorTreeAnalysis>(function_);
    auto& evolution = analyses_.getResult<ScalarEvolutionAnalysis>(function_);
    for (Loop* loop : loops.getLoopsInPreorder()) {
      if (!loop->isInnermost()) continue;
      BasicBlock* latch = loop->getLoopLatch();
      BasicBlock* entry = loop->getLoopPredecessor();
      if (latch == nullptr || entry == nullptr) continue;
      if (any_of(loop->blocks(), [](BasicBlock* block) {
            return any_of(*block, [](Instruction& inst) { return isWriteOutPoint(inst); });
          })) {
        continue;  // a write-out inside the loop must see every iteration's charge
      }
      std::optional<Iterations> iterations =
          findIterations(*loop, entry, evolution, faultsWithinAddressSpace(*loop, latch, dominators,
                                                                        evolution));
      if (!iterations) continue;

      SmallVector<size_t, 4> once;
      for (BasicBlock* block : loop->blocks()) {
        const size_t index = blockIndex_[block];
        if (blocks_[index].cost != 0 && dominators.dominates(block, latch)) once.push_back(index);
      }
      if (once.empty()) continue;
      // Each exit edge gets a block of its own, where its charge goes. An
      // exit reached by several edges of one block cannot be given one.
      SmallVector<std::pair<BasicBlock*, BasicBlock*>, 4> exitEdges;
      loop->getExitEdges(exitEdges);
      llvm::sort(exitEdges, [&](const auto& a, const auto& b) {
        return std::make_pair(blockIndex_[a.first], blockIndex_[a.second]) <
               std::make_pair(blockIndex_[b.first], blockIndex_[b.second]);
      });
      exitEdges.erase(std::unique(exitEdges.begin(), exitEdges.end()), exitEdges.end());
      if (any_of(exitEdges, [](const std::pair<BasicBlock*, BasicBlock*>& edge) {
            const Instruction* terminator = edge.first->getTerminator();
            if (!(isa<BranchInst>(terminator) || isa<SwitchInst>(terminator))) return true;
            if (edge.second->isEHPad()) return true;
            return edge.second->getUniquePredecessor() != edge.first &&
                   count(successors(edge.first), edge.second) != 1;
          })) {
        continue;
      }
      if (!expandRuntimeStep(*iterations, entry, evolution)) continue;

      uint64_t cost = 0;
      uint64_t constant = 0;
      for (size_t index : once) {
        cost += blocks_[index].cost;
        constant ^= blocks_[index].constant;
      }
      for (auto [exiting, exit] : exitEdges) {
        if (exit->getUniquePredecessor() != exiting) {
          // Other paths join this exit: charge on an edge of the loop's own.
          // The analyses are not kept up to date on purpose: kept loop forms
          // would reroute the loop's other exit edges under our feet, and the
          // dominance among the blocks already there does not change.
          exit = SplitEdge(exiting, exit, nullptr, nullptr, nullptr, "vumo.loop.exit");
          blocks_.push_back({exit, 0, 0});
          blockIndex_[exit] = blocks_.size() - 1;
        }
        uint64_t lastCost = 0;
        uint64_t lastConstant = 0;
        for (size_t index : once) {
          if (!dominators.dominates(blocks_[index].block, exiting)) continue;
          lastCost += blocks_[index].cost;
          lastConstant ^= blocks_[index].constant;
        }
        IRBuilder<InstSimplifyFolder> builder(exit, exit->getFirstInsertionPt(),
                                              InstSimplifyFolder(function_.getDataLayout()));
        Value* full = fullIterations(builder, *iterations);
        Value* fuel = builder.CreateAdd(builder.CreateMul(full, ConstantInt::get(i64_, cost)),
                                        ConstantInt::get(i64_, lastCost));
        Value* odd = builder.CreateTrunc(full, builder.getInt1Ty());
        Value* signature = builder.CreateXor(
            builder.CreateSelect(odd, ConstantInt::get(i64_, constant), ConstantInt::get(i64_, 0)),
            ConstantInt::get(i64_, lastConstant));
        Instruction* last = builder.GetInsertPoint() == exit->begin()
                                ? nullptr
                                : &*std::prev(builder.GetInsertPoint());
        if (last != nullptr && isa<PHINode>(last)) last = nullptr;
        countedLoops_[exit] = {fuel, signature, exit, last};
      }
      for (size_t index : once) blocks_[index].chargedAtLoopExit = true;
    }
  }

  // An induction variable of a loop: phi = start + t * step at the top of
  // iteration t.
  struct Iterations {
    PHINode* phi;
    Value* start;
    // The constant step; for a step known only at run time, 1 or -1 (its
    // sign), with its magnitude in `runtimeStep`.
    APInt step;
    const SCEV* runtimeStep = nullptr;
    Value* runtimeMagnitude = nullptr;  // expanded before the loop
  };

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
  static std::optional<Iterations> findIterations(Loop& loop, BasicBlock* entry,
                                                  ScalarEvolution& evolution, bool addressBound) {
    const DataLayout& layout = loop.getHeader()->getDataLayout();
    for (PHINode& phi : loop.getHeader()->phis()) {
      // Integer counters and pointers walking an array both serve.
      const unsigned width = phi.getType()->isPointerTy()
                                 ? layout.getPointerSizeInBits(
                                       phi.getType()->getPointerAddressSpace())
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

  // Whether every full iteration of `loop` reads or writes memory at an
  // address that moves by a constant stride of 1 to 2^56 bytes. Such a loop
  // faults before it completes 2^56 iterations: an x86-64 process, even with
  // five-level page tables, has less than 2^56 bytes of user addresses, and
  // strides no longer than that cannot step over the addresses that fault.
  static bool faultsWithinAddressSpace(Loop& loop, BasicBlock* latch, DominatorTree& dominators,
                                       ScalarEvolution& evolution) {
    const Module& module = *latch->getModule();
    if (Triple(module.getTargetTriple()).getArch() != Triple::x86_64) return false;
    const APInt limit = APInt::getOneBitSet(64, 56);
    for (BasicBlock* block : loop.blocks()) {
      if (!dominators.dominates(block, latch)) continue;  // not run in every iteration
      for (Instruction& inst : *block) {
        Value* address = nullptr;
        if (auto* load = dyn_cast<LoadInst>(&inst)) {
          // A load whose value nothing uses may be dropped by code generation.
          if (!load->use_empty()) address = load->getPointerOperand();
        } else if (auto* store = dyn_cast<StoreInst>(&inst)) {
          address = store->getPointerOperand();
        }
        if (address == nullptr || address->getType()->getPointerAddressSpace() != 0) continue;
        const auto* walk = dyn_cast<SCEVAddRecExpr>(evolution.getSCEV(address));
        if (walk == nullptr || walk->getLoop() != &loop || !walk->isAffine()) continue;
        const auto* stride = dyn_cast<SCEVConstant>(walk->getStepRecurrence(evolution));
        if (stride == nullptr || stride->getAPInt().getBitWidth() != 64) continue;
        const APInt magnitude = stride->getAPInt().abs();
        if (!magnitude.isZero() && magnitude.ule(limit)) return true;
      }
    }
    return false;
  }

  // The magnitude of a run-time step, computed once before the loop (where
  // every exit sees it); false when it cannot be computed there safely.
  bool expandRuntimeStep(Iterations& iterations, BasicBlock* entry, ScalarEvolution& evolution) {
    if (iterations.runtimeStep == nullptr) return true;
    SCEVExpander expander(evolution, function_.getDataLayout(), "vumo.step");
    Instruction* at = entry->getTerminator();
    if (!expander.isSafeToExpandAt(iterations.runtimeStep, at)) return false;
    iterations.runtimeMagnitude = expander.expandCodeFor(
        iterations.runtimeStep, iterations.runtimeStep->getType(), at->getIterator());
    return true;
  }

  static Value* opaqueCopy(IRBuilderBase& builder, Value* value) {
    InlineAsm* copy = opaqueCopyAssembly(value->getType());
    return builder.CreateCall(copy->getFunctionType(), copy, {value});
  }

  // t = (phi - start) / step, an exact division modulo 2^width: a shift by
  // the step's trailing zeros, then a product with the inverse of its odd part.
  Value* fullIterations(IRBuilderBase& builder, const Iterations& iterations) {
    APInt step = iterations.step;
    // The counter's value read through an opaque copy (an empty assembly
    // statement, which scalar evolution cannot see through as it can through
    // a freeze): otherwise loop strength reduction turns the arithmetic below
    // back into extra counters stepped on every iteration.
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
      return builder.CreateZExt(distance, i64_);
    }
    const unsigned zeros = step.countr_zero();
    if (zeros != 0) distance = builder.CreateLShr(distance, zeros);
    const APInt odd = step.lshr(zeros);
    if (!odd.isOne()) {
      distance = builder.CreateMul(distance, ConstantInt::get(distance->getType(),
                                                               odd.multiplicativeInverse()));
    }
    return builder.CreateZExt(distance, i64_);
  }

  void insertCommits() {
    for (ReturnInst* ret : returns_) {
      CallInst* commit = CallInst::Create(runtime_.commit, "", ret->getIterator());
      commit->setTailCallKind(CallInst::TCK_NoTail);
      commit->setCallingConv(kCommitConvention);
    }
  }

  void insertMemoryAccounting() {
    for (CallBase* call : allocationCalls_) {
      IRBuilder<> builder(call);
      const AllocationEntry entry = allocationEntryOf(*call);
      auto atomicAdd = [&](GlobalVariable* counter, Value* amount) {
        return builder.CreateAtomicRMW(AtomicRMWInst::Add, counter, amount, MaybeAlign(8),
                                       AtomicOrdering::Monotonic);
      };
      auto raisePeak = [&](Value* before) {
        builder.CreateAtomicRMW(AtomicRMWInst::Max, runtime_.maxMemory, before, MaybeAlign(8),
                                AtomicOrdering::Monotonic);
      };
      switch (entry) {
        case AllocationEntry::Alloc:
        case AllocationEntry::AllocZeroed: {
          Value* size = asI64(builder, call->getArgOperand(0));
          Value* before = atomicAdd(runtime_.currMemory, size);
          atomicAdd(runtime_.totalMemory, size);
          raisePeak(before);
          break;
        }
        case AllocationEntry::Realloc: {
          Value* oldSize = asI64(builder, call->getArgOperand(1));
          Value* newSize = asI64(builder, call->getArgOperand(3));
          Value* difference = builder.CreateSub(newSize, oldSize);
          Value* before = atomicAdd(runtime_.currMemory, difference);
          // Only growth counts towards the total: a shrink adds 0.
          Value* growth = builder.CreateSelect(builder.CreateICmpUGT(newSize, oldSize), difference,
                                               ConstantInt::get(i64_, 0));
          atomicAdd(runtime_.totalMemory, growth);
          raisePeak(before);
          break;
        }
        case AllocationEntry::Dealloc: {
          Value* size = asI64(builder, call->getArgOperand(1));
          builder.CreateAtomicRMW(AtomicRMWInst::Sub, runtime_.currMemory, size, MaybeAlign(8),
                                  AtomicOrdering::Monotonic);
          break;
        }
        case AllocationEntry::None:
          break;
      }
    }
  }

  Value* asI64(IRBuilder<>& builder, Value* value) {
    return builder.CreateZExtOrTrunc(value, i64_);
  }

  // ---- Reference placement: the thread-locals at every charged block ----

  void chargeEveryBlock() {
    for (const BlockInfo& info : blocks_) {
      if (info.cost == 0) continue;
      IRBuilder<> builder(info.block, info.block->getFirstInsertionPt());
      addToCounter(builder, builder.CreateThreadLocalAddress(runtime_.tlsFuel), Instruction::Add,
                   ConstantInt::get(i64_, info.cost));
      addToCounter(builder, builder.CreateThreadLocalAddress(runtime_.tlsSignature),
                   Instruction::Xor, ConstantInt::get(i64_, info.constant));
    }
  }

  void addToCounter(IRBuilder<>& builder, Value* address, Instruction::BinaryOps op, Value* amount) {
    LoadInst* old = builder.CreateLoad(i64_, address);
    builder.CreateStore(builder.CreateBinOp(op, old, amount), address);
  }

  // ---- Pending counts in SSA values ----

  void chargePendingCounts() {
    ReversePostOrderTraversal<Function*> order(&function_);
    SmallPtrSet<BasicBlock*, 32> reachable;
    for (BasicBlock* block : order) reachable.insert(block);

    // Blocks reached from more than one place merge their predecessors'
    // pending counts in phis; the others inherit them unchanged.
    DenseMap<BasicBlock*, std::pair<PHINode*, PHINode*>> merges;
    SmallVector<BasicBlock*, 16> mergeOrder;  // deterministic order of the rewrite
    for (BasicBlock* block : order) {
      if (block == &function_.getEntryBlock()) continue;
      BasicBlock* unique = block->getUniquePredecessor();
      if (unique != nullptr && unique != block && reachable.contains(unique)) continue;
      const unsigned edges = static_cast<unsigned>(pred_size(block));
      PHINode* fuel = PHINode::Create(i64_, edges, "vumo.fuel", block->begin());
      PHINode* signature = PHINode::Create(i64_, edges, "vumo.signature", block->begin());
      merges[block] = {fuel, signature};
      mergeOrder.push_back(block);
      phis_.push_back(fuel);
      phis_.push_back(signature);
    }

    DenseMap<BasicBlock*, PendingPair> atExit;
    for (BasicBlock* block : order) {
      PendingPair pending;
      if (auto merge = merges.find(block); merge != merges.end()) {
        pending.fuel.base = merge->second.first;
        pending.signature.base = merge->second.second;
      } else if (block != &function_.getEntryBlock()) {
        pending = atExit[block->getUniquePredecessor()];
      }
      if (auto counted = countedLoops_.find(block); counted != countedLoops_.end()) {
        // Right after the loop's charges, before anything later inserted.
        const CountedLoop& loop = counted->second;
        IRBuilder<> builder(loop.exit, loop.last != nullptr
                                           ? std::next(loop.last->getIterator())
                                           : loop.exit->getFirstInsertionPt());
        pending.fuel = combineWith(builder, pending.fuel, loop.fuel, Instruction::Add);
        pending.signature =
            combineWith(builder, pending.signature, loop.signature, Instruction::Xor);
      }
      const BlockInfo& info = blocks_[blockIndex_[block]];
      if (info.cost != 0 && !info.chargedAtLoopExit) {
        pending.fuel.constant += info.cost;
        pending.signature.constant ^= info.constant;
      }
      for (Instruction& inst : *block) {
        // A return's write-out goes before its commit, which is itself a call.
        if (isWriteOutPoint(inst) && !isa<ReturnInst>(inst)) {
          writeOuts_.push_back({&inst, pending});
          pending = PendingPair();
        }
      }
      atExit[block] = pending;
    }

    // Each predecessor hands its pending counts over at its end, once for all
    // the merges it feeds.
    DenseMap<BasicBlock*, std::pair<Value*, Value*>> handed;
    for (BasicBlock* block : mergeOrder) {
      const std::pair<PHINode*, PHINode*>& phis = merges[block];
      for (BasicBlock* predecessor : predecessors(block)) {
        std::pair<Value*, Value*> values;
        if (!reachable.contains(predecessor)) {
          values = {ConstantInt::get(i64_, 0), ConstantInt::get(i64_, 0)};
        } else if (auto found = handed.find(predecessor); found != handed.end()) {
          values = found->second;
        } else {
          IRBuilder<> builder(predecessor->getTerminator());
          const PendingPair& pending = atExit[predecessor];
          values = {materialize(builder, pending.fuel, Instruction::Add),
                    materialize(builder, pending.signature, Instruction::Xor)};
          handed[predecessor] = values;
        }
        phis.first->addIncoming(values.first, predecessor);
        phis.second->addIncoming(values.second, predecessor);
      }
    }

    simplifyPendingValues();
    emitWriteOuts(reachable);
    eraseUnusedPendingValues();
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
        inst.setOperand(1, ConstantInt::get(
                               i64_, combine(inst.getOpcode(), innerConstant->getZExtValue(), right)));
        changed = true;
      }
    }
    return nullptr;
  }

  static uint64_t combine(unsigned opcode, uint64_t a, uint64_t b) {
    return opcode == Instruction::Add ? a + b : a ^ b;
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

    // One thread-local address for the whole function, computed where it
    // dominates every write-out and outside every loop.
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
    Value* signatureAddress = homeBuilder.CreateThreadLocalAddress(runtime_.tlsSignature);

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

  static bool comesBefore(Instruction* inst, BasicBlock::iterator at) {
    return at == inst->getParent()->end() || inst->comesBefore(&*at);
  }

  // A base that folded to a constant joins the pending constant.
  void resolve(Pending& pending, Instruction::BinaryOps op) {
    if (auto* constant = dyn_cast_or_null<ConstantInt>(static_cast<Value*>(pending.base))) {
      const uint64_t value = constant->getZExtValue();
      pending.constant = combine(op, pending.constant, value);
      pending.base = nullptr;
    }
  }

  static bool isZero(const Pending& pending) {
    return pending.base == nullptr && pending.constant == 0;
  }

  Function& function_;
  const RuntimeSymbols& runtime_;
  Type* i64_;
  uint64_t seed_;
  FunctionAnalysisManager& analyses_;
  DenseMap<BasicBlock*, CountedLoop> countedLoops_;

  SmallVector<BlockInfo, 32> blocks_;
  DenseMap<BasicBlock*, size_t> blockIndex_;
  SmallVector<ReturnInst*, 4> returns_;
  SmallVector<CallBase*, 4> allocationCalls_;
  SmallVector<WriteOut, 16> writeOuts_;
  SmallVector<WeakTrackingVH, 16> phis_;
  SmallVector<WeakTrackingVH, 16> arithmetic_;
};

// Functions left as they are, each with its reason.
bool shouldInstrument(const Function& function) {
  if (function.isDeclaration()) return false;  // no body here
  if (function.hasAvailableExternallyLinkage()) return false;  // body not emitted here
  const StringRef name = function.getName();
  if (name == kCommitName || name == kCheckFuelName) return false;  // the runtime itself
  if (function.hasFnAttribute(Attribute::Naked)) return false;  // refused before, never reached
  return true;
}

struct MeteringPass : PassInfoMixin<MeteringPass> {
  PreservedAnalyses run(Module& module, ModuleAnalysisManager& moduleAnalyses) {
    if (module.getModuleFlag(kMeteredFlag) != nullptr) return PreservedAnalyses::all();
    // What cannot be metered fails the build; nothing is instrumented then.
    if (!refuseUnmeterableConstructs(module)) return PreservedAnalyses::all();
    std::optional<RuntimeSymbols> runtime = declareRuntime(module);
    if (!runtime) return PreservedAnalyses::all();
    auto& analyses =
        moduleAnalyses.getResult<FunctionAnalysisManagerModuleProxy>(module).getManager();
    for (Function& function : module) {
      if (!shouldInstrument(function)) continue;
      FunctionMetering(function, *runtime, ClSeed, analyses).run();
      analyses.invalidate(function, PreservedAnalyses::none());
    }
    module.addModuleFlag(Module::Warning, kMeteredFlag, 1);
    return PreservedAnalyses::none();
  }
  static bool isRequired() { return true; }
};

}  // namespace

extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "vumo-metering", "1.0", [](PassBuilder& builder) {
            // Last in the optimisation pipeline, at every -O level: the costs
            // follow the IR as optimised, and nothing after it moves the probes.
            builder.registerOptimizerLastEPCallback(
                [](ModulePassManager& passes, OptimizationLevel) {
                  passes.addPass(MeteringPass());
                });
            builder.registerPipelineParsingCallback(
                [](StringRef name, ModulePassManager& passes,
                   ArrayRef<PassBuilder::PipelineElement>) {
                  if (name != "vumo-metering") return false;
                  passes.addPass(MeteringPass());
                  return true;
                });
          }};
}
