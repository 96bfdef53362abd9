; An innermost call-free loop with a known trip count touches no pending count
; while it runs: its once-per-iteration blocks are charged at its exit, the
; trip count times their cost, and their constant when the count is odd.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; The loop body costs 4 (two adds, a xor, a compare) and runs %n times.
; CHECK-LABEL: define i64 @sum(
; CHECK: loop:
; CHECK-NEXT: %i = phi
; CHECK-NEXT: %s = phi
; CHECK-NEXT: %t = add
; CHECK-NEXT: %next = add
; CHECK-NEXT: %u = xor
; CHECK-NEXT: %done = icmp
; CHECK-NEXT: br i1 %done
; CHECK: exit:
; CHECK: [[FUEL:%.*]] = mul i64 %n, 4
; CHECK: [[ODD:%.*]] = trunc i64 %n to i1
; CHECK: [[SIG:%.*]] = select i1 [[ODD]], i64 {{-?[0-9]+}}, i64 0
; CHECK: add i64 {{%.*}}, [[FUEL]]
; CHECK: xor i64 {{%.*}}, [[SIG]]
; CHECK: call void @__commit_tls()
define i64 @sum(i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %s = phi i64 [ 0, %entry ], [ %t, %loop ]
  %t = add i64 %s, %i
  %next = add i64 %i, 1
  %u = xor i64 %t, %next
  %done = icmp eq i64 %next, %n
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %t
}
