; A block that only releases one heap block costs 1, whatever the size.
; RUN: %metering-per-block -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @vumo_dealloc(ptr, i64, i64)

; CHECK-LABEL: define void @f(
; CHECK: add i64 {{%.*}}, 1
; CHECK-NOT: add i64
; CHECK: call void @vumo_dealloc(
define void @f(ptr %p, i64 %size) {
  call void @vumo_dealloc(ptr %p, i64 %size, i64 8)
  ret void
}
