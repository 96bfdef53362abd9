; Running the pass a second time changes nothing: the module is marked as
; instrumented, and its probes (which name the runtime) are not refused as
; if the author had written them. (The runtime's own routines are never
; compiled with the pass: metered code defining them is refused, see
; refuse-runtime-names.ll.)
; RUN: opt -load-pass-plugin=%vumo_pass -passes=vumo-metering,vumo-metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define i64 @user(
; CHECK: @__thread_local_fuel_used
; CHECK-NOT: @__thread_local_fuel_used
; CHECK: call preserve_allcc void @__commit_tls()
; CHECK-NOT: call preserve_allcc void @__commit_tls()
; CHECK: ret i64
define i64 @user(i64 %x) {
  %y = add i64 %x, 1
  ret i64 %y
}
