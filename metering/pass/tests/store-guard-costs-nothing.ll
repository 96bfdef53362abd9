; The store guard's instructions cost no fuel and leave the program's own
; costs as they were.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; A constant-offset address used only by a store stays free although the
; guard compares it: the function charges nothing.
; CHECK-LABEL: define void @field(
; CHECK: call void @__vumo_stop_counter_store(ptr %q)
; CHECK: store i64 %a, ptr %q
; CHECK-NOT: add i64
; CHECK: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret void
define void @field(ptr %p, i64 %a) {
  %q = getelementptr inbounds i8, ptr %p, i64 8
  store i64 %a, ptr %q
  ret void
}

; The length computed for a fill stays charged although the guard reads it:
; sub 1 + memset 7 = 8, written out once, before the commit.
; CHECK-LABEL: define void @fill(
; CHECK: call void @__vumo_stop_counter_store(ptr %p)
; CHECK: call void @llvm.memset.p0.i64(ptr %p, i8 0, i64 %n, i1 false)
; CHECK-NEXT: [[OLD:%.*]] = load i64, ptr
; CHECK-NEXT: [[NEW:%.*]] = add i64 [[OLD]], 8
; CHECK-NEXT: store i64 [[NEW]], ptr
; CHECK: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret void
define void @fill(ptr %p, i64 %a, i64 %b) {
  %n = sub i64 %a, %b
  call void @llvm.memset.p0.i64(ptr %p, i8 0, i64 %n, i1 false)
  ret void
}

declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)
