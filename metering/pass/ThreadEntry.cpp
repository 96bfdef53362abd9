//===- ThreadEntry.cpp - unsafe stacks for every metered function ----------===//
//
// See ThreadEntry.h.
//
//===----------------------------------------------------------------------===//
#include "ThreadEntry.h"

#include <algorithm>
#include "StoreGuard.h"

#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Module.h"
#include "llvm/Transforms/Utils/Local.h"
#include "vumo/metering/contract.h"

using namespace llvm;

namespace vumo::metering {
namespace {

// A sanitizer keeps its own view of the stack objects; SafeStack would move
// them from under it.
bool sanitized(const Function& function) {
  return function.hasFnAttribute(Attribute::SanitizeAddress) ||
         function.hasFnAttribute(Attribute::SanitizeHWAddress) ||
         function.hasFnAttribute(Attribute::SanitizeMemory) ||
         function.hasFnAttribute(Attribute::SanitizeThread);
}

// `exported` becomes: __vumo_enter_thread(); return body(arguments...).
// Returns the body.
Function* enterThreadFirst(Function& exported, FunctionCallee enter) {
  Module& module = *exported.getParent();
  LLVMContext& context = module.getContext();
  Function* body =
      Function::Create(exported.getFunctionType(), GlobalValue::InternalLinkage,
                       exported.getAddressSpace(), exported.getName() + ".body", &module);
  body->copyAttributesFrom(&exported);
  body->setLinkage(GlobalValue::InternalLinkage);
  body->setVisibility(GlobalValue::DefaultVisibility);
  body->setDSOLocal(true);
  body->splice(body->begin(), &exported);
  for (unsigned i = 0; i < exported.arg_size(); ++i) {
    exported.getArg(i)->replaceAllUsesWith(body->getArg(i));
    body->getArg(i)->takeName(exported.getArg(i));
  }
  body->setSubprogram(exported.getSubprogram());
  exported.setSubprogram(nullptr);

  IRBuilder<> builder(BasicBlock::Create(context, "", &exported));
  CallInst* entered = builder.CreateCall(enter);
  markAsGuardInstruction(*entered);
  // entry_point records the host's callback table it was handed, with its
  // own parameter (the pass refuses any other call of the record): the
  // export keeps that call, made first, so that it stays entry_point's.
  if (Function* record = module.getFunction(names::record_host_callback);
      record != nullptr && exported.getName() == names::entry_point && exported.arg_size() > 2) {
    SmallVector<CallBase*, 2> records;
    for (User* user : record->users())
      if (auto* call = dyn_cast<CallBase>(user);
          call != nullptr && call->getFunction() == body && call->getCalledFunction() == record)
        records.push_back(call);
    if (!records.empty()) {
      markAsGuardInstruction(*builder.CreateCall(record, {exported.getArg(2)}));
      for (CallBase* call : records) {
        // An invoke becomes a call and a branch to its normal successor.
        if (auto* invoke = dyn_cast<InvokeInst>(call)) call = changeToCall(invoke);
        call->eraseFromParent();
      }
    }
  }
  SmallVector<Value*, 4> arguments;
  for (Argument& argument : exported.args()) arguments.push_back(&argument);
  CallInst* call = builder.CreateCall(body, arguments);
  call->setAttributes(body->getAttributes());
  // A jump to the body: its commit before each return is the export's, so
  // the export, which does no work of its own, makes none.
  call->setTailCallKind(CallInst::TCK_MustTail);
  markAsGuardInstruction(*call);
  if (exported.getReturnType()->isVoidTy()) {
    builder.CreateRetVoid();
  } else {
    builder.CreateRet(call);
  }
  return body;
}

// The functions the loader runs (the module's constructors and
// destructors), which may run before any export did on their thread.
void addLoaderEntries(Module& module, const char* list, SmallVectorImpl<Function*>& entries) {
  const GlobalVariable* table = module.getGlobalVariable(list);
  if (table == nullptr || !table->hasInitializer()) return;
  const auto* array = dyn_cast<ConstantArray>(table->getInitializer());
  if (array == nullptr) return;
  for (const Use& entry : array->operands()) {
    const auto* fields = dyn_cast<ConstantStruct>(entry.get());
    if (fields == nullptr || fields->getNumOperands() < 2) continue;
    auto* function = dyn_cast<Function>(fields->getOperand(1)->stripPointerCasts());
    if (function != nullptr && !function->isDeclaration() &&
        std::find(entries.begin(), entries.end(), function) == entries.end())
      entries.push_back(function);
  }
}

}  // namespace

SmallPtrSet<Function*, 4> giveUnsafeStacks(Module& module, bool (*metered)(const Function&)) {
  // Where a thread may enter metered code: the exports, and what the loader
  // runs.
  SmallVector<Function*, 2> exports;
  for (const char* name : kExportedFunctions) {
    Function* exported = module.getFunction(name);
    if (exported != nullptr && !exported->isDeclaration()) exports.push_back(exported);
  }
  addLoaderEntries(module, "llvm.global_ctors", exports);
  addLoaderEntries(module, "llvm.global_dtors", exports);
  SmallVector<Function*, 64> functions;
  for (Function& function : module)
    if (metered(function) && !sanitized(function)) functions.push_back(&function);
  if (!exports.empty()) {
    LLVMContext& context = module.getContext();
    FunctionCallee enter = module.getOrInsertFunction(
        names::enter_thread, FunctionType::get(Type::getVoidTy(context), false));
    if (auto* declared = dyn_cast<Function>(enter.getCallee())) {
      declared->setVisibility(GlobalValue::HiddenVisibility);
      declared->setDSOLocal(true);
      declared->setDoesNotThrow();
    }
    for (Function* exported : exports) {
      Function* body = enterThreadFirst(*exported, enter);
      if (!sanitized(*body)) functions.push_back(body);
    }
  }
  // The exports themselves now hold no stack object.
  for (Function* function : functions)
    if (std::find(exports.begin(), exports.end(), function) == exports.end())
      function->addFnAttr(Attribute::SafeStack);
  return SmallPtrSet<Function*, 4>(exports.begin(), exports.end());
}

}  // namespace vumo::metering
