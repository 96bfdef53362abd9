//===- ThreadEntry.h - unsafe stacks for every metered function ------------===//
//
// Every metered function gets LLVM's `safestack` attribute: the code
// generator then keeps each stack object whose address escapes, or that is
// indexed where it cannot prove the bounds, on a separate unsafe stack
// (reached through __safestack_unsafe_stack_ptr, which the runtime defines in
// the thread's protected block), so the machine stack holds only return
// addresses, spills and objects accessed in bounds. No compile flag is
// needed, and none can switch it off. Functions built with a sanitizer keep
// their objects where the sanitizer wants them.
//
// The unsafe stack must exist before a function that uses it runs, so each
// export (entry_point, help) becomes a function of the pass's own that calls
// __vumo_enter_thread (which maps the thread's unsafe stack the first time)
// and then jumps to the export's body (a tail call), moved into a function
// of its own; the export itself has no stack objects. Its calls are the
// pass's, like the probes: they cost no fuel, and the export is not metered
// further: it does no work of its own, and the body's commit before each
// return is the last thing the export does too.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "llvm/ADT/SmallPtrSet.h"

namespace llvm {
class Function;
class Module;
}  // namespace llvm

namespace vumo::metering {

// Wraps the exports the module defines and gives every function that will
// be metered (`metered` says which) the safestack attribute. Returns the
// wrappers, which are not metered.
llvm::SmallPtrSet<llvm::Function*, 4> giveUnsafeStacks(llvm::Module& module,
                                                       bool (*metered)(const llvm::Function&));

}  // namespace vumo::metering
