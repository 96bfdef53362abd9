; A loop's value read after the loop, by the program and by the count of a
; second loop the guard checks once before that loop: working the count out,
; the expander places a copy of the value (a phi) at the first loop's exit,
; and the program's read now goes through it. The copy stays, with the
; program's read. (Once, any phi the expander made meant giving up, and its
; own clean-up then replaced the copy by poison: the second loop's start and
; the charge made at its exit were undefined, and in a heap sort the heap's
; size was whatever a register held.)
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define void @second_loop_starts_after_the_first(
; CHECK-NOT: poison
; CHECK: [[LAST:%.*]] = phi i64 [ 1, %0 ], [ 0, %1 ]
; CHECK: [[COPY:%.*]] = phi i64 [ [[LAST]], %1 ]
; CHECK-NEXT: add i64 [[COPY]], 1
; CHECK-NOT: poison
; CHECK: ret void
define void @second_loop_starts_after_the_first(ptr %p) {
  br label %1

1:
  %2 = phi i64 [ 1, %0 ], [ 0, %1 ]
  br i1 false, label %3, label %1

3:
  %4 = add i64 %2, 1
  br label %5

5:
  %6 = phi i64 [ %8, %5 ], [ %4, %3 ]
  %7 = getelementptr i64, ptr %p, i64 0
  store i64 0, ptr %7, align 8
  %8 = add i64 %6, 1
  %9 = icmp ugt i64 %6, 0
  br i1 %9, label %5, label %10

10:
  ret void
}
