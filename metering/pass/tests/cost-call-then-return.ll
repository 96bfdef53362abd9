; A block that only calls a function of one argument and returns costs 5,
; and commits after the call.
; RUN: %metering-per-block -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @consume(i64)

; CHECK-LABEL: define void @f(i64 %x)
; CHECK: add i64 {{%.*}}, 5
; CHECK: xor i64
; CHECK: call void @consume(i64 %x)
; CHECK-NEXT: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret void
define void @f(i64 %x) {
  call void @consume(i64 %x)
  ret void
}
