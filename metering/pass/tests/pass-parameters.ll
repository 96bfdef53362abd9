; The pass's parameters in a pipeline, `vumo-metering<...>`, choose what its
; command-line options choose, and win over them: the seed (the constants of
; @f's blocks are those pinned in block-constants.ll), the TLS model and the
; placement. An unknown or malformed parameter fails the pipeline, naming it.
; RUN: opt -load-pass-plugin=%vumo_pass '-passes=vumo-metering<per-block;seed=1>' -vumo-metering-seed=0 -S %s | FileCheck %s --check-prefix=SEED1
; RUN: opt -load-pass-plugin=%vumo_pass '-passes=vumo-metering<seed=0x1;per-block>' -S %s | FileCheck %s --check-prefix=SEED1
; RUN: opt -load-pass-plugin=%vumo_pass '-passes=vumo-metering<tls-descriptors>' -S %s | FileCheck %s --check-prefix=DESC
; RUN: opt -load-pass-plugin=%vumo_pass '-passes=vumo-metering<no-tls-descriptors>' -vumo-metering-tls-descriptors -S %s | FileCheck %s --check-prefix=EXEC
; RUN: opt -load-pass-plugin=%vumo_pass '-passes=vumo-metering<no-per-block;seed=1>' -vumo-metering-per-block -S %s | FileCheck %s --check-prefix=PENDING
; RUN: not opt -load-pass-plugin=%vumo_pass '-passes=vumo-metering<per-blok>' -disable-output %s 2>&1 | FileCheck %s --check-prefix=UNKNOWN
; RUN: not opt -load-pass-plugin=%vumo_pass '-passes=vumo-metering<seed=12q>' -disable-output %s 2>&1 | FileCheck %s --check-prefix=BADSEED

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; DESC: @__thread_local_fuel_used = external hidden thread_local global i64
; EXEC: @__thread_local_fuel_used = external hidden thread_local(initialexec) global i64

declare void @h()

; The reference placement charges each block where it starts; the
; production placement charges the entry block (cost 4) once, before its call.
; SEED1-LABEL: define void @f(
; SEED1: xor i64 {{%.*}}, -5646845738232387506
; SEED1: call void @h()
; SEED1: a:
; SEED1-NEXT: threadlocal.address
; SEED1: xor i64 {{%.*}}, 3375927428940136654
; SEED1: b:
; SEED1-NEXT: threadlocal.address
; SEED1: xor i64 {{%.*}}, 8139501053701284937
; PENDING-LABEL: define void @f(
; PENDING: xor i64 {{%.*}}, -5646845738232387506
; PENDING-NEXT: store
; PENDING-NEXT: call void @h()
; PENDING: a:
; PENDING-NOT: threadlocal.address
; PENDING: call void @h()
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

; UNKNOWN: vumo-metering: unknown pass parameter 'per-blok' (known: per-block, no-per-block, tls-descriptors, no-tls-descriptors, seed=N)
; BADSEED: vumo-metering: the seed in 'seed=12q' is not a 64-bit number (decimal, or hexadecimal with 0x)
