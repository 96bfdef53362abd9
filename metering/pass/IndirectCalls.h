//===- IndirectCalls.h - indirect calls reach only the plug-in's functions -===//
//
// The store guard checks every metered write, and the pass refuses taking
// the address of a library routine that writes; but an address can still be
// computed (a GOT slot read through a pointer, a function's address plus an
// offset) and called. Through such a call a library routine would write
// unchecked, and a call into the middle of a metered function would skip its
// checks or its charges.
//
// So every indirect call and invoke of metered code is type-checked at its
// target, in the form LLVM's code generator emits for KCFI: the call carries
// the type id of its function type (a "kcfi" operand bundle), every function
// of the plug-in that can be called indirectly carries its own type id in
// front of its entry (!kcfi_type), and the call site compares the two and
// runs `ud2` (SIGILL) on a mismatch. Code the plug-in does not define (the C
// library, the host) has no such prefix, nor has code of the plug-in that is
// not a function entry. The pass sets both sides itself, from the IR types,
// for every indirect call it sees, virtual calls included; whatever the
// source asked for (no_sanitize, no flag) is overridden. The exports
// (entry_point, help) get no type id: metered code cannot call them through
// a pointer.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>

namespace llvm {
class CallBase;
class Function;
class FunctionType;
class Instruction;
class Module;
}  // namespace llvm

namespace vumo::metering {

// The type id of calls and functions of `type`: a hash of its IR text, so
// the same type has the same id in every module and every build.
uint32_t indirectCallTypeId(const llvm::FunctionType& type);

// Whether `call` transfers control to an address computed at run time (a
// callee that is not a function of the module, or an alias of one).
bool isComputedCall(const llvm::CallBase& call);

// Whether `inst` is the call inside a function the pass makes for an invoke
// through a computed address (the code generator checks calls, not
// invokes): it stands for that invoke and costs what an invoke costs.
bool isCheckedInvokeCall(const llvm::Instruction& inst);

// Types every function of `module` that can be called through a pointer and
// every computed call of it. `wholePlugin`: the module is the whole plug-in
// (a link-time pipeline), so only functions whose address it takes can be
// reached through a pointer. Returns the number of calls checked.
unsigned checkIndirectCalls(llvm::Module& module, bool wholePlugin);

}  // namespace vumo::metering
