; Costs of the kinds the fixed rules leave open, and of address computations.
; RUN: %metering-per-block -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @llvm.memcpy.p0.p0.i64(ptr, ptr, i64, i1)
declare i64 @llvm.ctpop.i64(i64)
declare void @use(ptr)

; A reinterpreting cast is free, a numeric conversion costs 1.
; CHECK-LABEL: define double @casts(
; CHECK: add i64 {{%.*}}, 1
; CHECK-NEXT: store
define double @casts(ptr %p, i64 %x) {
  %i = ptrtoint ptr %p to i64
  %d = sitofp i64 %x to double
  ret double %d
}

; llvm.memcpy stands for the C library call of three arguments: 4 + 3.
; CHECK-LABEL: define void @copy(
; CHECK: add i64 {{%.*}}, 7
define void @copy(ptr %d, ptr %s, i64 %n) {
  call void @llvm.memcpy.p0.p0.i64(ptr %d, ptr %s, i64 %n, i1 false)
  ret void
}

; A built-in expanded in place costs 1.
; CHECK-LABEL: define i64 @bits(
; CHECK: add i64 {{%.*}}, 1
; CHECK-NEXT: store
define i64 @bits(i64 %x) {
  %c = call i64 @llvm.ctpop.i64(i64 %x)
  ret i64 %c
}

; A variable index costs 1; a constant offset whose result is passed to a call
; (not only loaded from) costs 1 too; the call itself 4 + 1.
; CHECK-LABEL: define i8 @addresses(
; CHECK: add i64 {{%.*}}, 7
define i8 @addresses(ptr %p, i64 %i) {
  %a = getelementptr i8, ptr %p, i64 %i
  %v = load i8, ptr %a
  %b = getelementptr i8, ptr %p, i64 16
  call void @use(ptr %b)
  ret i8 %v
}

; A fixed stack slot is part of the frame; a variable-size one costs 2.
; CHECK-LABEL: define void @stack(
; CHECK: add i64 {{%.*}}, 7
define void @stack(i64 %n) {
  %fixed = alloca [16 x i8]
  %dynamic = alloca i8, i64 %n
  call void @use(ptr %dynamic)
  ret void
}
