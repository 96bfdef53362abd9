; A call-free loop whose trip count is not known keeps its pending counts in
; SSA values: each iteration is one add and one xor on them, and the
; thread-locals are written once, before the commit at the return.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define i64 @length(
; CHECK: loop:
; CHECK-NEXT: [[SIG:%.*]] = phi i64
; CHECK-NEXT: [[FUEL:%.*]] = phi i64
; CHECK-NOT: threadlocal.address
; CHECK-NOT: store i64
; CHECK: add i64 [[FUEL]], 3
; CHECK: xor i64 [[SIG]],
; CHECK: br i1
; CHECK: exit:
; CHECK: call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_fuel_used)
; CHECK: call void @__commit_tls()
; CHECK-NEXT: ret i64
define i64 @length(ptr %text) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %at = getelementptr i8, ptr %text, i64 %i
  %byte = load i8, ptr %at
  %next = add i64 %i, 1
  %end = icmp eq i8 %byte, 0
  br i1 %end, label %exit, label %loop
exit:
  ret i64 %i
}
