//===- StoreGuard.h - keep metered writes out of the counters --------------===//
//
// The pass refuses every named reference to the runtime's counters, but a
// pointer can also be computed: a function's address plus an offset learned
// from an earlier build, a thread-local's address plus the distance to the
// runtime's, or a scan of the plug-in's own image. The store guard stops
// writes through such pointers at run time. Before every instruction that
// writes memory at an address the pass cannot prove harmless (stores, atomic
// operations, fills and copies, masked stores, calls of library functions
// that write through a pointer), it checks that the bytes written miss the
// region of the shared counters (__vumo_counters: the budget, the signature,
// the memory counters) and the calling thread's pending counts (the pending
// fuel and signature, one block of 16 bytes in the plug-in's thread-local
// storage); a write that would reach either calls __vumo_stop_counter_store
// instead, which ends the process. Clearing the pending fuel before a commit
// would otherwise make the work since the last commit free.
//
// The region's address is a link-time constant. The pending counts' address
// differs per thread: the thread pointer plus the counts' offset from the
// GOT (initial-exec). Each check of them subtracts both from the written
// address in one assembly statement of its own, right before its compare,
// so no register or stack slot ever holds the address or a distance from it
// beyond the compare; the checker holds such values to those comparisons.
//
// Proven harmless: the written bytes lie, at a constant offset, inside a
// fixed-size stack slot, a by-value argument, or a variable the module
// defines exactly (its own globals and thread-locals). Everything else is
// checked: pointers from arguments, loads, calls, integers, and addresses
// with a variable index.
//
// The region's check is one subtract, compare and branch, the pending
// counts' a lea, two subtracts, compare and branch; neither is taken in a run
// that does not forge, and the failure block is cold and shared by both. The guard's
// own instructions cost no fuel (like the probes), so the charges of a
// plug-in are what they were; its blocks are metered like all others.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <optional>

namespace llvm {
class StringRef;
class Function;
class GlobalVariable;
class Instruction;
class Module;
class FunctionCallee;
}  // namespace llvm

namespace vumo::metering {

// What the guard refers to in one module.
struct StoreGuardRuntime {
  llvm::GlobalVariable* counters = nullptr;  // the shared counters' region
  // The thread's pending fuel, the first of the two adjacent pending counts.
  llvm::GlobalVariable* pending = nullptr;
  llvm::Function* stop = nullptr;  // ends the process
};

// Declares the region and the stop routine; `pending` is the module's
// declaration of the thread's pending fuel. Reports an error through the
// module's context and returns nothing when the module declares the region or
// the stop with another type.
std::optional<StoreGuardRuntime> declareStoreGuardRuntime(llvm::Module& module,
                                                          llvm::GlobalVariable* pending);

// Whether `name` is a library routine the guard checks at its direct calls
// because it writes through a pointer argument (memcpy, frexp, ...).
bool isGuardedLibraryWriter(llvm::StringRef name);

// Inserts the checks into `function`; returns the number of writes guarded.
unsigned guardCounterStores(llvm::Function& function, const StoreGuardRuntime& runtime);

// Whether `inst` is one of the guard's own instructions, which cost no fuel.
bool isStoreGuardInstruction(const llvm::Instruction& inst);

// Marks `inst` as one of the pass's own instructions that cost no fuel and
// are no write-out point (the guard's, and the exports' calls of the thread
// entry and of their bodies).
void markAsGuardInstruction(llvm::Instruction& inst);

}  // namespace vumo::metering
