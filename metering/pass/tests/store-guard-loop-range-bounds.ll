; A loop's range checked before it bounds, on their own, the loop's count and
; the travel the write's address makes (count * |step|), so that the range's
; length, travel + bytes, cannot wrap: the checker reads the bound of the
; length it proves each iteration's write inside off the registers that
; hold them. Both compares are implied by the range's other confirmations
; (they change what no program does) and are made only for a step known
; before the loop runs as a constant.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; 4-byte writes at a step of 4: count <=u (2^64 - 1 - 4) / 4, travel <=u
; 2^64 - 1 - 4, both part of the confirmation that stops the process.
; CHECK-LABEL: define void @up(
; CHECK: [[COUNT:%.*]] = freeze i64
; CHECK: [[PRODUCT:%.*]] = call { i64, i1 } @llvm.umul.with.overflow.i64(i64 [[COUNT]], i64 4), !vumo.guard
; CHECK: [[TRAVEL:%.*]] = extractvalue { i64, i1 } [[PRODUCT]], 0, !vumo.guard
; CHECK: [[FEW:%.*]] = icmp ule i64 [[COUNT]], 4611686018427387902, !vumo.guard
; CHECK-NEXT: [[SHORT:%.*]] = icmp ule i64 [[TRAVEL]], -5, !vumo.guard
; CHECK-NEXT: [[BOTH:%.*]] = and i1 [[FEW]], [[SHORT]], !vumo.guard
; CHECK-NEXT: [[INRANGE:%.*]] = and i1 {{%.*}}, [[BOTH]], !vumo.guard
; CHECK-NEXT: [[CONFIRMED:%.*]] = and i1 {{%.*}}, [[INRANGE]], !vumo.guard
; CHECK: br i1 [[CONFIRMED]], label %{{.*}}, label %{{.*}}, !prof
; CHECK: loop:
; CHECK-NOT: !vumo.guard
; CHECK: store i32 7, ptr %at
define void @up(ptr %p, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %loop ]
  %at = getelementptr inbounds i32, ptr %p, i64 %i
  store i32 7, ptr %at
  %j = add nuw nsw i64 %i, 1
  %c = icmp ult i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}

; 8-byte writes walking down at a step of -24: the bounds take the step's
; magnitude, (2^64 - 1 - 8) / 24 and 2^64 - 1 - 8.
; CHECK-LABEL: define void @down(
; CHECK: icmp ule i64 {{%.*}}, 768614336404564650, !vumo.guard
; CHECK-NEXT: icmp ule i64 {{%.*}}, -9, !vumo.guard
; CHECK: loop:
; CHECK-NOT: !vumo.guard
; CHECK: store i64 1, ptr %at
define void @down(ptr %p, i64 %n) {
entry:
  %none = icmp eq i64 %n, 0
  br i1 %none, label %done, label %loop
loop:
  %i = phi i64 [ %n, %entry ], [ %j, %loop ]
  %j = add i64 %i, -1
  %at = getelementptr inbounds [3 x i64], ptr %p, i64 %j, i64 0
  store i64 1, ptr %at
  %c = icmp ne i64 %j, 0
  br i1 %c, label %loop, label %done
done:
  ret void
}

; A step known only at run time: no such bounds (the checker does not prove
; the loop's writes from its range).
; CHECK-LABEL: define void @strided(
; CHECK: call { i64, i1 } @llvm.umul.with.overflow.i64
; CHECK-NOT: icmp ule i64 {{%.*}}, -9
; CHECK: loop:
define void @strided(ptr %p, i64 %n, i64 %s) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %loop ]
  %m = mul i64 %i, %s
  %at = getelementptr inbounds i64, ptr %p, i64 %m
  store i64 1, ptr %at
  %j = add nuw nsw i64 %i, 1
  %c = icmp ult i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}
