; In the reference placement the charge sits at the block start, after the
; block's value merges and after the landing pad, fuel first, then signature.
; RUN: %metering-per-block -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @may_raise()
declare i32 @__gxx_personality_v0(...)

; CHECK-LABEL: define i32 @f(
; CHECK: join:
; CHECK-NEXT: %m = phi i32
; CHECK-NEXT: call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_fuel_used)
; CHECK-NEXT: load i64
; CHECK-NEXT: add i64 {{%.*}}, 1
; CHECK-NEXT: store i64
; CHECK-NEXT: call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_runtime_signature)
; CHECK-NEXT: load i64
; CHECK-NEXT: xor i64
; CHECK-NEXT: store i64
; CHECK-NEXT: %r = add i32 %m, 1
; CHECK: cleanup:
; CHECK-NEXT: %lp = landingpad
; CHECK-NEXT: cleanup
; CHECK-NEXT: call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_fuel_used)
; CHECK-NEXT: load i64
; CHECK-NEXT: add i64 {{%.*}}, 4
define i32 @f(i1 %c) personality ptr @__gxx_personality_v0 {
entry:
  br i1 %c, label %left, label %right
left:
  invoke void @may_raise() to label %join unwind label %cleanup
right:
  br label %join
join:
  %m = phi i32 [ 1, %left ], [ 2, %right ]
  %r = add i32 %m, 1
  ret i32 %r
cleanup:
  %lp = landingpad { ptr, i32 } cleanup
  call void @may_raise()
  resume { ptr, i32 } %lp
}
