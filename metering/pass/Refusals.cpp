//===- Refusals.cpp - constructs the metering pass cannot meter ------------===//
//
// Each check below walks the module as the front end and the optimiser left
// it, before any probe exists, so nothing it finds is the pass's own. Every
// finding is an error diagnostic: the message says where (source location and
// function) and what was found. The module is then left uninstrumented; the
// compilation fails on the errors.
//
//===----------------------------------------------------------------------===//
#include "Refusals.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>

#include "Diagnostics.h"
#include "LibraryCalls.h"
#include "StoreGuard.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/GlobalAlias.h"
#include "llvm/IR/GlobalIFunc.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/InlineAsm.h"
#include "llvm/IR/InstIterator.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Intrinsics.h"
#include "llvm/IR/Module.h"
#include "vumo/metering/contract.h"

using namespace llvm;

namespace vumo::metering {
namespace {

// Output tied to input: the copy is the value itself.
constexpr const char* kOpaqueCopyConstraints = "=r,0";

// The runtime's names. Metered code never names them: the probes the pass
// inserts are the only code of a plug-in that touches them. The runtime's
// routines are refused in run(), as their callers allow.
constexpr const char* kRuntimeNames[] = {
#define VUMO_BOUNDARY_SHARED_COUNTER(name, type, id, writer) #name,
#define VUMO_BOUNDARY_THREAD_COUNTER(name, type, id) #name,
#define VUMO_BOUNDARY_THREAD_FIELD(name, type, id) #name,
#define VUMO_BOUNDARY_RUNTIME_OBJECT(name, id) #name,
#include "vumo/boundary.def"
};

// The allocation entry points, each with the only type the accounting in
// front of its calls understands.
struct EntryPoint {
  const char* name;
  bool returnsPointer;
  unsigned integerArguments;  // after the leading pointer, if `takesPointer`
  bool takesPointer;
};

// An entry point's shape as the IR sees its C type in the boundary list: a
// pointer or nothing back, then an optional leading pointer and 64-bit
// integers.
template <class Signature>
struct EntryPointShape;
template <class Result, class... Arguments>
struct EntryPointShape<Result(Arguments...)> {
  static_assert(std::is_pointer_v<Result> || std::is_void_v<Result>,
                "an allocation entry point returns a pointer or nothing");
  static_assert(((std::is_pointer_v<Arguments> || std::is_same_v<Arguments, uint64_t>) && ...),
                "an allocation entry point takes pointers and 64-bit integers");
  static constexpr EntryPoint of(const char* name) {
    constexpr bool pointers[] = {std::is_pointer_v<Arguments>..., false};
    constexpr unsigned count = sizeof...(Arguments);
    constexpr unsigned pointerCount = (0u + ... + (std::is_pointer_v<Arguments> ? 1u : 0u));
    static_assert(pointerCount == (pointers[0] ? 1u : 0u),
                  "only the first argument of an allocation entry point is a pointer");
    return {name, std::is_pointer_v<Result>, count - pointerCount, pointers[0]};
  }
};

constexpr EntryPoint kEntryPoints[] = {
#define VUMO_BOUNDARY_ALLOCATION(name, result, parameters, id) \
  EntryPointShape<result parameters>::of(#name),
#include "vumo/boundary.def"
};

// The C and C++ runtimes' registrations of code to run when the process
// or the thread ends: what they register would run outside every call of
// the plug-in (after the host's last call, on no budget of its own) and not
// at all when a budget runs out (the exhaustion path ends the process
// without them). Clang registers the destructor of a static object, a
// function-local static included, with __cxa_atexit, and that of a
// thread-local object with __cxa_thread_atexit.
enum class ExitRegistration { StaticObject, ThreadLocalObject, Function };
struct ExitRegistrar {
  const char* name;
  ExitRegistration kind;
};
constexpr ExitRegistrar kExitRegistrars[] = {
    {"__cxa_atexit", ExitRegistration::StaticObject},
    {"__cxa_thread_atexit", ExitRegistration::ThreadLocalObject},
    {"__cxa_thread_atexit_impl", ExitRegistration::ThreadLocalObject},
    {"atexit", ExitRegistration::Function},
    {"at_quick_exit", ExitRegistration::Function},
    {"on_exit", ExitRegistration::Function},
};

// Intrinsics that transfer control where the meter cannot follow.
constexpr const char* kRefusedIntrinsicPrefixes[] = {
    // __builtin_setjmp / __builtin_longjmp: a longjmp leaves frames without
    // their commits and lands in the middle of a charged block.
    "llvm.eh.sjlj.",
    // __builtin_eh_return: returns to an arbitrary address with a new stack.
    "llvm.eh.return.",
    // Stack maps and statepoints call a target the pass never sees as a call.
    "llvm.experimental.patchpoint.",
    "llvm.experimental.gc.statepoint.",
};

// Intrinsics that hand metered code the place of a return address (the
// frame chain, the canonical frame address) or the return address itself:
// with them a write could aim at a return address, and a return would then
// go past the checks and charges of the code it returns to.
constexpr const char* kRefusedFrameIntrinsics[] = {
    "llvm.returnaddress", "llvm.addressofreturnaddress", "llvm.frameaddress", "llvm.eh.dwarf.cfa",
    "llvm.sponentry"};

std::string describeLocation(StringRef file, unsigned line, unsigned column) {
  std::string text = file.empty() ? std::string("<unknown>") : file.str();
  if (line != 0) text += ":" + std::to_string(line);
  if (line != 0 && column != 0) text += ":" + std::to_string(column);
  return text;
}

std::string locationOf(const Function& function) {
  if (const DISubprogram* program = function.getSubprogram()) {
    return describeLocation(program->getFilename(), program->getLine(), 0);
  }
  return describeLocation(function.getParent()->getSourceFileName(), 0, 0);
}

std::string locationOf(const Instruction& inst) {
  if (const DILocation* location = inst.getDebugLoc().get()) {
    return describeLocation(location->getFilename(), location->getLine(), location->getColumn());
  }
  return locationOf(*inst.getFunction());
}

std::string locationOf(const GlobalVariable& global) {
  SmallVector<DIGlobalVariableExpression*, 1> expressions;
  global.getDebugInfo(expressions);
  if (!expressions.empty()) {
    const DIGlobalVariable* variable = expressions.front()->getVariable();
    return describeLocation(variable->getFilename(), variable->getLine(), 0);
  }
  return describeLocation(global.getParent()->getSourceFileName(), 0, 0);
}

// A symbol as its author wrote it: demangled, without the IR's escape.
std::string displayName(const GlobalValue& value) {
  const std::string name = GlobalValue::dropLLVMManglingEscape(value.getName()).str();
  return demangle(name);
}

class RefusalScan {
 public:
  explicit RefusalScan(Module& module) : module_(module) {}

  bool run() {
    refuseModuleAssembly();
    for (const char* name : kRuntimeNames) refuseRuntimeName(name);
    for (const RuntimeRoutineEntry& routine : kRuntimeRoutines) {
      // The budget query is a routine metered code may call, not define.
      if (routine.callers == RoutineCallers::metered) {
        refuseDefinition(routine.name, StringRef(routine.name) == names::query_fuel
                                           ? "the metering runtime's budget query"
                                           : "a routine of the metering runtime");
      } else if (routine.callers == RoutineCallers::entry) {
        refuseDefinition(routine.name, "the metering runtime");
        refuseCallsOutsideEntry(routine.name);
      } else {
        refuseRuntimeName(routine.name);
      }
    }
    for (const EntryPoint& entry : kEntryPoints) refuseEntryPointMisuse(entry);
    for (unsigned i = 0; i < kLibraryCallCount; ++i) refuseLibraryCallMisuse(kLibraryCalls[i]);
    refusePersonalityMisuse();
    for (const char* name : kExportedFunctions) refuseExportReference(name);
    for (Function& function : module_) {
      // The allocation entry points among them have their own refusal above.
      if (function.isDeclaration() && !function.isIntrinsic() &&
          isGuardedLibraryWriter(function.getName()) && !isEntryPoint(function.getName())) {
        refuseLibraryWriterAddress(function);
      }
    }
    for (GlobalIFunc& ifunc : module_.ifuncs()) {
      report(describeLocation(module_.getSourceFileName(), 0, 0),
             "defines the indirect function '" + displayName(ifunc) +
                 "', whose resolver runs when the plug-in is loaded, outside every metered call");
    }
    for (Function& function : module_) {
      if (function.isDeclaration()) continue;
      if (function.hasFnAttribute(Attribute::Naked)) {
        reportIn(function, locationOf(function),
                 "a naked function cannot be metered: it has no frame for the probes");
        continue;  // its body is assembly, refused with it
      }
      bool wideIntegerReported = false;
      for (Instruction& inst : instructions(function)) scanInstruction(inst, wideIntegerReported);
    }
    return !found_;
  }

 private:
  void report(const std::string& where, const std::string& what) {
    found_ = true;
    diagnose(module_.getContext(), "vumo-metering: " + where + ": " + what);
  }

  void reportIn(const Function& function, const std::string& where, const std::string& what) {
    report(where, "in function '" + displayName(function) + "': " + what);
  }

  void refuseModuleAssembly() {
    StringRef assembly = module_.getModuleInlineAsm();
    if (assembly.trim().empty()) return;
    const StringRef firstLine = assembly.trim().split('\n').first.trim();
    report(describeLocation(module_.getSourceFileName(), 0, 0),
           "module-level assembly cannot be metered ('" + firstLine.str() + "')");
  }

  GlobalValue* named(StringRef name) {
    if (GlobalValue* value = module_.getNamedValue(name)) return value;
    // A declaration with an assembly label keeps the escape in its IR name.
    return module_.getNamedValue(("\1" + name).str());
  }

  void refuseDefinition(StringRef name, const std::string& whose) {
    GlobalValue* value = named(name);
    if (value == nullptr || value->isDeclaration()) return;
    const std::string where = isa<Function>(value) ? locationOf(*cast<Function>(value))
                              : isa<GlobalVariable>(value)
                                  ? locationOf(*cast<GlobalVariable>(value))
                                  : describeLocation(module_.getSourceFileName(), 0, 0);
    report(where, "defines '" + name.str() + "', a name of " + whose);
  }

  void refuseRuntimeName(StringRef name) {
    refuseDefinition(name, "the metering runtime");
    GlobalValue* value = named(name);
    if (value == nullptr) return;
    forEachReference(*value, [&](const Use&, const Instruction* inst, const GlobalValue* holder) {
      const std::string what = "refers to '" + name.str() +
                               "', which belongs to the metering runtime: metered code may not "
                               "read, write or take the address of it";
      if (inst != nullptr) {
        reportIn(*inst->getFunction(), locationOf(*inst), what);
      } else {
        reportHolder(*holder, what);
      }
    });
  }

  // A routine only entry_point may call, and only with the callback table the
  // host handed it (its third parameter).
  void refuseCallsOutsideEntry(StringRef name) {
    GlobalValue* value = named(name);
    if (value == nullptr) return;
    forEachReference(
        *value, [&](const Use& use, const Instruction* inst, const GlobalValue* holder) {
          const std::string what = "calls '" + name.str() +
                                   "' other than from entry_point with the callback table the host "
                                   "handed it: the host functions metered code may call are only "
                                   "those the host handed over";
          if (inst == nullptr) {
            reportHolder(*holder, what);
            return;
          }
          const Function& caller = *inst->getFunction();
          const auto* call = dyn_cast<CallBase>(inst);
          if (call != nullptr && call->isCallee(&use) && call->getCalledFunction() == value &&
              caller.getName() == names::entry_point && caller.arg_size() > 2 &&
              call->arg_size() == 1 && holdsArgument(*call->getArgOperand(0), *caller.getArg(2)))
            return;
          reportIn(caller, locationOf(*inst), what);
        });
  }

  // Whether `value` is `argument`: itself, or (unoptimised code) a load of a
  // stack slot that holds nothing else, its one store being of `argument`
  // and its address going nowhere but loads.
  static bool holdsArgument(const Value& value, const Argument& argument) {
    if (&value == &argument) return true;
    const auto* load = dyn_cast<LoadInst>(&value);
    const auto* slot = load != nullptr ? dyn_cast<AllocaInst>(load->getPointerOperand()) : nullptr;
    if (slot == nullptr) return false;
    unsigned stores = 0;
    for (const User* user : slot->users()) {
      if (isa<LoadInst>(user)) continue;
      const auto* store = dyn_cast<StoreInst>(user);
      if (store == nullptr || store->getPointerOperand() != slot ||
          store->getValueOperand() != &argument)
        return false;
      ++stores;
    }
    return stores == 1;
  }

  // The host calls the exports; metered code does not: called with a forged
  // callback table, entry_point would record a host callback the host never
  // handed over.
  void refuseExportReference(StringRef name) {
    GlobalValue* value = named(name);
    if (value == nullptr) return;
    forEachReference(*value, [&](const Use&, const Instruction* inst, const GlobalValue* holder) {
      const std::string what = "refers to the export '" + name.str() +
                               "': metered code may not call the plug-in's exports or take "
                               "their address, only the host calls them";
      if (inst != nullptr) {
        reportIn(*inst->getFunction(), locationOf(*inst), what);
      } else {
        reportHolder(*holder, what);
      }
    });
  }

  // The C++ runtime's entry points the metering runtime stands in front of
  // (LibraryCalls.h): only their direct calls, which the pass redirects, and
  // with the arguments the runtime trusts as constants.
  void refuseLibraryCallMisuse(const LibraryCall& entry) {
    GlobalValue* value = named(entry.name);
    if (value == nullptr) return;
    forEachReference(*value, [&](const Use& use, const Instruction* inst,
                                 const GlobalValue* holder) {
      const std::string what =
          "refers to '" + displayName(*value) +
          "' other than by a direct call: metered code reaches this entry point of the C++ "
          "runtime only through the metering runtime's routine in front of it, to which the "
          "pass redirects direct calls";
      if (inst == nullptr) {
        reportHolder(*holder, what);
        return;
      }
      const auto* call = dyn_cast<CallBase>(inst);
      if (call == nullptr || !call->isCallee(&use) || call->getCalledFunction() != value) {
        reportIn(*inst->getFunction(), locationOf(*inst), what);
        return;
      }
      for (unsigned i = 0; i < call->arg_size(); ++i) {
        if ((entry.constantArguments >> i & 1) == 0 || isTrustedConstant(*call->getArgOperand(i)))
          continue;
        reportIn(*inst->getFunction(), locationOf(*inst),
                 std::string(entry.constantsWhat) + " handed to '" + displayName(*value) +
                     "' must be the compiler's constants (a type descriptor, a function, or "
                     "none): argument " +
                     std::to_string(i + 1) +
                     " is computed, and the C++ runtime would call through it");
        break;
      }
    });
  }

  // A constant the C++ runtime may follow: no pointer, a function, or a
  // global the compiler made constant (a type descriptor).
  static bool isTrustedConstant(const Value& value) {
    const Value* stripped = value.stripPointerCasts();
    if (isa<ConstantPointerNull>(stripped) || isa<Function>(stripped)) return true;
    const auto* global = dyn_cast<GlobalVariable>(stripped);
    return global != nullptr && global->isConstant();
  }

  // The C++ runtime's personality: only as the personality of a function,
  // which the pass replaces with the metering runtime's.
  void refusePersonalityMisuse() {
    GlobalValue* value = named(kLibraryPersonality);
    if (value == nullptr) return;
    forEachReference(*value, [&](const Use&, const Instruction* inst, const GlobalValue* holder) {
      const std::string what = "refers to the C++ runtime's personality '" +
                               std::string(kLibraryPersonality) +
                               "' other than as a function's personality: the unwinder alone "
                               "calls it, through the metering runtime's";
      if (inst != nullptr) {
        reportIn(*inst->getFunction(), locationOf(*inst), what);
        return;
      }
      const auto* function = dyn_cast<Function>(holder);
      if (function != nullptr && function->hasPersonalityFn() &&
          function->getPersonalityFn()->stripPointerCasts() == value)
        return;
      reportHolder(*holder, what);
    });
  }

  void reportHolder(const GlobalValue& holder, const std::string& what) {
    const std::string where = isa<GlobalVariable>(holder)
                                  ? locationOf(cast<GlobalVariable>(holder))
                                  : describeLocation(module_.getSourceFileName(), 0, 0);
    report(where, "the definition of '" + displayName(holder) + "' " + what);
  }

  void refuseEntryPointMisuse(const EntryPoint& entry) {
    GlobalValue* value = named(entry.name);
    if (value == nullptr) return;
    refuseDefinition(entry.name, "the host's allocation entry points");
    const auto* function = dyn_cast<Function>(value);
    if (function == nullptr || !hasEntryPointType(*function, entry)) {
      report(describeLocation(module_.getSourceFileName(), 0, 0),
             "declares the allocation entry point '" + std::string(entry.name) +
                 "' with a type other than the plug-in boundary's");
      return;
    }
    forEachReference(
        *value, [&](const Use& use, const Instruction* inst, const GlobalValue* holder) {
          const std::string what = "takes the address of the allocation entry point '" +
                                   std::string(entry.name) +
                                   "': only its direct calls have their memory accounted";
          if (inst == nullptr) {
            reportHolder(*holder, what);
            return;
          }
          const auto* call = dyn_cast<CallBase>(inst);
          if (call != nullptr && call->isCallee(&use) && call->getCalledFunction() == function)
            return;
          reportIn(*inst->getFunction(), locationOf(*inst), what);
        });
  }

  // The store guard checks the destination of each direct call of a library
  // routine that writes through a pointer; called through its address, the
  // same routine would write unchecked.
  void refuseLibraryWriterAddress(const Function& function) {
    forEachReference(
        function, [&](const Use& use, const Instruction* inst, const GlobalValue* holder) {
          const std::string what = "takes the address of '" + function.getName().str() +
                                   "', a library routine that writes through a pointer: only its "
                                   "direct calls have their writes checked";
          if (inst == nullptr) {
            reportHolder(*holder, what);
            return;
          }
          const auto* call = dyn_cast<CallBase>(inst);
          // A call with another type than the declaration's is not seen as a
          // call of the routine either.
          if (call != nullptr && call->isCallee(&use) && call->getCalledFunction() == &function) {
            return;
          }
          reportIn(*inst->getFunction(), locationOf(*inst), what);
        });
  }

  static bool isEntryPoint(StringRef name) {
    for (const EntryPoint& entry : kEntryPoints) {
      if (name == entry.name) return true;
    }
    return false;
  }

  static bool hasEntryPointType(const Function& function, const EntryPoint& entry) {
    FunctionType* type = function.getFunctionType();
    if (type->isVarArg()) return false;
    if (entry.returnsPointer ? !type->getReturnType()->isPointerTy()
                             : !type->getReturnType()->isVoidTy()) {
      return false;
    }
    const unsigned expected = entry.integerArguments + (entry.takesPointer ? 1 : 0);
    if (type->getNumParams() != expected) return false;
    for (unsigned i = 0; i < expected; ++i) {
      Type* parameter = type->getParamType(i);
      const bool pointer = entry.takesPointer && i == 0;
      if (pointer ? !parameter->isPointerTy() : !parameter->isIntegerTy(64)) return false;
    }
    return true;
  }

  // Calls `visit` for each use of `value`, looking through constants: with
  // the instruction that holds it, or the global whose initialiser does.
  template <class Visit>
  static void forEachReference(const Value& value, Visit visit) {
    SmallVector<const Use*, 8> work;
    SmallPtrSet<const Value*, 8> seen;
    for (const Use& use : value.uses()) work.push_back(&use);
    while (!work.empty()) {
      const Use* use = work.pop_back_val();
      const User* user = use->getUser();
      if (const auto* inst = dyn_cast<Instruction>(user)) {
        visit(*use, inst, nullptr);
      } else if (const auto* holder = dyn_cast<GlobalValue>(user)) {
        visit(*use, nullptr, holder);
      } else if (isa<Constant>(user) && seen.insert(user).second) {
        for (const Use& outer : user->uses()) work.push_back(&outer);
      }
    }
  }

  // `wideIntegerReported`: a function's first use of a wide integer is
  // reported, not every instruction it flows through.
  void scanInstruction(Instruction& inst, bool& wideIntegerReported) {
    const Function& function = *inst.getFunction();
    if (const Type* wide = widestRefusedInteger(inst)) {
      if (wideIntegerReported) return;
      wideIntegerReported = true;
      std::string type;
      raw_string_ostream(type) << *wide;
      reportIn(function, locationOf(inst),
               "uses the integer type " + type +
                   ", wider than 128 bits: its arithmetic becomes loops after metering");
      return;
    }
    const auto* call = dyn_cast<CallBase>(&inst);
    if (call == nullptr) return;
    if (call->isInlineAsm()) {
      if (isOpaqueCopy(*call)) return;
      reportIn(function, locationOf(inst), "inline assembly cannot be metered");
      return;
    }
    const Function* callee = call->getCalledFunction();
    if (callee == nullptr) return;
    if (!callee->isIntrinsic()) {
      refuseExitRegistration(*call, *callee);
      return;
    }
    for (const char* prefix : kRefusedIntrinsicPrefixes) {
      if (callee->getName().starts_with(prefix)) {
        reportIn(
            function, locationOf(inst),
            "'" + callee->getName().str() + "' transfers control where the meter cannot follow");
        return;
      }
    }
    for (const char* name : kRefusedFrameIntrinsics) {
      const StringRef intrinsic = callee->getName();
      if (intrinsic == name || (intrinsic.starts_with(name) && intrinsic[strlen(name)] == '.')) {
        reportIn(function, locationOf(inst),
                 "'" + intrinsic.str() +
                     "' reaches the frame's return address: metered code may not read it or "
                     "where it is kept");
        return;
      }
    }
  }

  // A call of one of kExitRegistrars, named by what it registers: the
  // object whose destructor (the first argument) it hands over with the
  // object's address (the second), or the function.
  void refuseExitRegistration(const CallBase& call, const Function& callee) {
    const ExitRegistrar* registrar = nullptr;
    for (const ExitRegistrar& candidate : kExitRegistrars)
      if (callee.getName() == candidate.name) registrar = &candidate;
    if (registrar == nullptr) return;
    auto named = [](const Value* value) -> std::string {
      if (value == nullptr) return "";
      value = value->stripPointerCasts();
      // A thread-local object's address, as clang takes it.
      if (const auto* address = dyn_cast<IntrinsicInst>(value);
          address != nullptr && address->getIntrinsicID() == Intrinsic::threadlocal_address)
        value = address->getArgOperand(0)->stripPointerCasts();
      if (const auto* global = dyn_cast<GlobalValue>(value)) return displayName(*global);
      return "";
    };
    const std::string registered = named(call.arg_size() > 0 ? call.getArgOperand(0) : nullptr);
    const std::string object = named(call.arg_size() > 1 ? call.getArgOperand(1) : nullptr);
    const std::string why =
        "it would run outside every call of the plug-in, on no budget, and not at all once a "
        "budget runs out";
    std::string what;
    switch (registrar->kind) {
      case ExitRegistration::StaticObject:
      case ExitRegistration::ThreadLocalObject: {
        const bool thread = registrar->kind == ExitRegistration::ThreadLocalObject;
        what = "registers the destructor of the " +
               std::string(thread ? "thread-local object" : "static object") +
               (object.empty() ? std::string() : " '" + object + "'") +
               (registered.empty() ? std::string() : " ('" + registered + "')") + " to run when " +
               (thread ? "the thread ends" : "the process exits") + " ('" + registrar->name +
               "'): " + why +
               "; give the object a trivial destructor, or mark it [[clang::no_destroy]] (it is "
               "then never destroyed)";
        break;
      }
      case ExitRegistration::Function:
        what = "registers " +
               (registered.empty() ? std::string("a function") : "'" + registered + "'") +
               " to run when the process exits ('" + registrar->name + "'): " + why;
        break;
    }
    // Once per module: the same registration is inlined into many functions.
    if (!exitRegistrationsReported_.insert(what).second) return;
    reportIn(*call.getFunction(), locationOf(call), what);
  }

  static const Type* wideInteger(const Type* type) {
    const Type* scalar = type->getScalarType();
    if (scalar->isIntegerTy() && scalar->getIntegerBitWidth() > 128) return scalar;
    return nullptr;
  }

  static const Type* widestRefusedInteger(const Instruction& inst) {
    if (const Type* wide = wideInteger(inst.getType())) return wide;
    for (const Value* operand : inst.operands()) {
      if (const Type* wide = wideInteger(operand->getType())) return wide;
    }
    return nullptr;
  }

  Module& module_;
  bool found_ = false;
  std::set<std::string> exitRegistrationsReported_;
};

}  // namespace

bool refuseUnmeterableConstructs(Module& module) { return RefusalScan(module).run(); }

InlineAsm* opaqueCopyAssembly(Type* type) {
  auto* signature = FunctionType::get(type, {type}, false);
  return InlineAsm::get(signature, "", kOpaqueCopyConstraints, /*hasSideEffects=*/false);
}

bool isOpaqueCopy(const CallBase& call) {
  const auto* assembly = dyn_cast<InlineAsm>(call.getCalledOperand());
  if (assembly == nullptr || call.arg_size() != 1) return false;
  Type* type = call.getType();
  return assembly == opaqueCopyAssembly(type) && call.getArgOperand(0)->getType() == type &&
         (type->isIntegerTy() || type->isPointerTy());
}

void refuseFunction(const Function& function, const Twine& what) {
  diagnose(function.getContext(), "vumo-metering: " + locationOf(function) + ": in function '" +
                                      displayName(function) + "': " + what);
}

}  // namespace vumo::metering
