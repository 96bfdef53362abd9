; A call-free loop without an induction variable to count its iterations by
; keeps its pending counts in SSA values: each iteration is one add and one
; xor on them, and the thread-locals are written once, before the commit.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; A walk down a linked list: the loop block loads, compares and branches (1).
; CHECK-LABEL: define ptr @last(
; CHECK: loop:
; CHECK-NEXT: [[SIG:%.*]] = phi i64
; CHECK-NEXT: [[FUEL:%.*]] = phi i64
; CHECK-NOT: threadlocal.address
; CHECK-NOT: store i64
; CHECK: add i64 [[FUEL]], 1
; CHECK: xor i64 [[SIG]],
; CHECK: br i1
; CHECK: exit:
; CHECK: call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_fuel_used)
; CHECK: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret ptr
define ptr @last(ptr %node) {
entry:
  br label %loop
loop:
  %at = phi ptr [ %node, %entry ], [ %next, %loop ]
  %next = load ptr, ptr %at
  %end = icmp eq ptr %next, null
  br i1 %end, label %exit, label %loop
exit:
  ret ptr %at
}
