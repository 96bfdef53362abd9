; The store guard's second compare keeps every checked write off the word at
; the thread pointer (%fs:0, the thread control block's pointer to itself),
; from which the pending counts' compare, next, takes the thread pointer: a
; write of n bytes whose last byte is at `last` reaches it when
; last - %fs:0 <u 8 + n - 1; a length known only at run time tests both
; ends. The pending counts' distance is this one less the counts' offset
; (one statement of one instruction): the thread pointer is read once per
; check. It branches to the same stop as the others. Writes proven harmless
; get none of them.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; A 4-byte write: its last byte is p + 3, the span 8 + 3.
; CHECK-LABEL: define void @word_write(
; CHECK: [[A:%.*]] = ptrtoint ptr %p to i64, !vumo.guard
; CHECK: br i1 {{%.*}}, label %[[STOP:.*]], label %[[WORD:.*]], !prof
; CHECK: [[WORD]]:
; CHECK-NEXT: [[LAST:%.*]] = add i64 [[A]], 3, !vumo.guard
; CHECK-NEXT: [[T:%.*]] = call i64 asm "subq %fs:0, $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[LAST]]) {{.*}}!vumo.guard
; CHECK-NEXT: [[W:%.*]] = icmp ult i64 [[T]], 11, !vumo.guard
; CHECK-NEXT: br i1 [[W]], label %[[STOP]], label %[[PENDING:.*]], !prof
; CHECK: [[PENDING]]:
; CHECK-NEXT: [[E:%.*]] = call i64 asm "subq __thread_local_fuel_used@GOTTPOFF(%rip), $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[T]]) {{.*}}!vumo.guard
; CHECK-NEXT: icmp ult i64 [[E]], 27, !vumo.guard
; CHECK: call i64 asm sideeffect "xorl ${0:k}, ${0:k}", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[E]])
; CHECK: store i32 %v, ptr %p
define void @word_write(ptr %p, i32 %v) {
  store i32 %v, ptr %p
  ret void
}

; A fill of a run-time length: the start inside the word, or before it with
; the length reaching it.
; CHECK-LABEL: define void @word_fill(
; CHECK: [[A:%.*]] = ptrtoint ptr %p to i64, !vumo.guard
; CHECK: br i1 {{%.*}}, label %[[STOP:.*]], label %[[WORD:.*]], !prof
; CHECK: [[WORD]]:
; CHECK-NEXT: [[IN:%.*]] = call i64 asm "subq %fs:0, $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[A]]) {{.*}}!vumo.guard
; CHECK-NEXT: [[INSIDE:%.*]] = icmp ult i64 [[IN]], 8, !vumo.guard
; CHECK-NEXT: [[TO:%.*]] = sub i64 0, [[IN]], !vumo.guard
; CHECK-NEXT: [[REACHES:%.*]] = icmp ult i64 [[TO]], %n, !vumo.guard
; CHECK-NEXT: [[EITHER:%.*]] = or i1 [[INSIDE]], [[REACHES]], !vumo.guard
; CHECK-NEXT: br i1 [[EITHER]], label %[[STOP]], label %[[PENDING:.*]], !prof
; CHECK: [[PENDING]]:
; CHECK-NEXT: call i64 asm "subq __thread_local_fuel_used@GOTTPOFF(%rip), $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[IN]]) {{.*}}!vumo.guard
; CHECK: call void @llvm.memset.p0.i64(ptr %p, i8 0, i64 %n, i1 false)
define void @word_fill(ptr %p, i64 %n) {
  call void @llvm.memset.p0.i64(ptr %p, i8 0, i64 %n, i1 false)
  ret void
}

; Three fields of one record, one check of [p, p + 24): the merged write's
; last byte is %second + 15, the span 8 + 23.
; CHECK-LABEL: define void @record(
; CHECK: [[A:%.*]] = ptrtoint ptr %second to i64
; CHECK: [[LAST:%.*]] = add i64 [[A]], 15, !vumo.guard
; CHECK-NEXT: [[T:%.*]] = call i64 asm "subq %fs:0, $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[LAST]]) {{.*}}!vumo.guard
; CHECK-NEXT: icmp ult i64 [[T]], 31, !vumo.guard
; CHECK: subq __thread_local_fuel_used@GOTTPOFF
; CHECK-NOT: __vumo_stop_counter_store
; CHECK: store i64 %v, ptr %p
define void @record(ptr %p, i64 %v) {
  %second = getelementptr inbounds i8, ptr %p, i64 8
  store i64 %v, ptr %second
  %third = getelementptr inbounds i8, ptr %p, i64 16
  store i64 %v, ptr %third
  store i64 %v, ptr %p
  ret void
}

; A stack slot at a constant offset: no compare at all.
; CHECK-LABEL: define void @slot(
; Past the frame's own entry check (unsafe-frame-checks.ll):
; CHECK: load ptr, ptr @__safestack_unsafe_stack_ptr
; CHECK: unreachable, !vumo.guard
; CHECK-NOT: !vumo.guard
; CHECK: ret void
define void @slot(i64 %v) {
  %slot = alloca [2 x i64]
  %second = getelementptr inbounds i8, ptr %slot, i64 8
  store i64 %v, ptr %second
  ret void
}

declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)
