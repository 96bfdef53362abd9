; The runtime's own routines are never instrumented, and running the pass a
; second time changes nothing.
; RUN: opt -load-pass-plugin=%vumo_pass -passes=vumo-metering,vumo-metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

@__thread_local_fuel_used = hidden thread_local global i64 0

; CHECK-LABEL: define preserve_allcc void @__commit_tls()
; CHECK-NEXT: load i64, ptr @__thread_local_fuel_used
; CHECK-NEXT: call void @__check_fuel(
; CHECK-NEXT: ret void
define preserve_allcc void @__commit_tls() {
  %f = load i64, ptr @__thread_local_fuel_used
  call void @__check_fuel(i64 %f)
  ret void
}

; CHECK-LABEL: define void @__check_fuel(
; CHECK-NEXT: ret void
define void @__check_fuel(i64 %charge) {
  ret void
}

; CHECK-LABEL: define i64 @user(
; CHECK: call preserve_allcc void @__commit_tls()
; CHECK-NOT: call preserve_allcc void @__commit_tls()
; CHECK: ret i64
define i64 @user(i64 %x) {
  %y = add i64 %x, 1
  ret i64 %y
}
