; The thread-local address is computed once per function, in a block that
; dominates every write-out and lies outside every loop: the pending fuel's,
; with the pending signature the next word of the runtime's pending block.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @h(i64)

; CHECK-LABEL: define void @f(
; CHECK: entry:
; CHECK: [[FUEL:%.*]] = call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_fuel_used)
; CHECK-NEXT: [[SIGNATURE:%.*]] = getelementptr inbounds i8, ptr [[FUEL]], i64 8
; CHECK-NOT: threadlocal.address
; CHECK: loop:
; CHECK: load i64, ptr [[FUEL]]
; CHECK: load i64, ptr [[SIGNATURE]]
; CHECK: call void @h(
; CHECK: call preserve_allcc void @__commit_tls()
define void @f(i64 %n) {
entry:
  %c = icmp eq i64 %n, 0
  br i1 %c, label %exit, label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  call void @h(i64 %i)
  %next = add i64 %i, 1
  %done = icmp eq i64 %next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret void
}
