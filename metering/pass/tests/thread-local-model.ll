; The per-thread counters use the initial-exec model, reached without a call;
; -vumo-metering-tls-descriptors keeps the general-dynamic model (TLS
; descriptors). Counters the module already declares are given the same model.
; RUN: %metering -vumo-metering-tls-descriptors=false -S %s | FileCheck %s --check-prefix=EXEC
; RUN: %metering -vumo-metering-tls-descriptors -S %s | FileCheck %s --check-prefix=DESC

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; EXEC: @__thread_local_runtime_signature = external hidden thread_local(initialexec) global i64
; EXEC: @__thread_local_fuel_used = external hidden thread_local(initialexec) global i64
; DESC: @__thread_local_runtime_signature = external hidden thread_local global i64
; DESC: @__thread_local_fuel_used = external hidden thread_local global i64
@__thread_local_runtime_signature = external hidden thread_local global i64

declare void @h()

define void @f() {
  call void @h()
  ret void
}
