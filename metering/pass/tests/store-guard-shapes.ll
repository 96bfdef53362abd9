; The store guard: a write through a pointer the pass cannot prove harmless
; is preceded by one subtract and compare against the shared counters'
; region, then one against the word at the thread pointer, then one against
; the thread's pending counts (whose distance is the thread word's less the
; counts' offset, and is zeroed past it), then one against the thread's
; machine-stack window (behind the GS base), each with a
; cold branch to the stop; a write at a constant offset inside a stack slot, a
; by-value argument or a variable the module defines exactly is left alone.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

%pair = type { i64, i64 }

@table = global [4 x i64] zeroinitializer
@shared = linkonce_odr global [4 x i64] zeroinitializer
@elsewhere = external global [4 x i64]
@mine = thread_local global [2 x i64] zeroinitializer

; ---- Checked ----

; CHECK-LABEL: define void @through_argument(
; CHECK-NEXT: [[A:%.*]] = ptrtoint ptr %p to i64, !vumo.guard
; CHECK-NEXT: [[D:%.*]] = sub i64 [[A]], ptrtoint (ptr @__vumo_counters to i64), !vumo.guard
; CHECK-NEXT: [[C:%.*]] = icmp ult i64 [[D]], 256, !vumo.guard
; CHECK-NEXT: br i1 [[C]], label %[[STOP:.*]], label %[[THREAD:.*]], !prof [[COLD:![0-9]+]], !vumo.guard
; CHECK: [[STOP]]:
; CHECK-NEXT: call void @__vumo_stop_counter_store(ptr %p) {{.*}}!vumo.guard
; CHECK-NEXT: unreachable
; CHECK: [[THREAD]]:
; CHECK-NEXT: [[LAST:%.*]] = add i64 [[A]], 7, !vumo.guard
; CHECK-NEXT: [[T:%.*]] = call i64 asm "subq %fs:0, $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[LAST]]) {{.*}}!vumo.guard
; CHECK-NEXT: [[W:%.*]] = icmp ult i64 [[T]], 15, !vumo.guard
; CHECK-NEXT: br i1 [[W]], label %[[STOP]], label %[[PENDING:.*]], !prof [[COLD]], !vumo.guard
; CHECK: [[PENDING]]:
; CHECK-NEXT: [[E:%.*]] = call i64 asm "subq __thread_local_fuel_used@GOTTPOFF(%rip), $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[T]]) {{.*}}!vumo.guard
; CHECK-NEXT: [[P:%.*]] = icmp ult i64 [[E]], 31, !vumo.guard
; CHECK-NEXT: br i1 [[P]], label %[[STOP]], label %[[MACHINE:.*]], !prof [[COLD]], !vumo.guard
; CHECK: [[MACHINE]]:
; CHECK-NEXT: call i64 asm sideeffect "xorl ${0:k}, ${0:k}", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[E]]) {{.*}}!vumo.guard
; CHECK-NEXT: [[LOW:%.*]] = load i64, ptr addrspace(256) null, align 8, !vumo.guard
; CHECK-NEXT: [[SPAN:%.*]] = load i64, ptr addrspace(256) inttoptr (i64 8 to ptr addrspace(256)), align 8, !vumo.guard
; CHECK-NEXT: [[M:%.*]] = sub i64 [[A]], [[LOW]], !vumo.guard
; CHECK-NEXT: [[S:%.*]] = icmp ult i64 [[M]], [[SPAN]], !vumo.guard
; CHECK-NEXT: br i1 [[S]], label %[[STOP]], label %[[GO:.*]], !prof [[COLD]], !vumo.guard
; CHECK: [[GO]]:
; CHECK-NEXT: store i64 %v, ptr %p
define void @through_argument(ptr %p, i64 %v) {
  store i64 %v, ptr %p
  ret void
}

; Loaded pointers, integers made pointers, variable indices, offsets past
; the end of a variable, variables defined elsewhere or replaceable at link
; time: each write is checked.
; CHECK-LABEL: define void @each_checked(
; CHECK: call void @__vumo_stop_counter_store(ptr %loaded)
; CHECK: store i8 1, ptr %loaded
; CHECK: call void @__vumo_stop_counter_store(ptr %made)
; CHECK: store i16 2, ptr %made
; CHECK: call void @__vumo_stop_counter_store(ptr %indexed)
; CHECK: store i32 3, ptr %indexed
; CHECK: call void @__vumo_stop_counter_store(ptr %past)
; CHECK: store i64 4, ptr %past
; CHECK: call void @__vumo_stop_counter_store(ptr @elsewhere)
; CHECK: store i64 5, ptr @elsewhere
; CHECK: call void @__vumo_stop_counter_store(ptr @shared)
; CHECK: store i64 6, ptr @shared
; CHECK: call void @__vumo_stop_counter_store(ptr %before)
; CHECK: store i64 7, ptr %before
; CHECK: ret void
define void @each_checked(ptr %holder, i64 %bits, i64 %i) {
  %slot = alloca [4 x i64]
  %loaded = load ptr, ptr %holder
  store i8 1, ptr %loaded
  %made = inttoptr i64 %bits to ptr
  store i16 2, ptr %made
  %indexed = getelementptr inbounds i64, ptr %slot, i64 %i
  store i32 3, ptr %indexed
  %past = getelementptr inbounds i8, ptr @table, i64 32
  store i64 4, ptr %past
  store i64 5, ptr @elsewhere
  store i64 6, ptr @shared
  %before = getelementptr i8, ptr %slot, i64 -8
  store i64 7, ptr %before
  ret void
}

; Atomic operations write too.
; CHECK-LABEL: define i64 @atomics(
; CHECK: call void @__vumo_stop_counter_store(ptr %p)
; CHECK: atomicrmw add ptr %p
; CHECK: call void @__vumo_stop_counter_store(ptr %q)
; CHECK: cmpxchg ptr %q
define i64 @atomics(ptr %p, ptr %q) {
  %old = atomicrmw add ptr %p, i64 1 monotonic
  %pair = cmpxchg ptr %q, i64 0, i64 %old monotonic monotonic
  %got = extractvalue { i64, i1 } %pair, 0
  ret i64 %got
}

; A write longer than the region's empty lead (64 bytes) could start below
; the region and reach the budget: the low end moves down by its length
; less one.
; CHECK-LABEL: define void @long_store(
; CHECK: [[A:%.*]] = ptrtoint ptr %p to i64
; CHECK-NEXT: [[D:%.*]] = sub i64 [[A]], sub (i64 ptrtoint (ptr @__vumo_counters to i64), i64 127)
; CHECK-NEXT: icmp ult i64 [[D]], 383
define void @long_store(ptr %p, <16 x i64> %v) {
  store <16 x i64> %v, ptr %p
  ret void
}

; ---- Proven harmless ----

; CHECK-LABEL: define void @inside_known_objects(
; Past the frame's own entry check (unsafe-frame-checks.ll):
; CHECK: load ptr, ptr @__safestack_unsafe_stack_ptr
; CHECK: unreachable, !vumo.guard
; CHECK-NOT: __vumo_stop_counter_store
; CHECK: ret void
define void @inside_known_objects(i64 %v, i1 %which, ptr byval(%pair) %copy) {
  %slot = alloca [4 x i64]
  %other = alloca i64
  %third = getelementptr inbounds i8, ptr %slot, i64 24
  store i64 %v, ptr %third
  %last = getelementptr inbounds i8, ptr @table, i64 24
  store i64 %v, ptr %last
  %second = getelementptr inbounds i8, ptr %copy, i64 8
  store i64 %v, ptr %second
  %either = select i1 %which, ptr %slot, ptr %other
  store i64 %v, ptr %either
  %own = call ptr @llvm.threadlocal.address.p0(ptr @mine)
  %own2 = getelementptr inbounds i8, ptr %own, i64 8
  store i64 %v, ptr %own2
  %old = atomicrmw add ptr %other, i64 1 monotonic
  ret void
}

; A loop that walks a stack slot through a merge of constant offsets would
; need the variable index proven: it is checked, over the range the loop
; walks (up to the address 0, which the range may not reach: the check
; always stops it), before the loop.
; CHECK-LABEL: define void @merged_offsets(
; CHECK: [[FIRST:%.*]] = inttoptr i64 {{%.*}} to ptr, !vumo.guard
; CHECK: call void @__vumo_stop_counter_store(ptr [[FIRST]])
; CHECK: loop:
; CHECK-NOT: !vumo.guard
; CHECK: store i64 0, ptr %at
define void @merged_offsets(i64 %n) {
entry:
  %slot = alloca [4 x i64]
  br label %loop
loop:
  %at = phi ptr [ %slot, %entry ], [ %next, %loop ]
  store i64 0, ptr %at
  %next = getelementptr inbounds i8, ptr %at, i64 8
  %more = icmp ne ptr %next, null
  br i1 %more, label %loop, label %done
done:
  ret void
}

declare ptr @llvm.threadlocal.address.p0(ptr)

; CHECK: declare hidden void @__vumo_stop_counter_store(ptr) [[STOPATTRS:#[0-9]+]]
; CHECK: attributes [[STOPATTRS]] = { cold {{.*}}noreturn nounwind }
; CHECK: [[COLD]] = !{!"branch_weights", i32 1, i32 1048575}
