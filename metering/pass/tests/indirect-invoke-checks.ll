; The code generator checks calls, not invokes: an invoke through a computed
; address becomes a direct invoke of a function of the pass's own whose one
; call is checked. That call stands for the invoke and costs what an invoke
; costs, nothing: the caller's charges are those of a direct invoke, the new
; function charges nothing, and its return commits. Invokes of one type
; share the function; the call keeps the invoke's attributes.
; RUN: %metering-per-block -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare i32 @__gxx_personality_v0(...)

; CHECK-LABEL: define i32 @invokes(
; CHECK: invoke i32 @vumo.checked_invoke(ptr %f, ptr nonnull %p, i64 3)
; CHECK: invoke i32 @vumo.checked_invoke(ptr %g, ptr nonnull %p, i64 4)
; CHECK-NOT: invoke i32 %
define i32 @invokes(ptr %f, ptr %g, ptr %p) personality ptr @__gxx_personality_v0 {
entry:
  %a = invoke i32 %f(ptr nonnull %p, i64 3) to label %next unwind label %cleanup
next:
  %b = invoke i32 %g(ptr nonnull %p, i64 4) to label %done unwind label %cleanup
done:
  %sum = add i32 %a, %b
  ret i32 %sum
cleanup:
  %pad = landingpad { ptr, i32 } cleanup
  resume { ptr, i32 } %pad
}

; CHECK-LABEL: define internal i32 @vumo.checked_invoke(ptr %0, ptr nonnull %1, i64 %2)
; CHECK-NOT: __thread_local_fuel_used
; CHECK: call i32 %0(ptr nonnull %1, i64 %2) [ "kcfi"(i32 {{-?[0-9]+}}) ]
; CHECK-NOT: __thread_local_fuel_used
; CHECK: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret i32
