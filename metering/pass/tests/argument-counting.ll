; Arguments are counted as the callee receives them: a record passed in two
; pieces counts two, and the hidden address of a result returned through
; memory counts one.
; RUN: %metering-per-block -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

%pair = type { i64, i64 }
declare void @takes_pieces(i64, i64)
declare void @returns_in_memory(ptr sret(%pair), i64)

; CHECK-LABEL: define void @pieces(
; CHECK: add i64 {{%.*}}, 6
define void @pieces(i64 %a, i64 %b) {
  call void @takes_pieces(i64 %a, i64 %b)
  ret void
}

; CHECK-LABEL: define void @hidden_result(
; CHECK: add i64 {{%.*}}, 6
define void @hidden_result(ptr %out, i64 %x) {
  call void @returns_in_memory(ptr sret(%pair) %out, i64 %x)
  ret void
}
