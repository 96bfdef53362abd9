; A block that calls a function of two arguments and compares its result
; costs 4 + 2 + 1 = 7.
; RUN: %metering-per-block -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare i32 @pick(i32, i32)

; CHECK-LABEL: define i1 @f(
; CHECK: add i64 {{%.*}}, 7
; CHECK: call i32 @pick(
define i1 @f(i32 %a, i32 %b) {
  %r = call i32 @pick(i32 %a, i32 %b)
  %c = icmp eq i32 %r, 0
  ret i1 %c
}
