//===- UnsafeFrames.h - keep every unsafe frame on the unsafe stack --------===//
//
// SafeStack moves a function's unsafe stack objects by decrementing the
// thread's unsafe stack pointer by the frame's size, without touching the
// pages in between: a frame larger than the inaccessible page below the
// stack, or a recursion whose frames are left untouched until deep enough,
// would place objects below the stack, in whatever mapping lies there, and
// the store guard leaves writes inside a stack object unchecked. So every
// metered function with stack objects checks, at its entry, that the unsafe
// stack pointer its prologue set is not below the stack, and before each
// variable-size object that the object fits in what is left of it. A miss
// calls __vumo_stop_counter_store at the unsafe stack pointer, which ends
// the process like a write into the counters.
//
// The runtime maps each thread's unsafe stack inside a reservation aligned
// to its own size (VUMO_METERING_UNSAFE_STACK_RESERVATION), the usable
// bytes from VUMO_METERING_UNSAFE_STACK_LOW_OFFSET up, everything below
// them in the reservation inaccessible. The bound is then the pointer's own
// offset in its reservation, with no per-thread value to read or to keep:
//
//     off = usp & (RESERVATION - 1)
//     entry:            if (off <u LOW_OFFSET) stop(usp)
//     before an object: if (off - LOW_OFFSET <u align + size) stop(usp)
//
// A frame moves the pointer by less than the stack's size (a function whose
// objects add up to more stops at its entry), so a frame that leaves the
// stack still ends inside the same reservation, below the low offset. The
// checks are the guard's own instructions: they cost no fuel.
//
//===----------------------------------------------------------------------===//
#pragma once

namespace llvm {
class Function;
}  // namespace llvm

namespace vumo::metering {

struct StoreGuardRuntime;

// Inserts the checks into `function` when it has the safestack attribute and
// stack objects; returns the number of checks inserted.
unsigned checkUnsafeFrames(llvm::Function& function, const StoreGuardRuntime& runtime);

}  // namespace vumo::metering
