; The store guard keeps every write it checks out of the thread's pending
; counts too: after the region's and the thread word's checks, the distance
; from their address (the pending fuel's, the first of the adjacent 8-byte
; counts), computed at the compare by one assembly statement that subtracts
; the pending fuel's GOT offset from the thread word's distance (the same
; bytes less the thread pointer), then one compare with a cold branch to
; the same stop. A write of n bytes whose last byte is at `last` reaches
; them when last - pending <u 24 + n - 1; a length known only at run time
; tests both ends. With TLS descriptors the address is computed once, in
; the entry block, and each check subtracts it from the bytes' own end. Writes proven harmless get neither check.
; RUN: %metering -S %s | FileCheck %s
; RUN: %metering -S -vumo-metering-tls-descriptors %s | FileCheck %s --check-prefix=DESCRIPTORS

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

@table = global [4 x i64] zeroinitializer
@mine = thread_local global [2 x i64] zeroinitializer

; Two writes through arguments, each with its own distance.
; CHECK-LABEL: define void @two_writes(
; CHECK-NOT: threadlocal.address
; CHECK: [[P:%.*]] = ptrtoint ptr %p to i64, !vumo.guard
; CHECK: icmp ult i64 {{%.*}}, 256
; CHECK: br i1 {{%.*}}, label %[[STOP_P:.*]], label %[[THREAD_P:.*]], !prof
; CHECK: [[STOP_P]]:
; CHECK-NEXT: call void @__vumo_stop_counter_store(ptr %p)
; CHECK: [[THREAD_P]]:
; CHECK-NEXT: [[LAST_P:%.*]] = add i64 [[P]], 7, !vumo.guard
; CHECK-NEXT: [[T_P:%.*]] = call i64 asm "subq %fs:0, $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[LAST_P]]) {{.*}}!vumo.guard
; CHECK-NEXT: icmp ult i64 [[T_P]], 15, !vumo.guard
; CHECK-NEXT: br i1 {{%.*}}, label %[[STOP_P]], label %[[PENDING_P:.*]], !prof
; CHECK: [[PENDING_P]]:
; CHECK-NEXT: [[E_P:%.*]] = call i64 asm "subq __thread_local_fuel_used@GOTTPOFF(%rip), $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[T_P]]) {{.*}}!vumo.guard
; CHECK-NEXT: [[C_P:%.*]] = icmp ult i64 [[E_P]], 31, !vumo.guard
; CHECK-NEXT: br i1 [[C_P]], label %[[STOP_P]], label %{{.*}}, !prof
; CHECK: store i64 %v, ptr %p
; CHECK: [[Q:%.*]] = ptrtoint ptr %q to i64, !vumo.guard
; CHECK: [[LAST_Q:%.*]] = add i64 [[Q]], 3, !vumo.guard
; CHECK-NEXT: [[T_Q:%.*]] = call i64 asm "subq %fs:0, $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[LAST_Q]]) {{.*}}!vumo.guard
; CHECK: [[E_Q:%.*]] = call i64 asm "subq __thread_local_fuel_used@GOTTPOFF(%rip), $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[T_Q]]) {{.*}}!vumo.guard
; CHECK-NEXT: icmp ult i64 [[E_Q]], 27, !vumo.guard
; CHECK: store i32 1, ptr %q
; With TLS descriptors: one address in the entry block for both.
; DESCRIPTORS-LABEL: define void @two_writes(
; DESCRIPTORS-NEXT: [[TLS:%.*]] = call ptr @llvm.threadlocal.address.p0(ptr @__thread_local_fuel_used), !vumo.guard
; DESCRIPTORS-NEXT: [[PENDING:%.*]] = ptrtoint ptr [[TLS]] to i64, !vumo.guard
; DESCRIPTORS-NOT: asm
; DESCRIPTORS: add i64 {{%.*}}, 7, !vumo.guard
; DESCRIPTORS-NEXT: call i64 asm "subq %fs:0, $0"
; DESCRIPTORS: [[LAST_P:%.*]] = add i64 {{%.*}}, 7, !vumo.guard
; DESCRIPTORS-NEXT: [[E_P:%.*]] = sub i64 [[LAST_P]], [[PENDING]], !vumo.guard
; DESCRIPTORS-NEXT: icmp ult i64 [[E_P]], 31, !vumo.guard
; DESCRIPTORS: call i64 asm "subq %fs:0, $0"
; DESCRIPTORS: [[LAST_Q:%.*]] = add i64 {{%.*}}, 3, !vumo.guard
; DESCRIPTORS-NEXT: [[E_Q:%.*]] = sub i64 [[LAST_Q]], [[PENDING]], !vumo.guard
; DESCRIPTORS-NEXT: icmp ult i64 [[E_Q]], 27, !vumo.guard
define void @two_writes(ptr %p, ptr %q, i64 %v) {
  store i64 %v, ptr %p
  store i32 1, ptr %q
  ret void
}

; A stack slot, a global and a thread-local of the module at constant
; offsets: no check, and only the write-out's addresses of the counts.
; CHECK-LABEL: define void @known_objects(
; Past the frame's own entry check (unsafe-frame-checks.ll):
; CHECK: load ptr, ptr @__safestack_unsafe_stack_ptr
; CHECK: unreachable, !vumo.guard
; CHECK-NOT: !vumo.guard
; CHECK: ret void
define void @known_objects(i64 %v) {
  %slot = alloca [4 x i64]
  %third = getelementptr inbounds i8, ptr %slot, i64 24
  store i64 %v, ptr %third
  %last = getelementptr inbounds i8, ptr @table, i64 24
  store i64 %v, ptr %last
  %own = call ptr @llvm.threadlocal.address.p0(ptr @mine)
  %own2 = getelementptr inbounds i8, ptr %own, i64 8
  store i64 %v, ptr %own2
  ret void
}

; Three fields of one record share one check of [p, p+24) against both: the
; merged write's last byte is %second + 15.
; CHECK-LABEL: define void @record(
; CHECK: [[A:%.*]] = ptrtoint ptr %second to i64
; CHECK: [[LAST:%.*]] = add i64 [[A]], 15, !vumo.guard
; CHECK-NEXT: [[T:%.*]] = call i64 asm "subq %fs:0, $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[LAST]]) {{.*}}!vumo.guard
; CHECK: [[E:%.*]] = call i64 asm "subq __thread_local_fuel_used@GOTTPOFF(%rip), $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[T]]) {{.*}}!vumo.guard
; CHECK-NEXT: icmp ult i64 [[E]], 47, !vumo.guard
; CHECK-NOT: __vumo_stop_counter_store
; CHECK: store i64 %v, ptr %p
; CHECK: ret void
define void @record(ptr %p, i64 %v) {
  %second = getelementptr inbounds i8, ptr %p, i64 8
  store i64 %v, ptr %second
  %third = getelementptr inbounds i8, ptr %p, i64 16
  store i64 %v, ptr %third
  store i64 %v, ptr %p
  ret void
}

; The loop-invariant write's checks, both, made once before the loop.
; CHECK-LABEL: define void @loop(
; CHECK: entry:
; CHECK: icmp ult i64 {{%.*}}, 256
; CHECK: icmp ult i64 {{%.*}}, 15
; CHECK: icmp ult i64 {{%.*}}, 31
; CHECK: loop:
; CHECK-NOT: !vumo.guard
; CHECK: done:
define void @loop(ptr %total, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %loop ]
  store i64 %i, ptr %total
  %j = add i64 %i, 1
  %c = icmp ult i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}

; A fill of a run-time length: the start inside the pending counts, or
; before them with the length reaching them.
; CHECK-LABEL: define void @fill(
; CHECK: [[A:%.*]] = ptrtoint ptr %p to i64, !vumo.guard
; CHECK: or i1
; CHECK: br i1 {{%.*}}, label %[[STOP:.*]], label %[[THREAD:.*]], !prof
; CHECK: [[THREAD]]:
; CHECK-NEXT: [[T:%.*]] = call i64 asm "subq %fs:0, $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[A]]) {{.*}}!vumo.guard
; CHECK: br i1 {{%.*}}, label %[[STOP]], label %[[PENDING:.*]], !prof
; CHECK: [[PENDING]]:
; CHECK-NEXT: [[IN:%.*]] = call i64 asm "subq __thread_local_fuel_used@GOTTPOFF(%rip), $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[T]]) {{.*}}!vumo.guard
; CHECK-NEXT: [[INSIDE:%.*]] = icmp ult i64 [[IN]], 24, !vumo.guard
; CHECK-NEXT: [[TO:%.*]] = sub i64 0, [[IN]], !vumo.guard
; CHECK-NEXT: [[REACHES:%.*]] = icmp ult i64 [[TO]], %n, !vumo.guard
; CHECK-NEXT: [[EITHER:%.*]] = or i1 [[INSIDE]], [[REACHES]], !vumo.guard
; CHECK-NEXT: br i1 [[EITHER]], label %[[STOP]], label %{{.*}}, !prof
; CHECK: call void @llvm.memset.p0.i64(ptr %p, i8 0, i64 %n, i1 false)
define void @fill(ptr %p, i64 %n) {
  call void @llvm.memset.p0.i64(ptr %p, i8 0, i64 %n, i1 false)
  ret void
}

; 128 bytes: the last byte is p + 127.
; CHECK-LABEL: define void @long_store(
; CHECK: [[A:%.*]] = ptrtoint ptr %p to i64
; CHECK: [[LAST:%.*]] = add i64 [[A]], 127, !vumo.guard
; CHECK-NEXT: [[T:%.*]] = call i64 asm "subq %fs:0, $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[LAST]]) {{.*}}!vumo.guard
; CHECK: [[E:%.*]] = call i64 asm "subq __thread_local_fuel_used@GOTTPOFF(%rip), $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[T]]) {{.*}}!vumo.guard
; CHECK-NEXT: icmp ult i64 [[E]], 151, !vumo.guard
define void @long_store(ptr %p, <16 x i64> %v) {
  store <16 x i64> %v, ptr %p
  ret void
}

; The allocator's 16-byte header before the block and 32 bytes at its
; start: 48 bytes from block - 16, the last at block + 31.
; CHECK-LABEL: define void @release(
; CHECK: [[A:%.*]] = ptrtoint ptr %block to i64
; CHECK: [[LAST:%.*]] = add i64 [[A]], 31, !vumo.guard
; CHECK-NEXT: [[T:%.*]] = call i64 asm "subq %fs:0, $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[LAST]]) {{.*}}!vumo.guard
; CHECK: [[E:%.*]] = call i64 asm "subq __thread_local_fuel_used@GOTTPOFF(%rip), $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[T]]) {{.*}}!vumo.guard
; CHECK-NEXT: icmp ult i64 [[E]], 71, !vumo.guard
; CHECK: call void @vumo_dealloc(ptr %block, i64 16, i64 8)
define void @release(ptr %block) {
  call void @vumo_dealloc(ptr %block, i64 16, i64 8)
  ret void
}

declare ptr @llvm.threadlocal.address.p0(ptr)
declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)
declare void @vumo_dealloc(ptr, i64, i64)
