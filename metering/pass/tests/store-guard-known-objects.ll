; A write at a variable offset from an object of known size (a stack slot, a
; variable the module defines exactly, its own thread-local) is compared with
; the object's bounds alone: while its bytes lie inside the object they miss
; every window. Only when they leave it (a stray index) do the window tests
; run, cold, and stop the process when the bytes reach a window.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

@table = global [4 x i64] zeroinitializer
@shared = linkonce_odr global [4 x i64] zeroinitializer
@mine = thread_local global [8 x i32] zeroinitializer

declare void @use(ptr)

; 8 bytes into 64: inside while the offset is at most 56. Outside, the
; region's and the pending counts' tests, then the store.
; CHECK-LABEL: define void @stack_slot(
; CHECK: [[A:%.*]] = ptrtoint ptr %at to i64, !vumo.guard
; CHECK-NEXT: [[BASE:%.*]] = ptrtoint ptr %slot to i64, !vumo.guard
; CHECK-NEXT: [[OFFSET:%.*]] = sub i64 [[A]], [[BASE]], !vumo.guard
; CHECK-NEXT: [[OUT:%.*]] = icmp ugt i64 [[OFFSET]], 56, !vumo.guard
; CHECK-NEXT: br i1 [[OUT]], label %[[LEAVES:.*]], label %[[WRITE:.*]], !prof [[COLD:![0-9]+]], !vumo.guard
; CHECK: [[LEAVES]]:
; CHECK-NEXT: sub i64 [[A]], ptrtoint (ptr @__vumo_counters to i64), !vumo.guard
; CHECK-NEXT: icmp ult i64 {{%.*}}, 256, !vumo.guard
; CHECK-NEXT: br i1 {{%.*}}, label %[[STOP:.*]], label %[[THREAD:.*]], !prof [[COLD]], !vumo.guard
; CHECK: [[STOP]]:
; CHECK-NEXT: call void @__vumo_stop_counter_store(ptr %at)
; CHECK-NEXT: unreachable
; CHECK: [[THREAD]]:
; CHECK-NEXT: add i64 [[A]], 7, !vumo.guard
; CHECK-NEXT: [[T:%.*]] = call i64 asm "subq %fs:0, $0"
; CHECK-NEXT: icmp ult i64 [[T]], 15, !vumo.guard
; CHECK-NEXT: br i1 {{%.*}}, label %[[STOP]], label %[[PENDING:.*]], !prof [[COLD]], !vumo.guard
; CHECK: [[PENDING]]:
; CHECK-NEXT: call i64 asm "subq __thread_local_fuel_used@GOTTPOFF(%rip), $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[T]])
; CHECK-NEXT: icmp ult i64 {{%.*}}, 31, !vumo.guard
; CHECK-NEXT: br i1 {{%.*}}, label %[[STOP]], label %{{.*}}, !prof [[COLD]], !vumo.guard
; CHECK: [[WRITE]]:
; CHECK: store i64 %v, ptr %at
define void @stack_slot(i64 %i, i64 %v) {
  %slot = alloca [8 x i64]
  %at = getelementptr inbounds i64, ptr %slot, i64 %i
  store i64 %v, ptr %at
  call void @use(ptr %slot)
  ret void
}

; A variable the module defines, its own thread-local, and two fields of one
; record at a variable index written in a row (one check of their 16 bytes:
; inside while the first field's offset is at most 64 - 16).
; CHECK-LABEL: define void @defined_here(
; CHECK: sub i64 {{%.*}}, ptrtoint (ptr @table to i64), !vumo.guard
; CHECK-NEXT: icmp ugt i64 {{%.*}}, 24, !vumo.guard
; CHECK: store i64 %v, ptr %g
; CHECK: [[OWN:%.*]] = ptrtoint ptr %own to i64, !vumo.guard
; CHECK-NEXT: sub i64 {{%.*}}, [[OWN]], !vumo.guard
; CHECK-NEXT: icmp ugt i64 {{%.*}}, 30, !vumo.guard
; CHECK: store i16 1, ptr %t
; CHECK: [[F:%.*]] = ptrtoint ptr %first to i64, !vumo.guard
; CHECK-NEXT: [[R:%.*]] = ptrtoint ptr %record to i64, !vumo.guard
; CHECK-NEXT: [[D:%.*]] = sub i64 [[F]], [[R]], !vumo.guard
; CHECK-NEXT: icmp ugt i64 [[D]], 48, !vumo.guard
; CHECK: store i64 %v, ptr %first
; CHECK-NEXT: store i64 %v, ptr %second
; CHECK-NOT: icmp ugt
; CHECK: ret void
define void @defined_here(i64 %i, i64 %v) {
  %g = getelementptr inbounds i64, ptr @table, i64 %i
  store i64 %v, ptr %g
  %own = call ptr @llvm.threadlocal.address.p0(ptr @mine)
  %t = getelementptr inbounds i16, ptr %own, i64 %i
  store i16 1, ptr %t
  %record = alloca [4 x { i64, i64 }]
  %first = getelementptr inbounds { i64, i64 }, ptr %record, i64 %i, i32 0
  %second = getelementptr inbounds i8, ptr %first, i64 8
  store i64 %v, ptr %first
  store i64 %v, ptr %second
  call void @use(ptr %record)
  ret void
}

; No bounds to compare with: a variable another object may replace with a
; smaller one, a write wider than its object, and a merge of two slots.
; Each gets the window tests alone.
; CHECK-LABEL: define void @no_known_bounds(
; CHECK-NOT: icmp ugt
; CHECK: call void @__vumo_stop_counter_store(ptr %s)
; CHECK: store i64 %v, ptr %s
; CHECK: call void @__vumo_stop_counter_store(ptr %wide)
; CHECK: store <8 x i64> zeroinitializer, ptr %wide
; CHECK: call void @__vumo_stop_counter_store(ptr %either)
; CHECK: store i64 %v, ptr %either
define void @no_known_bounds(i64 %i, i64 %v, i1 %c) {
  %s = getelementptr inbounds i64, ptr @shared, i64 %i
  store i64 %v, ptr %s
  %small = alloca [4 x i64]
  %wide = getelementptr inbounds i64, ptr %small, i64 %i
  store <8 x i64> zeroinitializer, ptr %wide
  %a = alloca [4 x i64]
  %b = alloca [4 x i64]
  %slot = select i1 %c, ptr %a, ptr %b
  %either = getelementptr inbounds i64, ptr %slot, i64 %i
  store i64 %v, ptr %either
  call void @use(ptr %small)
  call void @use(ptr %a)
  call void @use(ptr %b)
  ret void
}

declare ptr @llvm.threadlocal.address.p0(ptr)
