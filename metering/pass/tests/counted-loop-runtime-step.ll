; A step known only at run time: when it is loop-invariant with a known sign
; and the counter cannot wrap, t = (i - start) / step, the step computed once
; before the loop; with a step of unknown sign the loop carries its counts in
; registers.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define i64 @positive_step(
; CHECK: loop:
; CHECK-NOT: vumo.fuel
; CHECK: exit:
; CHECK: [[NOW:%.*]] = call i64 asm "", "=r,0"(i64 %i)
; CHECK-NEXT: [[T:%.*]] = udiv i64 [[NOW]], %step
; CHECK-NEXT: mul i64 [[T]], 3
define i64 @positive_step(i64 %n, i32 %k) {
entry:
  %wk = zext i32 %k to i64
  %step = add nuw nsw i64 %wk, 1
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %s = phi i64 [ 0, %entry ], [ %t, %loop ]
  %t = xor i64 %s, %i
  %next = add nuw i64 %i, %step
  %done = icmp uge i64 %next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %t
}

; A negative run-time step: the distance is negated and divided by its
; magnitude, computed before the loop.
; CHECK-LABEL: define i64 @negative_step(
; CHECK: entry:
; CHECK: [[MAGNITUDE:%.*]] = add nuw nsw i64 %wk, 1
; CHECK: loop:
; CHECK-NOT: vumo.fuel
; CHECK: exit:
; CHECK: [[NOW:%.*]] = call i64 asm "", "=r,0"(i64 %i)
; CHECK-NEXT: [[D:%.*]] = sub i64 [[NOW]], %n
; CHECK-NEXT: [[UP:%.*]] = sub i64 0, [[D]]
; CHECK-NEXT: udiv i64 [[UP]], [[MAGNITUDE]]
define i64 @negative_step(i64 %n, i32 %k) {
entry:
  %wk = zext i32 %k to i64
  %step = sub nsw i64 -1, %wk
  br label %loop
loop:
  %i = phi i64 [ %n, %entry ], [ %next, %loop ]
  %s = phi i64 [ 0, %entry ], [ %t, %loop ]
  %t = xor i64 %s, %i
  %next = add nsw i64 %i, %step
  %done = icmp sle i64 %next, 0
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %t
}

; CHECK-LABEL: define i64 @unknown_sign(
; CHECK: loop:
; CHECK-NEXT: %vumo.signature = phi i64
; CHECK-NEXT: %vumo.fuel = phi i64
; CHECK: exit:
; CHECK-NOT: asm
; CHECK: ret i64
define i64 @unknown_sign(i64 %n, i64 %step) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %s = phi i64 [ 0, %entry ], [ %t, %loop ]
  %t = xor i64 %s, %i
  %next = add i64 %i, %step
  %done = icmp eq i64 %next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %t
}
