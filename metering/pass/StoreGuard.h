//===- StoreGuard.h - keep metered writes out of the counters --------------===//
//
// The pass refuses every named reference to the runtime's counters, but a
// pointer can also be computed: a function's address plus an offset learned
// from an earlier build, or a scan of the plug-in's own image. The store
// guard stops writes through such pointers at run time. Before every
// instruction that writes memory at an address the pass cannot prove
// harmless (stores, atomic operations, fills and copies, masked stores,
// calls of library functions that write through a pointer), it checks that
// the bytes written miss the region of the shared counters
// (__vumo_counters: the budget, the signature, the memory counters); a
// write that would reach them calls __vumo_stop_counter_store instead, which
// ends the process.
//
// Not guarded: the thread's pending counts. They are reached as the thread
// pointer plus an offset from the GOT, and the checker proves that metered
// code uses that offset only to address them; a check would need it as a
// number, which the checker could not tell from a forged address.
//
// Proven harmless: the written bytes lie, at a constant offset, inside a
// fixed-size stack slot, a by-value argument, or a variable the module
// defines exactly (its own globals and thread-locals). Everything else is
// checked: pointers from arguments, loads, calls, integers, and addresses
// with a variable index.
//
// The check is one subtract, compare and branch, never taken in a run that
// does not forge; the failure block is cold. The guard's own instructions cost
// no fuel (like the probes), so the charges of a plug-in are what they were;
// its blocks are metered like all others.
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
  llvm::Function* stop = nullptr;            // ends the process
};

// Declares the region and the stop routine. Reports an error through the
// module's context and returns nothing when the module declares either with
// another type.
std::optional<StoreGuardRuntime> declareStoreGuardRuntime(llvm::Module& module);

// Whether `name` is a library routine the guard checks at its direct calls
// because it writes through a pointer argument (memcpy, frexp, ...).
bool isGuardedLibraryWriter(llvm::StringRef name);

// Inserts the checks into `function`; returns the number of writes guarded.
unsigned guardCounterStores(llvm::Function& function, const StoreGuardRuntime& runtime);

// Whether `inst` is one of the guard's own instructions, which cost no fuel.
bool isStoreGuardInstruction(const llvm::Instruction& inst);

}  // namespace vumo::metering
