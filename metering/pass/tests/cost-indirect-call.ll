; Loading an operation from a table of operations (free) and calling it with
; two arguments costs 6 + 2 = 8.
; RUN: %metering-per-block -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define void @f(
; CHECK: add i64 {{%.*}}, 8
; CHECK: call void %op(
define void @f(ptr %table, ptr %context, i64 %n) {
  %slot = getelementptr inbounds i8, ptr %table, i64 8
  %op = load ptr, ptr %slot
  call void %op(ptr %context, i64 %n)
  ret void
}
