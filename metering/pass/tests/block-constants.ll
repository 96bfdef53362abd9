; Block constants are fixed functions of the build seed, the function's name
; and the block's index: SplitMix64's finaliser applied to the seed XOR the
; name's FNV-1a hash, plus the index, and mixed again. Pinned here for two
; seeds so that a change to the derivation cannot go unnoticed.
; RUN: %metering-per-block -vumo-metering-seed=0 -S %s | FileCheck %s --check-prefix=SEED0
; RUN: opt -load-pass-plugin=%vumo_pass '-passes=vumo-metering<per-block;seed=1>' -S %s | FileCheck %s --check-prefix=SEED1

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @h()

; SEED0-LABEL: define void @f(
; SEED0: xor i64 {{%.*}}, -1962414249163763911
; SEED0: xor i64 {{%.*}}, -3862595326157605752
; SEED0: xor i64 {{%.*}}, 5936239391355535140
; SEED1-LABEL: define void @f(
; SEED1: xor i64 {{%.*}}, -5646845738232387506
; SEED1: xor i64 {{%.*}}, 3375927428940136654
; SEED1: xor i64 {{%.*}}, 8139501053701284937
define void @f(i1 %c) {
  call void @h()
  br i1 %c, label %a, label %b
a:
  call void @h()
  br label %b
b:
  call void @h()
  ret void
}
