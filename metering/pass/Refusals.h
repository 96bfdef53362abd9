//===- Refusals.h - constructs the metering pass cannot meter --------------===//
//
// Some code cannot be charged for what it runs: machine code the pass never
// sees (assembly), functions without the frame the probes need (naked), jumps
// between frames that skip the commits (__builtin_longjmp, eh.return), loops
// that code generation adds after the pass (integers wider than 128 bits),
// and code that forges the counters (the runtime's own names) or skips the
// memory accounting (an allocation entry point called through a pointer).
// The pass refuses such a module before it instruments anything: one error
// per construct, through the module's context, naming the function and the
// source location when debug information has one.
//
//===----------------------------------------------------------------------===//
#pragma once

namespace llvm {
class CallBase;
class Function;
class InlineAsm;
class Module;
class Twine;
class Type;
}  // namespace llvm

namespace vumo::metering {

// Reports every construct of `module` that cannot be metered, each as an
// error diagnostic. Returns true when there was none.
bool refuseUnmeterableConstructs(llvm::Module& module);

// The pass's own opaque copy of a value: an empty assembly statement without
// side effects, whose one output is tied to its one input. It runs no code;
// scalar evolution cannot see through it. The only assembly metered code
// may contain.
llvm::InlineAsm* opaqueCopyAssembly(llvm::Type* type);
bool isOpaqueCopy(const llvm::CallBase& call);

// Reports `what` as an error against `function`, worded and placed as the
// refusals above: "vumo-metering: LOCATION: in function 'F': what", at the
// function's own source location. For what a later step of the pass finds
// it cannot meter.
void refuseFunction(const llvm::Function& function, const llvm::Twine& what);

}  // namespace vumo::metering
