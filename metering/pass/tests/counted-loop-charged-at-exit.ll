; An innermost loop without calls touches no pending count while it runs: the
; blocks that run once per iteration are charged at each exit, from the
; induction variable: t full iterations (t = phi - start, step 1) times their
; cost, plus what ran of the last iteration, and their constant when t is odd.
; The counter is read through an empty assembly statement, opaque to scalar
; evolution and so to loop strength reduction.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; One block of cost 4 (two adds, a xor, a compare), left through the latch.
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
; CHECK: [[NOW:%.*]] = call i64 asm "", "=r,0"(i64 %i)
; CHECK: [[FULL:%.*]] = mul i64 [[NOW]], 4
; CHECK: [[ODD:%.*]] = trunc i64 [[NOW]] to i1
; CHECK: [[FUEL:%.*]] = add i64 [[FULL]], 4
; CHECK: add i64 {{%.*}}, [[FUEL]]
; CHECK: call preserve_allcc void @__commit_tls()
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

; Two exits: through the header (cost 3: the address with a variable index,
; the compare and the add) after t full iterations, or through the latch
; (cost 3) after the header has run too. The header's exit charges t * 6 + 3,
; the latch's t * 6 + 6.
; CHECK-LABEL: define i64 @find(
; CHECK: vumo.loop.exit:
; CHECK: [[NOW2:%.*]] = call i64 asm "", "=r,0"(i64 %i)
; CHECK: [[T2:%.*]] = sub i64 [[NOW2]], %from
; CHECK: [[F2:%.*]] = mul i64 [[T2]], 6
; CHECK: add i64 [[F2]], 6
; CHECK: found:
; CHECK: [[NOW1:%.*]] = call i64 asm "", "=r,0"(i64 %i)
; CHECK: [[T1:%.*]] = sub i64 [[NOW1]], %from
; CHECK: [[F1:%.*]] = mul i64 [[T1]], 6
; CHECK: add i64 [[F1]], 3
define i64 @find(ptr %p, i64 %from, i64 %to, i64 %key) {
entry:
  br label %loop
loop:
  %i = phi i64 [ %from, %entry ], [ %next, %latch ]
  %slot = getelementptr i64, ptr %p, i64 %i
  %v = load i64, ptr %slot
  %hit = icmp eq i64 %v, %key
  %w = add i64 %v, 1
  br i1 %hit, label %found, label %latch
latch:
  %next = add i64 %i, 1
  %x = mul i64 %w, 3
  %done = icmp eq i64 %next, %to
  br i1 %done, label %missing, label %loop
found:
  ret i64 %i
missing:
  %r = phi i64 [ %x, %latch ], [ 0, %other ]
  ret i64 %r
other:
  br label %missing
}
