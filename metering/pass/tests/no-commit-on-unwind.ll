; Cleanup blocks are charged like any block, but a path that resumes the
; unwinding or ends in a call that never returns commits nothing: the cleanup's
; charges are written out before the resume and stay pending in the thread.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @may_raise()
declare void @release_resources()
declare void @fail() noreturn
declare i32 @__gxx_personality_v0(...)

; CHECK-LABEL: define void @f(
; CHECK: normal:
; CHECK: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret void
; CHECK: cleanup:
; CHECK-NEXT: %lp = landingpad
; CHECK-NOT: __commit_tls
; CHECK: resume
define void @f() personality ptr @__gxx_personality_v0 {
  invoke void @may_raise() to label %normal unwind label %cleanup
normal:
  ret void
cleanup:
  %lp = landingpad { ptr, i32 } cleanup
  call void @release_resources()
  resume { ptr, i32 } %lp
}

; CHECK-LABEL: define void @g(
; CHECK-NOT: __commit_tls
; CHECK: call void @fail()
; CHECK-NEXT: unreachable
define void @g(i32 %x) {
  %c = icmp eq i32 %x, 0
  call void @fail()
  unreachable
}
