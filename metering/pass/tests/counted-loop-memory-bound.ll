; A 64-bit counter with a step of at most 7 trailing zero bits comes round
; only after more than 2^56 iterations. A loop that reads or writes memory in
; every iteration at an address moving by a constant stride faults before
; 2^56 iterations (no x86-64 process has 2^56 bytes of user addresses), so
; such a counter gives t exactly there even without no-wrap facts. Without
; the strided access, or with a counter that comes round sooner, the loop
; carries its counts in registers.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; Step 8 (3 trailing zeros), a load at p + i in every iteration.
; CHECK-LABEL: define i64 @strided_read(
; CHECK: loop:
; CHECK-NOT: vumo.fuel
; The counter serves only the address, so the exit reads t through the walk
; (counted-loop-exit-through-walk.ll): its address, less its start.
; CHECK: exit:
; CHECK: [[BASE:%.*]] = ptrtoint ptr %p to i64
; CHECK-NEXT: [[AT:%.*]] = add i64 [[BASE]], %i
; CHECK-NEXT: [[NOW:%.*]] = call i64 asm "", "=r,0"(i64 [[AT]])
; CHECK-NEXT: [[MOVED:%.*]] = sub i64 [[NOW]], [[BASE]]
; CHECK-NEXT: lshr i64 [[MOVED]], 3
define i64 @strided_read(ptr %p, i64 %key) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %slot = getelementptr i8, ptr %p, i64 %i
  %v = load i64, ptr %slot
  %next = add i64 %i, 8
  %done = icmp eq i64 %v, %key
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %i
}

; The same counter reading one fixed address: nothing bounds the loop.
; CHECK-LABEL: define i64 @fixed_read(
; CHECK: loop:
; CHECK-NEXT: %vumo.signature = phi i64
; CHECK-NEXT: %vumo.fuel = phi i64
; CHECK: exit:
; CHECK-NOT: asm
; CHECK: ret i64
define i64 @fixed_read(ptr %p, i64 %key) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %v = load volatile i64, ptr %p
  %w = xor i64 %v, %i
  %next = add i64 %i, 8
  %done = icmp eq i64 %w, %key
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %i
}

; A strided write, but a step of 256 (8 trailing zeros): the counter comes
; round after 2^56 iterations, which the address bound does not exclude.
; CHECK-LABEL: define i64 @short_period(
; CHECK: loop:
; CHECK-NEXT: %vumo.signature = phi i64
; CHECK-NEXT: %vumo.fuel = phi i64
; CHECK: exit:
; CHECK-NOT: asm
; CHECK: ret i64
define i64 @short_period(ptr %p, i64 %key) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %slot = getelementptr i8, ptr %p, i64 %i
  store i64 %i, ptr %slot
  %next = add i64 %i, 256
  %h = mul i64 %i, %key
  %done = icmp eq i64 %h, 12345
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %i
}
