; A call that continues at a cleanup block of the same function on a raised
; failure is its block's terminator and costs nothing: the block below costs
; only its compare. The same call without a cleanup block costs 4 + 1.
; RUN: %metering-per-block -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @may_raise(i64)
declare i32 @__gxx_personality_v0(...)

; CHECK-LABEL: define void @with_cleanup(
; CHECK: add i64 {{%.*}}, 1
; CHECK-NOT: add i64
; CHECK: invoke void @may_raise(
define void @with_cleanup(i64 %x) personality ptr @__gxx_personality_v0 {
  %c = icmp eq i64 %x, 0
  invoke void @may_raise(i64 %x) to label %done unwind label %cleanup
done:
  ret void
cleanup:
  %lp = landingpad { ptr, i32 } cleanup
  resume { ptr, i32 } %lp
}

; CHECK-LABEL: define void @without_cleanup(
; CHECK: add i64 {{%.*}}, 6
define void @without_cleanup(i64 %x) {
  %c = icmp eq i64 %x, 0
  call void @may_raise(i64 %x)
  ret void
}
