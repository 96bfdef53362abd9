//===- BlockCost.cpp - fuel cost of the metering pass's blocks -------------===//
//
// Fixed costs:
//   terminators (br, switch, ret, unreachable, resume, invoke, ...)      0
//   loads and stores, atomic or not                                     0
//   landingpad                                                          0
//   insertvalue / extractvalue (and their vector counterparts)          0
//   trunc / zext / sext                                                 0
//   constant-offset GEP used only as the address of loads and stores    0
//   call of an allocation entry point                                   1
//   other direct call                                    4 + arguments
//   indirect call                                        6 + arguments
//   everything else (arithmetic, compare, select, atomicrmw, GEP, ...)  1
// Arguments are counted as the callee receives them, that is as IR
// arguments after ABI lowering: a split record counts each piece, and a
// hidden result address (sret) counts one.
//
// The kinds the rules leave open are priced in kOpenCosts below.
//
// Values the target splits: every cost above but a call's is multiplied by
// the number of legal registers the instruction's widest value type splits
// into on the function's target (its type legalisation): an add of
// <16 x i32> on a target with 128-bit vector registers costs 4, an add of
// i128 costs 2, and a vector that fits one register costs its table cost.
// Division and remainder of a split integer are calls of the C runtime's
// routine (__udivti3 and its kin): priced as a direct call that receives
// both operands, each in its parts.
//
//===----------------------------------------------------------------------===//
#include "BlockCost.h"
#include "IndirectCalls.h"
#include "StoreGuard.h"

#include <algorithm>

#include "llvm/Analysis/TargetTransformInfo.h"
#include "llvm/IR/BasicBlock.h"
#include "llvm/IR/Function.h"
#include "llvm/IR/InstrTypes.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Intrinsics.h"
#include "vumo/metering/contract.h"

using namespace llvm;

namespace vumo::metering {
namespace {

// Costs of the instruction kinds the fixed rules leave open, each 0..3.
struct OpenCosts {
  // phi: a value merge is resolved by register allocation, no work of its own.
  uint64_t valueMerge = 0;
  // bitcast, ptrtoint, inttoptr, addrspacecast: reinterpretations, no code on x86-64.
  uint64_t reinterpretCast = 0;
  // fptrunc, fpext, fptoui, fptosi, uitofp, sitofp: one conversion instruction.
  uint64_t numericCast = 1;
  // Built-ins expanded in place (bswap, ctpop, ctlz, rotations, min/max,
  // overflow arithmetic, traps, ...): one or a few instructions.
  uint64_t inPlaceBuiltin = 1;
  // A fixed-size alloca in the entry block is part of the frame set-up.
  uint64_t staticStackReservation = 0;
  // A variable-size alloca adjusts and realigns the stack pointer.
  uint64_t dynamicStackReservation = 2;
  // llvm.stacksave / llvm.stackrestore move the stack pointer.
  uint64_t stackSaveRestore = 1;
};
constexpr OpenCosts kOpenCosts;

constexpr uint64_t kDirectCallBase = 4;
constexpr uint64_t kIndirectCallBase = 6;
constexpr uint64_t kAllocationCall = 1;
// llvm.memcpy, llvm.memmove and llvm.memset stand for calls of the C library
// routines of the same name, which receive three arguments.
constexpr uint64_t kMemoryIntrinsicArguments = 3;

// Intrinsics that describe the program rather than compute anything.
bool isAnnotation(Intrinsic::ID id) {
  switch (id) {
    case Intrinsic::dbg_declare:
    case Intrinsic::dbg_value:
    case Intrinsic::dbg_label:
    case Intrinsic::dbg_assign:
    case Intrinsic::lifetime_start:
    case Intrinsic::lifetime_end:
    case Intrinsic::assume:
    case Intrinsic::experimental_noalias_scope_decl:
    case Intrinsic::invariant_start:
    case Intrinsic::invariant_end:
    case Intrinsic::launder_invariant_group:
    case Intrinsic::strip_invariant_group:
    case Intrinsic::pseudoprobe:
    case Intrinsic::var_annotation:
    case Intrinsic::ptr_annotation:
    case Intrinsic::annotation:
    case Intrinsic::codeview_annotation:
    case Intrinsic::sideeffect:
    case Intrinsic::donothing:
    case Intrinsic::expect:
    case Intrinsic::expect_with_probability:
      return true;
    default:
      return false;
  }
}

// The number of legal registers a value of `type` occupies on the target;
// 1 for what is not split (and for what the target cannot tell).
uint64_t legalParts(Type* type, const TargetTransformInfo& target) {
  if (!(type->isIntOrIntVectorTy() || type->isFPOrFPVectorTy() || type->isPtrOrPtrVectorTy())) {
    return 1;
  }
  const unsigned parts = target.getNumberOfParts(type);
  return parts == 0 ? 1 : parts;
}

// The parts of the instruction's widest value: its result or an operand.
uint64_t instructionParts(const Instruction& inst, const TargetTransformInfo& target) {
  uint64_t parts = legalParts(inst.getType(), target);
  for (const Value* operand : inst.operands()) {
    parts = std::max(parts, legalParts(operand->getType(), target));
  }
  return parts;
}

uint64_t intrinsicCost(const IntrinsicInst& call, const TargetTransformInfo& target) {
  const Intrinsic::ID id = call.getIntrinsicID();
  if (isAnnotation(id)) return 0;
  switch (id) {
    case Intrinsic::memcpy:
    case Intrinsic::memcpy_inline:
    case Intrinsic::memmove:
    case Intrinsic::memset:
    case Intrinsic::memset_inline:
      return kDirectCallBase + kMemoryIntrinsicArguments;
    case Intrinsic::stacksave:
    case Intrinsic::stackrestore:
      return kOpenCosts.stackSaveRestore;
    default:
      return kOpenCosts.inPlaceBuiltin * instructionParts(call, target);
  }
}

uint64_t callCost(const CallBase& call, const TargetTransformInfo& target) {
  if (const auto* intrinsic = dyn_cast<IntrinsicInst>(&call)) {
    return intrinsicCost(*intrinsic, target);
  }
  if (allocationEntryOf(call) != AllocationEntry::None) return kAllocationCall;
  const uint64_t arguments = call.arg_size();
  if (call.isInlineAsm() || call.getCalledFunction() == nullptr) {
    return kIndirectCallBase + arguments;
  }
  return kDirectCallBase + arguments;
}

// A constant-offset address whose every use is the address operand of a load
// or store folds into those memory operands.
bool isFreeAddress(const GetElementPtrInst& gep) {
  if (!gep.hasAllConstantIndices()) return false;
  for (const Use& use : gep.uses()) {
    const auto* user = use.getUser();
    if (isa<LoadInst>(user)) continue;  // a load's only operand is its address
    // The store guard's compare of the address is metering, free like the probes.
    if (isStoreGuardInstruction(*cast<Instruction>(user))) continue;
    if (isa<StoreInst>(user) && use.getOperandNo() == StoreInst::getPointerOperandIndex()) {
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

AllocationEntry allocationEntryOf(const CallBase& call) {
  const Function* callee = call.getCalledFunction();
  if (callee == nullptr) return AllocationEntry::None;
  const StringRef name = callee->getName();
  if (name == names::alloc) return AllocationEntry::Alloc;
  if (name == names::alloc_zeroed) return AllocationEntry::AllocZeroed;
  if (name == names::realloc) return AllocationEntry::Realloc;
  if (name == names::dealloc) return AllocationEntry::Dealloc;
  return AllocationEntry::None;
}

namespace {

bool isDivision(unsigned opcode) {
  return opcode == Instruction::UDiv || opcode == Instruction::SDiv ||
         opcode == Instruction::URem || opcode == Instruction::SRem;
}

// The cost of one part of the instruction's values, or of the whole for a call.
uint64_t tableCost(const Instruction& inst) {
  switch (inst.getOpcode()) {
    case Instruction::Load:
    case Instruction::Store:
    case Instruction::LandingPad:
    case Instruction::CleanupPad:
    case Instruction::CatchPad:
    case Instruction::ExtractValue:
    case Instruction::InsertValue:
    case Instruction::ExtractElement:
    case Instruction::InsertElement:
    case Instruction::Trunc:
    case Instruction::ZExt:
    case Instruction::SExt:
      return 0;
    case Instruction::PHI:
      return kOpenCosts.valueMerge;
    case Instruction::BitCast:
    case Instruction::PtrToInt:
    case Instruction::IntToPtr:
    case Instruction::AddrSpaceCast:
      return kOpenCosts.reinterpretCast;
    case Instruction::FPTrunc:
    case Instruction::FPExt:
    case Instruction::FPToUI:
    case Instruction::FPToSI:
    case Instruction::UIToFP:
    case Instruction::SIToFP:
      return kOpenCosts.numericCast;
    case Instruction::Alloca:
      return cast<AllocaInst>(inst).isStaticAlloca() ? kOpenCosts.staticStackReservation
                                                     : kOpenCosts.dynamicStackReservation;
    case Instruction::GetElementPtr:
      return isFreeAddress(cast<GetElementPtrInst>(inst)) ? 0 : 1;
    default:
      return 1;
  }
}

}  // namespace

uint64_t instructionCost(const Instruction& inst, const TargetTransformInfo& target) {
  if (inst.isTerminator()) return 0;
  if (const auto* call = dyn_cast<CallInst>(&inst)) return callCost(*call, target);
  const uint64_t parts = instructionParts(inst, target);
  if (parts > 1 && isDivision(inst.getOpcode()) && inst.getType()->isIntegerTy()) {
    return kDirectCallBase + 2 * parts;
  }
  return tableCost(inst) * parts;
}

uint64_t blockCost(const BasicBlock& block, const TargetTransformInfo& target) {
  uint64_t cost = 0;
  for (const Instruction& inst : block) {
    // The store guard's checks are metering, free like the probes.
    if (isStoreGuardInstruction(inst)) continue;
    // The call that makes an invoke through a computed address costs what
    // the invoke did: nothing.
    if (isCheckedInvokeCall(inst)) continue;
    cost += instructionCost(inst, target);
  }
  return cost;
}

}  // namespace vumo::metering
