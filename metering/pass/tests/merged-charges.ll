; Blocks that always run together are charged in one write-out: the entry
; block (cost 1) and its only successor (cost 1 + 1 + 4) reach the call with fuel 7 and
; the XOR of their two constants, 3360059874458696625 for seed 0.
; RUN: %metering -vumo-metering-seed=0 -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @h()

; CHECK-LABEL: define void @f(
; CHECK: next:
; CHECK: add i64 {{%.*}}, 7
; CHECK: xor i64 {{%.*}}, 3360059874458696625
; CHECK-NEXT: store
; CHECK-NEXT: call void @h()
define void @f(i64 %x) {
  %a = add i64 %x, 1
  br label %next
next:
  %b = mul i64 %a, 3
  %c = add i64 %b, 7
  call void @h()
  ret void
}
