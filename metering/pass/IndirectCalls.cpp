//===- IndirectCalls.cpp - indirect calls reach only the plug-in's functions -===//
//
// Runs on the module before anything is instrumented. The checks themselves
// (the compare at the call site, the type id in front of each entry, the
// `ud2`) are emitted by LLVM's code generator for every call with a "kcfi"
// operand bundle once the module has the "kcfi" flag; vumo-check-plugin
// proves the result in the binary.
//
// The ids are the pass's own, from the IR function types, on both sides:
// clang's KCFI leaves virtual calls unchecked and can be switched off per
// function (no_sanitize("kcfi")), so its bundles and ids are replaced.
//
// The range check in front of each checked call is the pass's own IR, added
// once the probes are placed: the code generator emits it as a subtract of
// the image's start (a RIP-relative lea) and a compare with the absolute
// symbol of the code's size as an immediate, then the type check, then the
// call.
//
//===----------------------------------------------------------------------===//
#include "IndirectCalls.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <tuple>

#include "BlockConstants.h"
#include "Diagnostics.h"
#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringExtras.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/GlobalAlias.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/MDBuilder.h"
#include "llvm/IR/Metadata.h"
#include "llvm/IR/Module.h"
#include "llvm/Support/raw_ostream.h"
#include "vumo/metering/contract.h"

using namespace llvm;

namespace vumo::metering {
namespace {

// The module flag that makes the code generator emit the checks.
constexpr const char* kCheckFlag = "kcfi";
// Marks the call of a checked-invoke function (below), which costs no fuel.
constexpr const char* kCheckedInvokeMetadata = "vumo.checked-invoke";
constexpr const char* kCheckedInvokeName = "vumo.checked_invoke";

bool isExport(StringRef name) {
  return std::find(std::begin(kExportedFunctions), std::end(kExportedFunctions), name) !=
         std::end(kExportedFunctions);
}

// A symbol the assembler takes as it is.
bool isPlainSymbol(StringRef name) {
  return !name.empty() &&
         llvm::all_of(name, [](char c) { return isAlnum(c) || c == '_' || c == '.' || c == '$'; });
}

// A function a pointer may reach: its address is taken here (a use in
// llvm.used keeps it, but calls nothing), or, when the module is one object
// of several (no link-time pipeline), it is visible to the others, which may
// take its address. The exports are reached only by the host, which calls
// them unchecked.
bool needsTypeId(const Function& function, bool wholePlugin) {
  if (function.isDeclaration() || isExport(function.getName())) return false;
  if (function.hasAddressTaken(nullptr, /*IgnoreCallbackUses=*/false,
                               /*IgnoreAssumeLikeCalls=*/true, /*IgnoreLLVMUsed=*/true))
    return true;
  return !wholePlugin && !function.hasLocalLinkage();
}

// The code generator emits no check for an invoke (LLVM 19 drops the type of
// an invoke's call), so an invoke through a computed address becomes a
// direct invoke of a function of the plug-in's own that makes the call: a
// call, checked like any other. The exception unwinds through it unchanged.
// Its call stands for the invoke, which costs nothing (a terminator), and is
// free too; its return commits like every other.
class CheckedInvokes {
 public:
  explicit CheckedInvokes(Module& module)
      : module_(module),
        context_(module.getContext()),
        marker_(MDNode::get(context_, MDString::get(context_, kCheckedInvokeMetadata))) {}

  // Replaces `invoke` by a direct invoke of the function for its type and
  // attributes; returns that function's call when the function is new (its
  // call is still to be checked), else nothing.
  CallBase* replace(InvokeInst& invoke) {
    const bool existed = thunks_.count(key(invoke)) != 0;
    Function& thunk = thunkFor(invoke);
    SmallVector<Value*, 8> arguments = {invoke.getCalledOperand()};
    arguments.append(invoke.arg_begin(), invoke.arg_end());
    SmallVector<OperandBundleDef, 2> bundles;
    invoke.getOperandBundlesAsDefs(bundles);
    llvm::erase_if(bundles,
                   [](const OperandBundleDef& bundle) { return bundle.getTag() == "kcfi"; });
    InvokeInst* direct =
        InvokeInst::Create(thunk.getFunctionType(), &thunk, invoke.getNormalDest(),
                           invoke.getUnwindDest(), arguments, bundles, "", invoke.getIterator());
    direct->setAttributes(shiftedAttributes(invoke.getAttributes(), invoke.arg_size()));
    direct->copyMetadata(invoke);
    direct->takeName(&invoke);
    invoke.replaceAllUsesWith(direct);
    invoke.eraseFromParent();
    return existed ? nullptr : innerCall_.lookup(&thunk);
  }

 private:
  using Key = std::tuple<FunctionType*, void*, unsigned>;
  static Key key(const InvokeInst& invoke) {
    return {invoke.getFunctionType(), invoke.getAttributes().getRawPointer(),
            invoke.getCallingConv()};
  }

  Function& thunkFor(const InvokeInst& invoke) {
    FunctionType* callType = invoke.getFunctionType();
    if (auto it = thunks_.find(key(invoke)); it != thunks_.end()) return *it->second;
    SmallVector<Type*, 8> parameters = {PointerType::getUnqual(context_)};
    for (const Use& argument : invoke.args()) parameters.push_back(argument->getType());
    auto* type = FunctionType::get(callType->getReturnType(), parameters, false);
    Function* thunk =
        Function::Create(type, GlobalValue::InternalLinkage, kCheckedInvokeName, module_);
    thunk->addFnAttr(Attribute::NoInline);
    thunk->setAttributes(shiftedAttributes(invoke.getAttributes(), invoke.arg_size())
                             .addFnAttribute(context_, Attribute::NoInline));
    IRBuilder<> builder(BasicBlock::Create(context_, "", thunk));
    SmallVector<Value*, 8> arguments;
    for (unsigned i = 1; i < thunk->arg_size(); ++i) arguments.push_back(thunk->getArg(i));
    CallInst* call = builder.CreateCall(callType, thunk->getArg(0), arguments);
    call->setAttributes(invoke.getAttributes());
    call->setCallingConv(invoke.getCallingConv());
    call->setMetadata(kCheckedInvokeMetadata, marker_);
    if (type->getReturnType()->isVoidTy())
      builder.CreateRetVoid();
    else
      builder.CreateRet(call);
    thunks_[key(invoke)] = thunk;
    innerCall_[thunk] = call;
    return *thunk;
  }

  // The call's attributes with the target as a new first parameter.
  AttributeList shiftedAttributes(const AttributeList& call, unsigned arguments) const {
    SmallVector<AttributeSet, 8> parameters = {AttributeSet()};
    for (unsigned i = 0; i < arguments; ++i) parameters.push_back(call.getParamAttrs(i));
    return AttributeList::get(context_, call.getFnAttrs(), call.getRetAttrs(), parameters);
  }

  Module& module_;
  LLVMContext& context_;
  MDNode* marker_;
  std::map<Key, Function*> thunks_;
  DenseMap<const Function*, CallInst*> innerCall_;
};

// The image's start or the code's size, as a hidden declaration; nothing
// when the module defines the name itself (the checker would refuse the
// range it makes, so the build fails here, saying why).
GlobalVariable* imageSymbol(Module& module, StringRef name) {
  LLVMContext& context = module.getContext();
  GlobalVariable* global = module.getGlobalVariable(name, /*AllowInternal=*/true);
  if (global == nullptr) {
    global = new GlobalVariable(module, Type::getInt8Ty(context), /*isConstant=*/true,
                                GlobalValue::ExternalLinkage, nullptr, name);
  } else if (!global->isDeclaration() || global->hasLocalLinkage()) {
    diagnose(context, "vumo-metering: " + module.getSourceFileName() + ": defines '" + name +
                          "', which the link defines: the check of calls through computed "
                          "addresses compares with it");
    return nullptr;
  }
  global->setVisibility(GlobalValue::HiddenVisibility);
  global->setDSOLocal(true);
  return global;
}

// Whether `call` carries the type check the code generator emits.
bool isTypeChecked(const CallBase& call) {
  return call.getOperandBundle(LLVMContext::OB_kcfi).has_value();
}

}  // namespace

bool isCheckedInvokeCall(const Instruction& inst) {
  return inst.getMetadata(kCheckedInvokeMetadata) != nullptr;
}

uint32_t indirectCallTypeId(const FunctionType& type) {
  std::string text;
  raw_string_ostream(text) << type;
  return vumo_metering_call_type_id(text.data(), text.size());
}

bool isComputedCall(const CallBase& call) {
  if (call.isInlineAsm()) return false;
  const Value* callee = call.getCalledOperand()->stripPointerCasts();
  if (isa<Function>(callee)) return false;
  if (const auto* alias = dyn_cast<GlobalAlias>(callee))
    return !isa<Function>(alias->getAliaseeObject());
  // Anything else (a loaded pointer, an integer made a pointer, a constant
  // expression) is an address the call computes.
  return true;
}

unsigned checkIndirectCalls(Module& module, bool wholePlugin) {
  LLVMContext& context = module.getContext();
  MDBuilder metadata(context);
  Type* i32 = Type::getInt32Ty(context);
  for (Function& function : module) {
    function.eraseMetadata(LLVMContext::MD_kcfi_type);
    if (!needsTypeId(function, wholePlugin)) continue;
    // The code generator names the prefix __cfi_NAME, global but of default
    // visibility when the function is not local: it stays hidden like the
    // function, so the plug-in exports nothing more.
    // (A name the assembler would need quoted keeps its prefix visible, and
    // the checker then refuses the export.)
    if (!function.hasLocalLinkage() && function.hasHiddenVisibility() &&
        isPlainSymbol(function.getName()))
      module.appendModuleInlineAsm((".hidden __cfi_" + function.getName()).str());
    // The function sanitizer's signature would sit where the id must.
    function.eraseMetadata(LLVMContext::MD_func_sanitize);
    function.setMetadata(
        LLVMContext::MD_kcfi_type,
        MDNode::get(context, metadata.createConstant(ConstantInt::get(
                                 i32, indirectCallTypeId(*function.getFunctionType())))));
  }

  SmallVector<CallBase*, 16> calls;
  for (Function& function : module)
    for (Instruction& inst : instructions(function))
      if (auto* call = dyn_cast<CallBase>(&inst); call != nullptr && isComputedCall(*call))
        calls.push_back(call);
  CheckedInvokes invokes(module);
  for (CallBase*& call : calls)
    if (auto* invoke = dyn_cast<InvokeInst>(call)) call = invokes.replace(*invoke);
  llvm::erase(calls, nullptr);
  for (CallBase* call : calls) {
    SmallVector<OperandBundleDef, 2> bundles;
    call->getOperandBundlesAsDefs(bundles);
    llvm::erase_if(bundles,
                   [](const OperandBundleDef& bundle) { return bundle.getTag() == "kcfi"; });
    bundles.emplace_back("kcfi",
                         ConstantInt::get(i32, indirectCallTypeId(*call->getFunctionType())));
    CallBase* checked = CallBase::Create(call, bundles, call->getIterator());
    checked->copyMetadata(*call);
    checked->takeName(call);
    call->replaceAllUsesWith(checked);
    call->eraseFromParent();
  }
  if (module.getModuleFlag(kCheckFlag) == nullptr)
    module.addModuleFlag(Module::Override, kCheckFlag, 1);
  return calls.size();
}

unsigned checkCallTargetsInImage(Module& module) {
  SmallVector<CallBase*, 16> calls;
  for (Function& function : module)
    for (Instruction& inst : instructions(function))
      if (auto* call = dyn_cast<CallBase>(&inst); call != nullptr && isTypeChecked(*call))
        calls.push_back(call);
  if (calls.empty()) return 0;
  GlobalVariable* start = imageSymbol(module, kImageStartName);
  GlobalVariable* size = imageSymbol(module, kImageCodeSizeName);
  if (start == nullptr || size == nullptr) return 0;
  LLVMContext& context = module.getContext();
  Type* i64 = Type::getInt64Ty(context);
  // The size fits a sign-extended 32-bit immediate, so the compare takes it
  // as one (a plug-in of 2 GiB of code would fail to link, not go unchecked).
  if (size->getMetadata(LLVMContext::MD_absolute_symbol) == nullptr)
    size->setMetadata(
        LLVMContext::MD_absolute_symbol,
        MDNode::get(context, {ConstantAsMetadata::get(ConstantInt::get(i64, 0)),
                              ConstantAsMetadata::get(ConstantInt::get(i64, uint64_t{1} << 31))}));
  Constant* startAddress = ConstantExpr::getPtrToInt(start, i64);
  Constant* codeSize = ConstantExpr::getPtrToInt(size, i64);
  MDNode* likely = MDBuilder(context).createBranchWeights((1u << 20) - 1, 1);
  Function* trap = Intrinsic::getDeclaration(&module, Intrinsic::trap);

  DenseMap<Function*, BasicBlock*> traps;  // one per function
  for (CallBase* call : calls) {
    BasicBlock* before = call->getParent();
    Function& function = *before->getParent();
    BasicBlock*& miss = traps[&function];
    if (miss == nullptr) {
      miss = BasicBlock::Create(context, "vumo.call_outside_image", &function);
      IRBuilder<> builder(miss);
      builder.CreateCall(trap)->setDebugLoc(call->getDebugLoc());
      builder.CreateUnreachable();
    }
    BasicBlock* checked = before->splitBasicBlock(call->getIterator(), "vumo.call_in_image");
    before->getTerminator()->eraseFromParent();
    IRBuilder<> builder(before);
    builder.SetCurrentDebugLocation(call->getDebugLoc());
    Value* target = builder.CreatePtrToInt(call->getCalledOperand(), i64);
    Value* offset = builder.CreateSub(target, startAddress);
    builder.CreateCondBr(builder.CreateICmpULT(offset, codeSize), checked, miss, likely);
  }
  return calls.size();
}

}  // namespace vumo::metering
