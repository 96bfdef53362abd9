; A function with several returns commits immediately before each of them,
; after the return value is computed.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define i32 @choose(
; CHECK: first:
; CHECK-NEXT: %a = add i32 %x, 1
; CHECK: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret i32 %a
; CHECK: second:
; CHECK-NEXT: %b = mul i32 %x, 3
; CHECK: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret i32 %b
; CHECK: third:
; CHECK: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret i32 0
define i32 @choose(i32 %x, i32 %k) {
  switch i32 %k, label %third [ i32 0, label %first
                                i32 1, label %second ]
first:
  %a = add i32 %x, 1
  ret i32 %a
second:
  %b = mul i32 %x, 3
  ret i32 %b
third:
  ret i32 0
}
