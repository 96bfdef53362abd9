; A call in return position returns into its caller, which then commits: the
; tail marker is dropped and the commit sits between the call and the return.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare i32 @callee(i32)

; CHECK-LABEL: define i32 @f(
; CHECK: %r = call i32 @callee(i32 %x)
; CHECK-NEXT: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret i32 %r
define i32 @f(i32 %x) {
  %r = tail call i32 @callee(i32 %x)
  ret i32 %r
}
