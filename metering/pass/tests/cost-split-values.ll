; An instruction on values the target splits into several registers costs
; its table cost once per register: <16 x i32> is four SSE registers, two
; AVX2 registers; i128 is two; a vector that fits one register costs what
; the table says. Division of a split integer is a call of the C runtime's
; routine: 4 + both operands in their parts.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define <4 x i32> @fits_one_register(
; CHECK: add i64 {{%.*}}, 1{{$}}
define <4 x i32> @fits_one_register(<4 x i32> %a, <4 x i32> %b) {
  %c = add <4 x i32> %a, %b
  ret <4 x i32> %c
}

; The add (4 parts), the compare of its operands (4 parts) and the select (4 parts).
; CHECK-LABEL: define <16 x i32> @four_registers(
; CHECK: add i64 {{%.*}}, 12{{$}}
define <16 x i32> @four_registers(<16 x i32> %a, <16 x i32> %b) {
  %c = add <16 x i32> %a, %b
  %lt = icmp ult <16 x i32> %a, %b
  %m = select <16 x i1> %lt, <16 x i32> %c, <16 x i32> %a
  ret <16 x i32> %m
}

; The same add on a function built for AVX2.
; CHECK-LABEL: define <16 x i32> @two_registers(
; CHECK: add i64 {{%.*}}, 2{{$}}
define <16 x i32> @two_registers(<16 x i32> %a, <16 x i32> %b) #0 {
  %c = add <16 x i32> %a, %b
  ret <16 x i32> %c
}

; A built-in expanded in place, on eight doubles: four registers.
; CHECK-LABEL: define <8 x double> @builtin_on_four_registers(
; CHECK: add i64 {{%.*}}, 4{{$}}
define <8 x double> @builtin_on_four_registers(<8 x double> %a, <8 x double> %b) {
  %m = call <8 x double> @llvm.maxnum.v8f64(<8 x double> %a, <8 x double> %b)
  ret <8 x double> %m
}

; Multiplication (2), compare (2), select (2) of i128; the widening and the
; load are free whatever their width.
; CHECK-LABEL: define i128 @int128_arithmetic(
; CHECK: add i64 {{%.*}}, 6{{$}}
define i128 @int128_arithmetic(i64 %a, ptr %p) {
  %w = zext i64 %a to i128
  %v = load i128, ptr %p
  %m = mul i128 %w, %v
  %big = icmp ugt i128 %m, %v
  %r = select i1 %big, i128 %m, i128 %v
  ret i128 %r
}

; Division and remainder of i128: 4 + 4 each.
; CHECK-LABEL: define i128 @int128_division(
; CHECK: add i64 {{%.*}}, 16{{$}}
define i128 @int128_division(i128 %a, i128 %b) {
  %q = sdiv i128 %a, %b
  %r = urem i128 %q, %b
  ret i128 %r
}

; A 64-bit division is one instruction.
; CHECK-LABEL: define i64 @int64_division(
; CHECK: add i64 {{%.*}}, 1{{$}}
define i64 @int64_division(i64 %a, i64 %b) {
  %q = udiv i64 %a, %b
  ret i64 %q
}

declare <8 x double> @llvm.maxnum.v8f64(<8 x double>, <8 x double>)

attributes #0 = { "target-features"="+avx2" }
