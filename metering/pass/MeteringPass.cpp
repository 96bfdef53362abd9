//===- MeteringPass.cpp - vumo execution metering --------------------------===//
//
// Instruments every function defined in the module so that the plug-in pays
// for everything it runs:
//
//  * Each block of cost k >= 1 charges k units of fuel and XORs its block
//    constant into the signature. The charges are pending counts held in SSA
//    values (PendingPlacement.h); they are written to the thread-locals
//    __thread_local_fuel_used and __thread_local_runtime_signature only where
//    other code can observe them: before each call and invoke, before each
//    return and before each resume. Counted loops are charged at their exits
//    (CountedLoops.h).
//  * Before each return, after the return value is computed and the pending
//    counts are written out, a call of __commit_tls, which moves the thread's
//    counts into the shared budget and signature. It uses the preserve_all
//    convention, so the caller saves nothing around it. No tail call survives
//    but the exports' jumps to their bodies (ThreadEntry.h).
//  * Before each call of an allocation entry point (vumo_alloc,
//    vumo_alloc_zeroed, vumo_realloc, vumo_dealloc), relaxed atomic updates of
//    __curr_memory_usage, __total_memory_usage and __max_memory_usage. The
//    peak's atomic maximum runs only when a plain read of the peak shows it
//    lower than the holding before the call: a peak that would not move is
//    not written, so the shared line is not taken for it.
//  * Before each write the pass cannot prove harmless, a check that it misses
//    the shared counters' region __vumo_counters and the thread's pending
//    counts, with a cold call of __vumo_stop_counter_store when it would not
//    (StoreGuard.h). It goes in first, so its blocks are metered like all
//    others; it costs no fuel.
//  * On every call through a computed address, a type check at its target
//    that only the entry of a function of the plug-in passes
//    (IndirectCalls.h), emitted by the code generator.
//  * The C++ runtime's entry points for exceptions and dynamic_cast, and its
//    personality, reached through the runtime's routines that check the
//    records the C++ runtime reads (LibraryCalls.h).
//
// __commit_tls and __check_fuel are the runtime's and are never instrumented.
// The per-block option (-vumo-metering-per-block, or `vumo-metering<per-block>`)
// selects the reference placement, which updates the thread-locals at the
// start of every charged block; tests compare the two. Constructs that cannot
// be metered are refused first (Refusals.h).
//
// The pass runs at the end of a compile's optimisation pipeline, or where a
// pipeline names it: a link-time pipeline (`lto<O2>,vumo-metering` given to
// lld) meters the whole plug-in after cross-module inlining, and a module
// compiled for it is then only checked when it is compiled.
//
//===----------------------------------------------------------------------===//
#include <optional>

#include "BlockCost.h"
#include "CountedLoops.h"
#include "Diagnostics.h"
#include "FunctionBlocks.h"
#include "IndirectCalls.h"
#include "LibraryCalls.h"
#include "MeteringOptions.h"
#include "PendingPlacement.h"
#include "Refusals.h"
#include "RuntimeSymbols.h"
#include "StoreGuard.h"
#include "ThreadEntry.h"
#include "UnsafeFrames.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/MDBuilder.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/PassManager.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/PassPlugin.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "vumo/metering/contract.h"

using namespace llvm;
using namespace vumo::metering;

static constexpr const char* kPassName = "vumo-metering";
static constexpr const char* kCommitName = names::commit;
static constexpr const char* kCheckFuelName = names::check_fuel;
static constexpr const char* kTlsFuelName = names::pending_fuel;
static constexpr const char* kTlsSignatureName = names::pending_signature;
static constexpr const char* kCurrMemoryName = names::curr_memory_usage;
static constexpr const char* kTotalMemoryName = names::total_memory_usage;
static constexpr const char* kMaxMemoryName = names::max_memory_usage;
// Marks a module as instrumented, so running the pass twice changes nothing.
static constexpr const char* kMeteredFlag = "vumo.metered";
// clang marks a module it compiles for a link-time pipeline (-flto) with this
// flag, which the link keeps.
static constexpr const char* kLinkTimeFlag = "EnableSplitLTOUnit";

static cl::opt<uint64_t> ClSeed("vumo-metering-seed", cl::desc("Build seed of the block constants"),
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

Expected<MeteringParameters> vumo::metering::parseMeteringParameters(StringRef text) {
  MeteringParameters parameters;
  while (!text.empty()) {
    StringRef parameter;
    std::tie(parameter, text) = text.split(';');
    if (parameter == "per-block" || parameter == "no-per-block") {
      parameters.perBlock = parameter == "per-block";
    } else if (parameter == "tls-descriptors" || parameter == "no-tls-descriptors") {
      parameters.tlsDescriptors = parameter == "tls-descriptors";
    } else if (StringRef value = parameter; value.consume_front("seed=")) {
      uint64_t seed = 0;
      if (value.getAsInteger(0, seed)) {
        return make_error<StringError>(
            Twine(kPassName) + ": the seed in '" + parameter +
                "' is not a 64-bit number (decimal, or hexadecimal with 0x)",
            inconvertibleErrorCode());
      }
      parameters.seed = seed;
    } else {
      return make_error<StringError>(
          Twine(kPassName) + ": unknown pass parameter '" + parameter +
              "' (known: per-block, no-per-block, tls-descriptors, no-tls-descriptors, seed=N)",
          inconvertibleErrorCode());
    }
  }
  return parameters;
}

namespace {

// The options of one run: the command line's, then the pipeline's parameters.
MeteringOptions resolveOptions(const MeteringParameters& parameters) {
  MeteringOptions fromCommandLine;
  fromCommandLine.seed = ClSeed;
  fromCommandLine.tlsDescriptors = ClTlsDescriptors;
  fromCommandLine.perBlock = ClPerBlock;
  return parameters.over(fromCommandLine);
}

void reportError(Module& module, const Twine& message) {
  diagnose(module.getContext(), "vumo-metering: " + message);
}

void reportWarning(const Function& function, const Twine& message) {
  diagnose(function.getContext(), "vumo-metering: in " + function.getName() + ": " + message,
           DS_Warning);
}

// ---- The runtime's declarations ----

// The model of the per-thread counters. Initial-exec reaches them at a fixed
// offset from the thread pointer, read once from the GOT: no call. The loader
// then places the runtime's thread-local block in its static TLS surplus.
GlobalValue::ThreadLocalMode counterTlsModel(const MeteringOptions& options) {
  return options.tlsDescriptors ? GlobalValue::GeneralDynamicTLSModel
                                : GlobalValue::InitialExecTLSModel;
}

GlobalVariable* declareCounter(Module& module, StringRef name, bool threadLocal,
                               const MeteringOptions& options) {
  Type* i64 = Type::getInt64Ty(module.getContext());
  if (GlobalVariable* existing = module.getNamedGlobal(name)) {
    if (existing->getValueType() != i64 || existing->isThreadLocal() != threadLocal) {
      reportError(module, "'" + name + "' is declared with an unexpected type");
      return nullptr;
    }
    // Every access in the plug-in uses the one model.
    if (threadLocal) existing->setThreadLocalMode(counterTlsModel(options));
    return existing;
  }
  auto* global = new GlobalVariable(
      module, i64, /*isConstant=*/false, GlobalValue::ExternalLinkage, nullptr, name, nullptr,
      threadLocal ? counterTlsModel(options) : GlobalValue::NotThreadLocal);
  if (threadLocal) {
    // The per-thread counters are the library's own: hidden, so they are
    // reached through the module's own TLS block rather than a symbol lookup.
    global->setVisibility(GlobalValue::HiddenVisibility);
    global->setDSOLocal(true);
  }
  return global;
}

std::optional<RuntimeSymbols> declareRuntime(Module& module, const MeteringOptions& options) {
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
      reportError(module,
                  Twine("'") + kCommitName + "' is defined with another calling convention");
      return std::nullopt;
    }
  }
  symbols.tlsFuel = declareCounter(module, kTlsFuelName, true, options);
  symbols.tlsSignature = declareCounter(module, kTlsSignatureName, true, options);
  symbols.currMemory = declareCounter(module, kCurrMemoryName, false, options);
  symbols.totalMemory = declareCounter(module, kTotalMemoryName, false, options);
  symbols.maxMemory = declareCounter(module, kMaxMemoryName, false, options);
  if (!symbols.tlsFuel || !symbols.tlsSignature || !symbols.currMemory || !symbols.totalMemory ||
      !symbols.maxMemory) {
    return std::nullopt;
  }
  return symbols;
}

// ---- One function ----

class FunctionMetering {
 public:
  FunctionMetering(Function& function, const RuntimeSymbols& runtime,
                   const MeteringOptions& options, FunctionAnalysisManager& analyses)
      : function_(function),
        runtime_(runtime),
        options_(options),
        i64_(Type::getInt64Ty(function.getContext())),
        analyses_(analyses) {}

  // Collect first, from the IR as it stands: costs, constants, the returns,
  // the allocation calls and the loops that can be charged at their exits.
  // Then rewrite. Rewrites that add code of their own to be metered like the
  // rest go before the collection.
  void run() {
    FunctionBlocks blocks(function_, analyses_.getResult<TargetIRAnalysis>(function_),
                          options_.seed);
    collectCalls();
    CountedLoops countedLoops(function_, blocks, analyses_);
    if (!options_.perBlock) countedLoops.plan();

    dropTailCalls();
    const LoopExitCharges loopCharges = countedLoops.apply();
    insertCommits();
    insertMemoryAccounting();
    if (options_.perBlock) {
      chargeEveryBlock(blocks);
    } else {
      placePendingCounts(function_, blocks, loopCharges, runtime_);
    }
    // Last: it splits blocks, which the collection above no longer sees.
    raisePeaksOnlyWhenHigher();
  }

 private:
  void collectCalls() {
    for (BasicBlock& block : function_) {
      for (Instruction& inst : block) {
        if (auto* ret = dyn_cast<ReturnInst>(&inst)) returns_.push_back(ret);
        if (auto* call = dyn_cast<CallBase>(&inst)) {
          if (allocationEntryOf(*call) != AllocationEntry::None) allocationCalls_.push_back(call);
          if (auto* plain = dyn_cast<CallInst>(call)) calls_.push_back(plain);
        }
      }
    }
  }

  // The commit follows the call in return position, so that call cannot be a
  // tail call any more.
  void dropTailCalls() {
    for (CallInst* call : calls_) {
      if (call->isMustTailCall()) {
        reportWarning(function_, "a musttail call is made an ordinary call to commit after it");
      }
      if (call->isTailCall()) call->setTailCallKind(CallInst::TCK_None);
    }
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
        peakRaises_.push_back(builder.CreateAtomicRMW(AtomicRMWInst::Max, runtime_.maxMemory,
                                                      before, MaybeAlign(8),
                                                      AtomicOrdering::Monotonic));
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

  // Each raise of the peak goes behind a relaxed read of the peak and runs
  // only when the holding before the call is greater (signed): the maximum
  // then changes exactly as if it always ran, since the peak never falls, but
  // an allocation that sets no new peak writes nothing to its line. The new
  // blocks are part of the accounting and cost nothing, like the rest of it.
  void raisePeaksOnlyWhenHigher() {
    for (AtomicRMWInst* raise : peakRaises_) {
      IRBuilder<> builder(raise);
      LoadInst* peak = builder.CreateAlignedLoad(i64_, runtime_.maxMemory, Align(8), "peak");
      peak->setAtomic(AtomicOrdering::Monotonic);
      Value* higher = builder.CreateICmpSGT(raise->getValOperand(), peak);
      // Unlikely: once a program's holding has settled, its peak stays put.
      Instruction* raiseEnd = SplitBlockAndInsertIfThen(
          higher, raise->getIterator(), /*Unreachable=*/false,
          MDBuilder(function_.getContext()).createUnlikelyBranchWeights());
      raise->moveBefore(raiseEnd);
    }
  }

  Value* asI64(IRBuilder<>& builder, Value* value) {
    return builder.CreateZExtOrTrunc(value, i64_);
  }

  // The reference placement: the thread-locals at every charged block.
  void chargeEveryBlock(const FunctionBlocks& blocks) {
    for (const BlockCharge& charge : blocks.all()) {
      if (charge.cost == 0) continue;
      IRBuilder<> builder(charge.block, charge.block->getFirstInsertionPt());
      addToCounter(builder, builder.CreateThreadLocalAddress(runtime_.tlsFuel), Instruction::Add,
                   ConstantInt::get(i64_, charge.cost));
      addToCounter(builder, builder.CreateThreadLocalAddress(runtime_.tlsSignature),
                   Instruction::Xor, ConstantInt::get(i64_, charge.constant));
    }
  }

  Function& function_;
  const RuntimeSymbols& runtime_;
  const MeteringOptions& options_;
  Type* i64_;
  FunctionAnalysisManager& analyses_;

  SmallVector<ReturnInst*, 4> returns_;
  SmallVector<CallBase*, 4> allocationCalls_;
  SmallVector<CallInst*, 16> calls_;
  SmallVector<AtomicRMWInst*, 4> peakRaises_;
};

// Functions left as they are, each with its reason.
bool shouldInstrument(const Function& function) {
  if (function.isDeclaration()) return false;                  // no body here
  if (function.hasAvailableExternallyLinkage()) return false;  // body not emitted here
  const StringRef name = function.getName();
  if (name == kCommitName || name == kCheckFuelName) return false;  // the runtime itself
  if (function.hasFnAttribute(Attribute::Naked)) return false;      // refused before, never reached
  return true;
}

// Where the pass was put: named in a pipeline (opt's -passes, or the
// link-time pipeline lld is given), or at the end of every optimisation
// pipeline of a compiler that loaded the plug-in.
enum class Placed { InPipeline, AtOptimizerEnd };

struct MeteringPass : PassInfoMixin<MeteringPass> {
  explicit MeteringPass(Placed placed, MeteringParameters parameters = {})
      : placed_(placed), parameters_(parameters) {}

  PreservedAnalyses run(Module& module, ModuleAnalysisManager& moduleAnalyses) {
    if (module.getModuleFlag(kMeteredFlag) != nullptr) return PreservedAnalyses::all();
    const MeteringOptions options = resolveOptions(parameters_);
    // What cannot be metered fails the build; nothing is instrumented then.
    if (!refuseUnmeterableConstructs(module)) return PreservedAnalyses::all();
    // A module compiled for a link-time pipeline is metered at that
    // pipeline's end, after the inliner has seen the whole plug-in: here its
    // refusals are reported against its own source file, and that is all.
    if (placed_ == Placed::AtOptimizerEnd && module.getModuleFlag(kLinkTimeFlag) != nullptr) {
      return PreservedAnalyses::all();
    }
    std::optional<RuntimeSymbols> runtime = declareRuntime(module, options);
    if (!runtime) return PreservedAnalyses::all();
    std::optional<StoreGuardRuntime> guard = declareStoreGuardRuntime(module, runtime->tlsFuel);
    if (!guard) return PreservedAnalyses::all();
    // The C++ runtime's entry points through the runtime's routines, first:
    // the redirected calls are metered like every other call.
    redirectLibraryCalls(module);
    // Before the probes, which call only by name.
    checkIndirectCalls(module, module.getModuleFlag(kLinkTimeFlag) != nullptr);
    // Unsafe stacks, and the exports' entry that gives the thread one.
    const SmallPtrSet<Function*, 4> wrappers = giveUnsafeStacks(module, shouldInstrument);
    auto& analyses =
        moduleAnalyses.getResult<FunctionAnalysisManagerModuleProxy>(module).getManager();
    for (Function& function : module) {
      if (!shouldInstrument(function)) continue;
      // An export's wrapper: the pass's calls and a tail call of the body.
      if (wrappers.contains(&function)) continue;
      // First, so that the guard's blocks are metered like all others.
      checkUnsafeFrames(function, *guard);
      guardCounterStores(function, *guard);
      FunctionMetering(function, *runtime, options, analyses).run();
      analyses.invalidate(function, PreservedAnalyses::none());
    }
    // After the probes: the range checks are metering's own, charged to no one.
    checkCallTargetsInImage(module);
    resumeUnwindsThroughRuntime(module);
    module.addModuleFlag(Module::Warning, kMeteredFlag, 1);
    return PreservedAnalyses::none();
  }
  static bool isRequired() { return true; }

 private:
  Placed placed_;
  MeteringParameters parameters_;
};

// `vumo-metering` or `vumo-metering<parameters>` in a pipeline text.
bool parsePipelineElement(StringRef name, ModulePassManager& passes) {
  if (!PassBuilder::checkParametrizedPassName(name, kPassName)) return false;
  Expected<MeteringParameters> parameters =
      PassBuilder::parsePassParameters(parseMeteringParameters, name, kPassName);
  if (!parameters) {
    // The pipeline is then refused as a whole, naming the element.
    errs() << toString(parameters.takeError()) << "\n";
    return false;
  }
  passes.addPass(MeteringPass(Placed::InPipeline, *parameters));
  return true;
}

}  // namespace

extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {
      LLVM_PLUGIN_API_VERSION, kPassName, "1.0", [](PassBuilder& builder) {
        // Last in the optimisation pipeline, at every -O level: the costs
        // follow the IR as optimised, and nothing after it moves the probes.
        // A link-time pipeline names the pass at its end instead.
        builder.registerOptimizerLastEPCallback([](ModulePassManager& passes, OptimizationLevel) {
          passes.addPass(MeteringPass(Placed::AtOptimizerEnd));
        });
        builder.registerPipelineParsingCallback(
            [](StringRef name, ModulePassManager& passes, ArrayRef<PassBuilder::PipelineElement>) {
              return parsePipelineElement(name, passes);
            });
      }};
}
