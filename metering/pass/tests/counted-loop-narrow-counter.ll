; A counter narrower than 64 bits wraps after 2^width / |step| iterations:
; without no-wrap facts it cannot give t, and the loop carries its counts in
; registers; a narrow counter that cannot wrap (nuw, exit on the counter) is
; charged at the exit, its t widened to 64 bits.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define i32 @may_wrap(
; CHECK: loop:
; CHECK-NEXT: %vumo.signature = phi i64
; CHECK-NEXT: %vumo.fuel = phi i64
; CHECK: exit:
; CHECK-NOT: asm
; CHECK: ret i32
define i32 @may_wrap(ptr %p, i64 %key) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %wide = zext i32 %i to i64
  %slot = getelementptr i64, ptr %p, i64 %wide
  %v = load i64, ptr %slot
  %next = add i32 %i, 1
  %done = icmp eq i64 %v, %key
  br i1 %done, label %exit, label %loop
exit:
  ret i32 %i
}

; CHECK-LABEL: define i32 @cannot_wrap(
; CHECK: loop:
; CHECK-NOT: vumo.fuel
; CHECK: exit:
; CHECK: [[NOW:%.*]] = call i32 asm "", "=r,0"(i32 %i)
; CHECK-NEXT: [[T:%.*]] = zext i32 [[NOW]] to i64
; CHECK-NEXT: mul i64 [[T]], 3
define i32 @cannot_wrap(i32 %n) {
entry:
  br label %loop
loop:
  %i = phi i32 [ 0, %entry ], [ %next, %loop ]
  %s = phi i32 [ 0, %entry ], [ %t, %loop ]
  %t = mul i32 %s, %i
  %next = add nuw i32 %i, 1
  %done = icmp uge i32 %next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret i32 %t
}
