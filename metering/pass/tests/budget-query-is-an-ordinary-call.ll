; The runtime's budget query is called like any function of no arguments
; (cost 4): the block's whole charge, 1 + 4 + 1 = 6, is written to the
; thread's pending fuel before the call, so the query sees it, and the
; function still commits before it returns.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare i64 @__query_fuel_remaining()

; CHECK-LABEL: define i64 @f(i64 %x)
; CHECK: [[FUEL:%.*]] = call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_fuel_used)
; CHECK: [[PENDING:%.*]] = load i64, ptr [[FUEL]]
; CHECK-NEXT: [[CHARGED:%.*]] = add i64 [[PENDING]], 6
; CHECK-NEXT: store i64 [[CHARGED]], ptr [[FUEL]]
; CHECK: %r = call i64 @__query_fuel_remaining()
; CHECK-NEXT: %s = sub i64 %r, %a
; CHECK-NEXT: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret i64 %s
define i64 @f(i64 %x) {
  %a = mul i64 %x, 3
  %r = call i64 @__query_fuel_remaining()
  %s = sub i64 %r, %a
  ret i64 %s
}
