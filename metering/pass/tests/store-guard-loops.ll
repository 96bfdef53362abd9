; A check whose address does not change in a loop and whose write runs in
; every iteration is made once, before the loop; so is, over the loop's
; whole range, one whose address moves with a counted loop
; (store-guard-loop-ranges.ll); a write that only some iterations make is
; checked where it is.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define void @loop(
; CHECK: entry:
; CHECK: call void @__vumo_stop_counter_store(ptr %total)
; CHECK: [[FIRST:%.*]] = inttoptr i64 {{%.*}} to ptr, !vumo.guard
; CHECK: call void @__vumo_stop_counter_store(ptr [[FIRST]])
; CHECK: loop:
; CHECK-NOT: !vumo.guard
; CHECK: store i64 %i, ptr %at
; CHECK-NEXT: store i64 %i, ptr %total
; CHECK: call void @__vumo_stop_counter_store(ptr %sometimes)
; CHECK: store i64 %i, ptr %sometimes
; CHECK: done:
define void @loop(ptr %p, ptr %total, ptr %sometimes, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %next ]
  %at = getelementptr inbounds i64, ptr %p, i64 %i
  store i64 %i, ptr %at
  store i64 %i, ptr %total
  %odd = trunc i64 %i to i1
  br i1 %odd, label %write, label %next
write:
  store i64 %i, ptr %sometimes
  br label %next
next:
  %j = add i64 %i, 1
  %c = icmp ult i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}
