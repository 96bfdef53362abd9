; The store guard's view of writes that are not stores: fills and copies by
; their destination and length, masked stores by every lane they may write,
; scatters lane by lane, and the library functions that write through a
; pointer they are given.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; A length known only at run time: the destination inside the region, or
; below it with the length reaching it.
; CHECK-LABEL: define void @fill_of_any_length(
; CHECK: [[A:%.*]] = ptrtoint ptr %p to i64
; CHECK-NEXT: [[IN:%.*]] = sub i64 [[A]], ptrtoint (ptr @__vumo_counters to i64)
; CHECK-NEXT: [[INSIDE:%.*]] = icmp ult i64 [[IN]], 256
; CHECK-NEXT: [[TO:%.*]] = sub i64 ptrtoint (ptr @__vumo_counters to i64), [[A]]
; CHECK-NEXT: [[REACHES:%.*]] = icmp ult i64 [[TO]], %n
; CHECK-NEXT: [[EITHER:%.*]] = or i1 [[INSIDE]], [[REACHES]]
; CHECK-NEXT: br i1 [[EITHER]]
; CHECK: call void @__vumo_stop_counter_store(ptr %p)
; CHECK: call void @llvm.memset.p0.i64(ptr %p, i8 0, i64 %n, i1 false)
define void @fill_of_any_length(ptr %p, i64 %n) {
  call void @llvm.memset.p0.i64(ptr %p, i8 0, i64 %n, i1 false)
  ret void
}

; Copies are checked at their destination only; a constant length is a
; store of that many bytes.
; CHECK-LABEL: define void @copies(
; CHECK-NOT: __vumo_stop_counter_store(ptr %from)
; CHECK: call void @__vumo_stop_counter_store(ptr %to)
; CHECK: call void @llvm.memcpy.p0.p0.i64(ptr %to, ptr %from, i64 16, i1 false)
; CHECK: sub i64 {{%.*}}, sub (i64 ptrtoint (ptr @__vumo_counters to i64), i64 99)
; CHECK: call void @__vumo_stop_counter_store(ptr %to)
; CHECK: call void @llvm.memmove.p0.p0.i64(ptr %to, ptr %from, i64 100, i1 false)
; CHECK-NOT: __vumo_stop_counter_store
; CHECK: call void @llvm.memcpy.p0.p0.i64(ptr %slot, ptr %from, i64 32, i1 false)
; CHECK: ret void
define void @copies(ptr %to, ptr %from) {
  %slot = alloca [4 x i64]
  call void @llvm.memcpy.p0.p0.i64(ptr %to, ptr %from, i64 16, i1 false)
  call void @llvm.memmove.p0.p0.i64(ptr %to, ptr %from, i64 100, i1 false)
  call void @llvm.memcpy.p0.p0.i64(ptr %slot, ptr %from, i64 32, i1 false)
  ret void
}

; CHECK-LABEL: define void @masked(
; CHECK: call void @__vumo_stop_counter_store(ptr %p)
; CHECK: call void @llvm.masked.store.v4i32.p0(
; CHECK: [[LANE0:%.*]] = extractelement <2 x ptr> %lanes, i64 0
; CHECK: [[LANE1:%.*]] = extractelement <2 x ptr> %lanes, i64 1
; CHECK: call void @__vumo_stop_counter_store(ptr [[LANE0]])
; CHECK: call void @__vumo_stop_counter_store(ptr [[LANE1]])
; CHECK: call void @llvm.masked.scatter.v2i64.v2p0(
define void @masked(ptr %p, <4 x i32> %v, <4 x i1> %m, <2 x ptr> %lanes, <2 x i64> %w) {
  call void @llvm.masked.store.v4i32.p0(<4 x i32> %v, ptr %p, i32 4, <4 x i1> %m)
  call void @llvm.masked.scatter.v2i64.v2p0(<2 x i64> %w, <2 x ptr> %lanes, i32 8, <2 x i1> <i1 true, i1 true>)
  ret void
}

; Library functions writing through a pointer: libm's results, the guard
; word of a function-local static, and the block given to the host's
; allocator, which may write its 16-byte header before it and 32 bytes at
; its start.
; CHECK-LABEL: define double @library(
; CHECK: call void @__vumo_stop_counter_store(ptr %exponent)
; CHECK: call double @frexp(double %x, ptr %exponent)
; CHECK: call void @__vumo_stop_counter_store(ptr %once)
; CHECK: call i32 @__cxa_guard_acquire(ptr %once)
; CHECK: [[A:%.*]] = ptrtoint ptr %block to i64
; CHECK-NEXT: [[START:%.*]] = sub i64 [[A]], 16
; CHECK: icmp ult i64 {{%.*}}, 48
; CHECK: call void @__vumo_stop_counter_store(ptr %block)
; CHECK: call void @vumo_dealloc(ptr %block, i64 16, i64 8)
; CHECK-NOT: __vumo_stop_counter_store
; CHECK: call i64 @strlen(ptr %exponent)
define double @library(double %x, ptr %exponent, ptr %once, ptr %block) {
  %m = call double @frexp(double %x, ptr %exponent)
  %first = call i32 @__cxa_guard_acquire(ptr %once)
  call void @vumo_dealloc(ptr %block, i64 16, i64 8)
  %n = call i64 @strlen(ptr %exponent)
  ret double %m
}

declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)
declare void @llvm.memcpy.p0.p0.i64(ptr, ptr, i64, i1)
declare void @llvm.memmove.p0.p0.i64(ptr, ptr, i64, i1)
declare void @llvm.masked.store.v4i32.p0(<4 x i32>, ptr, i32, <4 x i1>)
declare void @llvm.masked.scatter.v2i64.v2p0(<2 x i64>, <2 x ptr>, i32, <2 x i1>)
declare double @frexp(double, ptr)
declare i32 @__cxa_guard_acquire(ptr)
declare void @vumo_dealloc(ptr, i64, i64)
declare i64 @strlen(ptr)
