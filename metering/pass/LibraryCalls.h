//===- LibraryCalls.h - the C++ runtime's entry points, through the runtime -===//
//
// The C++ runtime (libstdc++ and the unwinder) keeps records in memory that
// metered code can write (each exception's header, the thread's chain of
// caught exceptions, the terminate handler, the vtables dynamic_cast
// follows) and calls through pointers it reads from them. Metered code
// therefore reaches its entry points for raising and containing failures
// and for dynamic_cast only through routines of the metering runtime, which
// check those records first (vumo/boundary.def): the pass redirects every
// direct call and invoke of the real entry point to its routine, turns each
// `resume` into a call of the runtime's _Unwind_Resume routine (what the
// code generator would make of it, with the real one), and makes the
// runtime's personality routine the personality of every function.
//
// The real entry points are refused in every other use (an address taken,
// a call through a pointer), as are a thrown exception's type or destructor
// and dynamic_cast's type descriptors that are not constants: the runtime
// trusts them as the compiler emits them.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "llvm/ADT/StringRef.h"

namespace llvm {
class Module;
}

namespace vumo::metering {

// One entry point of the C++ runtime that metered code reaches through a
// routine of the metering runtime.
struct LibraryCall {
  const char* name;     // the real one, as the IR names it
  const char* routine;  // the runtime's routine in front of it
  // Arguments that must be constants (a bit per argument), and what they
  // are, for the refusal's message.
  unsigned constantArguments;
  const char* constantsWhat;
};

// The entry points, and the personality the runtime stands in front of.
extern const LibraryCall kLibraryCalls[];
extern const unsigned kLibraryCallCount;
extern const char* const kLibraryPersonality;

// The routine in front of the real entry point `name`, if there is one.
const LibraryCall* libraryCallNamed(llvm::StringRef name);

// Redirects the calls and the personalities of `module`, refused already
// for every other use of the real entry points.
void redirectLibraryCalls(llvm::Module& module);

// Turns every `resume` of `module` into a call of the runtime's routine
// (after the probes, which write the counts out before each resume).
void resumeUnwindsThroughRuntime(llvm::Module& module);

}  // namespace vumo::metering
