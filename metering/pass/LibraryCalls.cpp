//===- LibraryCalls.cpp - the C++ runtime's entry points, through the runtime -===//
//
// See LibraryCalls.h. The calls are redirected before the probes: they stay
// the calls they were, written out before and charged like any other. The
// resumes become calls after the probes: each is charged as the resume it
// was, its counts written out before it.
//
//===----------------------------------------------------------------------===//
#include "LibraryCalls.h"

#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/Module.h"
#include "vumo/metering/contract.h"

using namespace llvm;

namespace vumo::metering {

const LibraryCall kLibraryCalls[] = {
    {"__cxa_allocate_exception", names::cxa_allocate_exception, 0, nullptr},
    {"__cxa_free_exception", names::cxa_free_exception, 0, nullptr},
    // The type and the destructor go into the exception's header as they are.
    {"__cxa_throw", names::cxa_throw, 0b110, "the thrown exception's type and destructor"},
    {"__cxa_begin_catch", names::cxa_begin_catch, 0, nullptr},
    {"__cxa_end_catch", names::cxa_end_catch, 0, nullptr},
    {"__cxa_rethrow", names::cxa_rethrow, 0, nullptr},
    {"_Unwind_Resume", names::unwind_resume, 0, nullptr},
    {"_ZSt9terminatev", names::terminate, 0, nullptr},
    // Their vtables are called, the runtime checks only the object's.
    {"__dynamic_cast", names::dynamic_cast_check, 0b0110, "dynamic_cast's type descriptors"},
};
const unsigned kLibraryCallCount = sizeof(kLibraryCalls) / sizeof(kLibraryCalls[0]);
const char* const kLibraryPersonality = "__gxx_personality_v0";

const LibraryCall* libraryCallNamed(StringRef name) {
  for (const LibraryCall& call : kLibraryCalls)
    if (name == call.name) return &call;
  return nullptr;
}

namespace {

class LibraryCallRedirection {
 public:
  explicit LibraryCallRedirection(Module& module) : module_(module) {}

  void run() {
    for (const LibraryCall& entry : kLibraryCalls) redirect(entry);
    for (Function& function : module_)
      if (!function.isDeclaration() && function.hasPersonalityFn())
        function.setPersonalityFn(personality());
  }

  // The code generator turns each `resume` into a call of _Unwind_Resume
  // with the exception: here it becomes the runtime's routine instead.
  void resumeThroughRuntime() {
    for (Function& function : module_)
      if (!function.isDeclaration()) resumeThroughRuntime(function);
  }

 private:
  // The runtime's routine, declared with the real one's type: hidden, in
  // the plug-in.
  Function* routineLike(const Function& real, const char* name) {
    FunctionCallee callee = module_.getOrInsertFunction(name, real.getFunctionType());
    auto* routine = cast<Function>(callee.getCallee());
    routine->setVisibility(GlobalValue::HiddenVisibility);
    routine->setDSOLocal(true);
    routine->copyAttributesFrom(&real);
    routine->setVisibility(GlobalValue::HiddenVisibility);
    routine->setDSOLocal(true);
    return routine;
  }

  // Every use is a direct call or invoke (the refusals saw to it).
  void redirect(const LibraryCall& entry) {
    Function* real = module_.getFunction(entry.name);
    if (real == nullptr) return;
    SmallVector<CallBase*, 8> calls;
    for (User* user : real->users())
      if (auto* call = dyn_cast<CallBase>(user); call && call->getCalledOperand() == real)
        calls.push_back(call);
    if (calls.empty()) return;
    Function* routine = routineLike(*real, entry.routine);
    for (CallBase* call : calls) call->setCalledFunction(routine);
    // Nothing of the plug-in names the real one any more.
    if (real->use_empty()) real->eraseFromParent();
  }

  void resumeThroughRuntime(Function& function) {
    SmallVector<ResumeInst*, 2> resumes;
    for (Instruction& inst : instructions(function))
      if (auto* resume = dyn_cast<ResumeInst>(&inst)) resumes.push_back(resume);
    if (resumes.empty()) return;
    LLVMContext& context = module_.getContext();
    FunctionCallee routine = module_.getOrInsertFunction(
        names::unwind_resume,
        FunctionType::get(Type::getVoidTy(context), {PointerType::get(context, 0)}, false));
    if (auto* declared = dyn_cast<Function>(routine.getCallee())) {
      declared->setVisibility(GlobalValue::HiddenVisibility);
      declared->setDSOLocal(true);
      declared->setDoesNotReturn();
    }
    for (ResumeInst* resume : resumes) {
      IRBuilder<> builder(resume);
      Value* exception = builder.CreateExtractValue(resume->getValue(), 0, "exception");
      CallInst* call = builder.CreateCall(routine, {exception});
      call->setDoesNotReturn();
      call->setDebugLoc(resume->getDebugLoc());
      builder.CreateUnreachable();
      resume->eraseFromParent();
    }
  }

  Function* personality() {
    if (personality_ == nullptr) {
      LLVMContext& context = module_.getContext();
      FunctionCallee callee = module_.getOrInsertFunction(
          names::personality, FunctionType::get(Type::getInt32Ty(context), true));
      personality_ = cast<Function>(callee.getCallee());
      personality_->setVisibility(GlobalValue::HiddenVisibility);
      personality_->setDSOLocal(true);
    }
    return personality_;
  }

  Module& module_;
  Function* personality_ = nullptr;
};

}  // namespace

void redirectLibraryCalls(Module& module) { LibraryCallRedirection(module).run(); }

void resumeUnwindsThroughRuntime(Module& module) {
  LibraryCallRedirection(module).resumeThroughRuntime();
}

}  // namespace vumo::metering
