// Placeholder registration; the instrumentation lands with the metering pass work.
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/PassPlugin.h"

using namespace llvm;

namespace {
struct MeteringPass : PassInfoMixin<MeteringPass> {
  PreservedAnalyses run(Module&, ModuleAnalysisManager&) { return PreservedAnalyses::all(); }
  static bool isRequired() { return true; }
};
}  // namespace

extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "vumo-metering", "0.1", [](PassBuilder& PB) {
            PB.registerOptimizerLastEPCallback(
                [](ModulePassManager& MPM, OptimizationLevel) { MPM.addPass(MeteringPass()); });
            PB.registerPipelineParsingCallback(
                [](StringRef Name, ModulePassManager& MPM, ArrayRef<PassBuilder::PipelineElement>) {
                  if (Name != "vumo-metering") return false;
                  MPM.addPass(MeteringPass());
                  return true;
                });
          }};
}
