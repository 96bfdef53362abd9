//===- Diagnostics.h - how the metering pass reports problems -------------===//
//
// Problems are reported through the LLVM context, never by aborting, so
// clang, lld and opt each show them their own way and fail the build on an
// error. Every part of the pass reports through this one diagnostic.
//
//===----------------------------------------------------------------------===//
#pragma once

#include "llvm/IR/DiagnosticInfo.h"

namespace llvm {
class LLVMContext;
class Twine;
}  // namespace llvm

namespace vumo::metering {

void diagnose(llvm::LLVMContext& context, const llvm::Twine& message,
              llvm::DiagnosticSeverity severity = llvm::DS_Error);

}  // namespace vumo::metering
