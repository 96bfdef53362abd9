; A 64-bit counter whose step has k trailing zero bits returns to its start
; after 2^(64-k) iterations, so t read off it at the exit would lose whole
; rounds. Without a proof that it cannot wrap, the loop carries its counts
; in registers; with one (here nsw), it is charged at its exit.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define i64 @may_wrap(
; CHECK: loop:
; CHECK-NEXT: %vumo.signature = phi i64
; CHECK-NEXT: %vumo.fuel = phi i64
; CHECK: add i64 %vumo.fuel, 3
; CHECK: exit:
; CHECK-NOT: asm
; CHECK: ret i64
define i64 @may_wrap(ptr %p, i64 %key) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %slot = getelementptr i8, ptr %p, i64 %i
  %v = load i64, ptr %slot
  %next = add i64 %i, -9223372036854775808
  %done = icmp eq i64 %v, %key
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %i
}

; Step 4 that cannot wrap: t = (i - 0) >> 2, cost 3 per iteration.
; CHECK-LABEL: define i64 @cannot_wrap(
; CHECK: loop:
; CHECK-NOT: vumo.fuel
; CHECK: exit:
; CHECK: [[NOW:%.*]] = call i64 asm "", "=r,0"(i64 %i)
; CHECK-NEXT: [[T:%.*]] = lshr i64 [[NOW]], 2
; CHECK-NEXT: mul i64 [[T]], 3
define i64 @cannot_wrap(ptr %p, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %slot = getelementptr i8, ptr %p, i64 %i
  %v = load i64, ptr %slot
  %next = add nsw i64 %i, 4
  %done = icmp sge i64 %next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %i
}
