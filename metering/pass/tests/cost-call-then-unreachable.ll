; A block that only calls a function of no argument and then reaches an
; unreachable marker costs 4; a call that never returns gets no commit.
; RUN: %metering-per-block -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @never_returns() noreturn

; CHECK-LABEL: define void @f()
; CHECK-NEXT: [[FUEL:%.*]] = call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_fuel_used)
; CHECK-NEXT: [[OLD:%.*]] = load i64, ptr [[FUEL]]
; CHECK-NEXT: [[NEW:%.*]] = add i64 [[OLD]], 4
; CHECK-NEXT: store i64 [[NEW]], ptr [[FUEL]]
; CHECK-NEXT: [[SIG:%.*]] = call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_runtime_signature)
; CHECK-NEXT: [[OLDSIG:%.*]] = load i64, ptr [[SIG]]
; CHECK-NEXT: [[NEWSIG:%.*]] = xor i64 [[OLDSIG]], {{-?[0-9]+}}
; CHECK-NEXT: store i64 [[NEWSIG]], ptr [[SIG]]
; CHECK-NEXT: call void @never_returns()
; CHECK-NEXT: unreachable
; CHECK-NOT: call preserve_allcc void @__commit_tls()
define void @f() {
  call void @never_returns()
  unreachable
}
