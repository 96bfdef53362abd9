; A pointer walking an array by an in-bounds step cannot wrap around the
; address space: t = (p - begin) >> 3 for 8-byte elements. A pointer stepped
; without that promise carries the counts in registers.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define i64 @walk(
; CHECK: loop:
; CHECK-NOT: vumo.fuel
; CHECK: exit:
; CHECK: [[NOW:%.*]] = call ptr asm "", "=r,0"(ptr %p)
; CHECK-NEXT: [[A:%.*]] = ptrtoint ptr [[NOW]] to i64
; CHECK-NEXT: [[B:%.*]] = ptrtoint ptr %begin to i64
; CHECK-NEXT: [[D:%.*]] = sub i64 [[A]], [[B]]
; CHECK-NEXT: lshr i64 [[D]], 3
define i64 @walk(ptr %begin, ptr %end) {
entry:
  br label %loop
loop:
  %p = phi ptr [ %begin, %entry ], [ %q, %loop ]
  %s = phi i64 [ 0, %entry ], [ %t, %loop ]
  %v = load i64, ptr %p
  %t = add i64 %s, %v
  %q = getelementptr inbounds i64, ptr %p, i64 1
  %done = icmp eq ptr %q, %end
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %t
}

; CHECK-LABEL: define i64 @stride_may_wrap(
; CHECK: loop:
; CHECK-NEXT: %vumo.signature = phi i64
; CHECK-NEXT: %vumo.fuel = phi i64
; CHECK: exit:
; CHECK-NOT: asm
; CHECK: ret i64
define i64 @stride_may_wrap(ptr %begin, i64 %key) {
entry:
  br label %loop
loop:
  %p = phi ptr [ %begin, %entry ], [ %q, %loop ]
  %v = load i64, ptr %p
  %q = getelementptr i8, ptr %p, i64 4096
  %done = icmp eq i64 %v, %key
  br i1 %done, label %exit, label %loop
exit:
  ret i64 %v
}
