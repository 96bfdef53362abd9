; A 64-bit counter with an odd step meets its start again only after 2^64
; iterations: t comes out modulo 2^64, the modulus of the fuel counters
; themselves, so no no-wrap fact is needed. t = (i - start) times the
; inverse of 3 modulo 2^64 (0xaaaaaaaaaaaaaaab), times the cost 4.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define i64 @step_three(
; CHECK: loop:
; CHECK-NOT: vumo.fuel
; CHECK: exit:
; CHECK: [[NOW:%.*]] = call i64 asm "", "=r,0"(i64 %i)
; CHECK-NEXT: [[D:%.*]] = sub i64 [[NOW]], %from
; CHECK-NEXT: [[T:%.*]] = mul i64 [[D]], -6148914691236517205
; CHECK: mul i64 [[T]], 4
define i64 @step_three(ptr %p, i64 %from, i64 %key) {
entry:
  br label %loop
loop:
  %i = phi i64 [ %from, %entry ], [ %next, %loop ]
  %slot = getelementptr i8, ptr %p, i64 %i
  %v = load i64, ptr %slot
  %next = add i64 %i, 3
  %w = xor i64 %v, %i
  %done = icmp eq i64 %w, %key
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %i
}
