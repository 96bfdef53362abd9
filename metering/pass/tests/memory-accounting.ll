; Before each call of an allocation entry point: the relaxed atomic updates
; of the memory counters, in order, with the call's own arguments. The peak's
; atomic maximum runs only when a relaxed read of the peak is below the
; holding before the call (signed), on a branch of its own that rejoins at
; the call.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare ptr @vumo_alloc(i64, i64)
declare ptr @vumo_alloc_zeroed(i64, i64)
declare ptr @vumo_realloc(ptr, i64, i64, i64)
declare void @vumo_dealloc(ptr, i64, i64)

; CHECK-LABEL: define ptr @allocate(
; CHECK: [[BEFORE:%.*]] = atomicrmw add ptr @__curr_memory_usage, i64 %size monotonic
; CHECK-NEXT: atomicrmw add ptr @__total_memory_usage, i64 %size monotonic
; CHECK-NEXT: [[PEAK:%.*]] = load atomic i64, ptr @__max_memory_usage monotonic, align 8
; CHECK-NEXT: [[HIGHER:%.*]] = icmp sgt i64 [[BEFORE]], [[PEAK]]
; CHECK-NEXT: br i1 [[HIGHER]], label %[[RAISE:.*]], label %[[CALL:.*]], !prof
; CHECK: [[RAISE]]:
; CHECK-NEXT: atomicrmw max ptr @__max_memory_usage, i64 [[BEFORE]] monotonic
; CHECK-NEXT: br label %[[CALL]]
; CHECK: [[CALL]]:
; CHECK-NEXT: %p = call ptr @vumo_alloc(i64 %size, i64 16)
define ptr @allocate(i64 %size) {
  %p = call ptr @vumo_alloc(i64 %size, i64 16)
  ret ptr %p
}

; CHECK-LABEL: define ptr @allocate_zeroed(
; CHECK: [[BEFORE:%.*]] = atomicrmw add ptr @__curr_memory_usage, i64 %size monotonic
; CHECK-NEXT: atomicrmw add ptr @__total_memory_usage, i64 %size monotonic
; CHECK-NEXT: [[PEAK:%.*]] = load atomic i64, ptr @__max_memory_usage monotonic, align 8
; CHECK-NEXT: [[HIGHER:%.*]] = icmp sgt i64 [[BEFORE]], [[PEAK]]
; CHECK-NEXT: br i1 [[HIGHER]], label %[[RAISE:.*]], label %[[CALL:.*]], !prof
; CHECK: [[RAISE]]:
; CHECK-NEXT: atomicrmw max ptr @__max_memory_usage, i64 [[BEFORE]] monotonic
; CHECK-NEXT: br label %[[CALL]]
; CHECK: [[CALL]]:
; CHECK-NEXT: %p = call ptr @vumo_alloc_zeroed(i64 %size, i64 8)
define ptr @allocate_zeroed(i64 %size) {
  %p = call ptr @vumo_alloc_zeroed(i64 %size, i64 8)
  ret ptr %p
}

; The difference may be negative: a shrink lowers the current counter and
; adds 0 to the total.
; CHECK-LABEL: define ptr @resize(
; CHECK: [[DIFF:%.*]] = sub i64 %new, %old
; CHECK-NEXT: [[BEFORE:%.*]] = atomicrmw add ptr @__curr_memory_usage, i64 [[DIFF]] monotonic
; CHECK-NEXT: [[GROWS:%.*]] = icmp ugt i64 %new, %old
; CHECK-NEXT: [[GROWTH:%.*]] = select i1 [[GROWS]], i64 [[DIFF]], i64 0
; CHECK-NEXT: atomicrmw add ptr @__total_memory_usage, i64 [[GROWTH]] monotonic
; CHECK-NEXT: [[PEAK:%.*]] = load atomic i64, ptr @__max_memory_usage monotonic, align 8
; CHECK-NEXT: [[HIGHER:%.*]] = icmp sgt i64 [[BEFORE]], [[PEAK]]
; CHECK-NEXT: br i1 [[HIGHER]], label %[[RAISE:.*]], label %[[CALL:.*]], !prof
; CHECK: [[RAISE]]:
; CHECK-NEXT: atomicrmw max ptr @__max_memory_usage, i64 [[BEFORE]] monotonic
; CHECK-NEXT: br label %[[CALL]]
; CHECK: [[CALL]]:
; CHECK-NEXT: %q = call ptr @vumo_realloc(ptr %p, i64 %old, i64 8, i64 %new)
define ptr @resize(ptr %p, i64 %old, i64 %new) {
  %q = call ptr @vumo_realloc(ptr %p, i64 %old, i64 8, i64 %new)
  ret ptr %q
}

; A release subtracts only.
; CHECK-LABEL: define void @release(
; CHECK: atomicrmw sub ptr @__curr_memory_usage, i64 %size monotonic
; CHECK-NEXT: call void @vumo_dealloc(ptr %p, i64 %size, i64 8)
; CHECK-NOT: atomicrmw
; CHECK: ret void
define void @release(ptr %p, i64 %size) {
  call void @vumo_dealloc(ptr %p, i64 %size, i64 8)
  ret void
}
