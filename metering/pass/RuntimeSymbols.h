//===- RuntimeSymbols.h - the metering runtime as the pass sees it ---------===//
//
// The declarations of the runtime's commit and counters in one module, made
// once by the pass and shared by every rewrite of its functions.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "vumo/metering/contract.h"

#include "llvm/IR/CallingConv.h"
#include "llvm/IR/DerivedTypes.h"
#include "llvm/IR/GlobalVariable.h"
#include "llvm/IR/IRBuilder.h"

namespace vumo::metering {

// The commit preserves every register but r11 (the runtime's commit.S), so a
// caller keeps its return value and everything else live across it.
inline constexpr llvm::CallingConv::ID kCommitConvention = llvm::CallingConv::PreserveAll;

// The runtime symbols one module refers to.
struct RuntimeSymbols {
  llvm::FunctionCallee commit;
  llvm::GlobalVariable* tlsFuel = nullptr;
  llvm::GlobalVariable* tlsSignature = nullptr;
  llvm::GlobalVariable* currMemory = nullptr;
  llvm::GlobalVariable* totalMemory = nullptr;
  llvm::GlobalVariable* maxMemory = nullptr;
};

// *address = *address OP amount, as plain 64-bit accesses: the per-thread
// counters belong to the running thread alone.
inline void addToCounter(llvm::IRBuilder<>& builder, llvm::Value* address,
                         llvm::Instruction::BinaryOps op, llvm::Value* amount) {
  llvm::Type* i64 = builder.getInt64Ty();
  llvm::LoadInst* old = builder.CreateLoad(i64, address);
  builder.CreateStore(builder.CreateBinOp(op, old, amount), address);
}

// The pending signature's address, from the pending fuel's: the next word of
// the runtime's pending block. One thread-local address serves both, and
// the signature's write-out needs no offset of its own.
inline llvm::Value* pendingSignatureAddress(llvm::IRBuilder<>& builder, llvm::Value* fuelAddress) {
  return builder.CreateConstInBoundsGEP1_64(builder.getInt8Ty(), fuelAddress,
                                            VUMO_METERING_PENDING_SIGNATURE_OFFSET,
                                            "vumo.signature.address");
}

}  // namespace vumo::metering
