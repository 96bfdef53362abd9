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
// The type id alone says nothing about code outside the plug-in: the 32 bits
// in front of some address of the C library, the host or another library
// may equal an id by chance or by search. So each checked call first checks
// that its target lies in the plug-in's own image, from its first byte
// (`__ehdr_start`, which lld defines) up to the end of its code (the size
// `__vumo_image_code_size`, an absolute symbol every plug-in's link
// defines): one subtract and one unsigned compare, and `ud2` on a miss.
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

// The image's first byte, and the size of the plug-in's code from there (a
// link-time constant: `--defsym` in metering/cmake/VumoMetering.cmake).
inline constexpr const char* kImageStartName = "__ehdr_start";
inline constexpr const char* kImageCodeSizeName = "__vumo_image_code_size";

// Types every function of `module` that can be called through a pointer and
// every computed call of it. `wholePlugin`: the module is the whole plug-in
// (a link-time pipeline), so only functions whose address it takes can be
// reached through a pointer. Returns the number of calls checked.
unsigned checkIndirectCalls(llvm::Module& module, bool wholePlugin);

// Puts in front of every type-checked call of `module` (one with a "kcfi"
// operand bundle) the check that its target lies in the plug-in's image, a
// branch to `llvm.trap` on a miss. Runs after the probes are placed, so the
// check is metering's own cost, charged to no one, and the blocks the probes
// were planned on (their costs, their constants) are those of the source.
// Returns the number of calls guarded.
unsigned checkCallTargetsInImage(llvm::Module& module);

}  // namespace vumo::metering
