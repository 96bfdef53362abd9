; A decreasing counter: t = -(i - start) divided by the step's magnitude.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define i64 @down(
; CHECK: loop:
; CHECK-NOT: vumo.fuel
; CHECK: exit:
; CHECK: [[NOW:%.*]] = call i64 asm "", "=r,0"(i64 %i)
; CHECK-NEXT: [[D:%.*]] = sub i64 [[NOW]], %n
; CHECK-NEXT: [[T:%.*]] = sub i64 0, [[D]]
; CHECK-NEXT: mul i64 [[T]], 3
define i64 @down(i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ %n, %entry ], [ %next, %loop ]
  %s = phi i64 [ 0, %entry ], [ %t, %loop ]
  %t = add i64 %s, %i
  %next = add i64 %i, -1
  %done = icmp eq i64 %next, 0
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %t
}

; Down by 2 without wrapping (nsw): the negated distance shifted by one.
; CHECK-LABEL: define i64 @down_by_two(
; CHECK: exit:
; CHECK: [[NOW:%.*]] = call i64 asm "", "=r,0"(i64 %i)
; CHECK-NEXT: [[D:%.*]] = sub i64 [[NOW]], %n
; CHECK-NEXT: [[U:%.*]] = sub i64 0, [[D]]
; CHECK-NEXT: lshr i64 [[U]], 1
define i64 @down_by_two(i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ %n, %entry ], [ %next, %loop ]
  %s = phi i64 [ 0, %entry ], [ %t, %loop ]
  %t = add i64 %s, %i
  %next = add nsw i64 %i, -2
  %done = icmp slt i64 %next, 1
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %t
}
