; Writes of one block at constant offsets from one address share one check
; before the first of them, while nothing between them can leave the block
; and their bytes span at most 64 bytes (the region's empty lead).
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @may_throw()

; Three fields, the first written last: one check of [p, p+24), the compared
; start moved by the lowest offset (p+8 - 8 = p).
; CHECK-LABEL: define void @record(
; CHECK: [[A:%.*]] = ptrtoint ptr %second to i64
; CHECK-NEXT: [[D:%.*]] = sub i64 [[A]], sub (i64 ptrtoint (ptr @__vumo_counters to i64), i64 -8)
; CHECK-NEXT: icmp ult i64 [[D]], 256
; CHECK: [[START:%.*]] = getelementptr i8, ptr %second, i64 -8
; CHECK-NEXT: call void @__vumo_stop_counter_store(ptr [[START]])
; CHECK-NOT: __vumo_stop_counter_store
; CHECK: ret void
define void @record(ptr %p, i64 %v) {
  %second = getelementptr inbounds i8, ptr %p, i64 8
  store i64 %v, ptr %second
  %third = getelementptr inbounds i8, ptr %p, i64 16
  store i64 %v, ptr %third
  store i64 %v, ptr %p
  ret void
}

; A call that may not come back parts them; so do more than 64 bytes.
; CHECK-LABEL: define void @parted(
; CHECK: call void @__vumo_stop_counter_store(ptr %p)
; CHECK: call void @may_throw()
; CHECK: call void @__vumo_stop_counter_store(ptr %next)
; CHECK: call void @__vumo_stop_counter_store(ptr %far)
; CHECK-NOT: __vumo_stop_counter_store
; CHECK: ret void
define void @parted(ptr %p, i64 %v) {
  store i64 %v, ptr %p
  call void @may_throw()
  %next = getelementptr inbounds i8, ptr %p, i64 8
  store i64 %v, ptr %next
  %far = getelementptr inbounds i8, ptr %p, i64 72
  store i64 %v, ptr %far
  ret void
}
