//===- Diagnostics.cpp - how the metering pass reports problems -----------===//
#include "Diagnostics.h"

#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/LLVMContext.h"

using namespace llvm;

namespace vumo::metering {
namespace {

class MeteringDiagnostic : public DiagnosticInfo {
 public:
  MeteringDiagnostic(const Twine& message, DiagnosticSeverity severity)
      : DiagnosticInfo(kind(), severity), message_(message) {}
  void print(DiagnosticPrinter& printer) const override { printer << message_; }

 private:
  static int kind() {
    // The static draws a kind number from LLVM on the first call and keeps it, so later
    // diagnostics share that kind instead of each taking a new one.
    static const int assigned = getNextAvailablePluginDiagnosticKind();
    return assigned;
  }
  // Not a copy: the caller's message must outlive this object. In diagnose the object is a
  // temporary that ends with the statement, while the message is still alive.
  const Twine& message_;
};

}  // namespace

void diagnose(LLVMContext& context, const Twine& message, DiagnosticSeverity severity) {
  context.diagnose(MeteringDiagnostic(message, severity));
}

}  // namespace vumo::metering
