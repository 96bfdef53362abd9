; A write whose address moves by the same amount in every iteration of a
; counted loop is checked once, before the loop, over the bytes the whole
; loop writes: the preheader confirms the loop's count (scalar evolution's,
; recomputed in modular arithmetic from the latch's compare) and that the
; addresses do not wrap, then tests the range against every window; either
; failing stops the process at the range's start. The write in the loop is
; left unchecked. Loops that can be left early, writes that do not run in
; every iteration or whose address is not affine in the iteration (a loaded
; index, a product of two moving values) keep their checks in the loop (a
; narrow index extended: store-guard-loop-range-extended-index.ll).
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @may_throw()

; Counting up to a run-time bound. The confirmation uses the count expanded
; before the loop (frozen), the range is [p + 0, p + 4 * count + 4); the
; windows' tests take its start and length; the stop gets its start.
; CHECK-LABEL: define void @up(
; CHECK: entry:
; CHECK: [[COUNT:%.*]] = freeze i64
; CHECK: call { i64, i1 } @llvm.umul.with.overflow.i64(i64 [[COUNT]], i64 4), !vumo.guard
; CHECK: [[END:%.*]] = call { i64, i1 } @llvm.uadd.with.overflow.i64(i64 {{%.*}}, i64 4), !vumo.guard
; CHECK: [[LAST:%.*]] = extractvalue { i64, i1 } [[END]], 0, !vumo.guard
; CHECK: [[LENGTH:%.*]] = sub i64 [[LAST]], [[START:%.*]], !vumo.guard
; CHECK: [[FIRST:%.*]] = inttoptr i64 [[START]] to ptr, !vumo.guard
; CHECK: br i1 [[CONFIRMED:%.*]], label %[[WINDOWS:.*]], label %[[STOP:.*]], !prof
; CHECK: [[STOP]]:
; CHECK-NEXT: call void @__vumo_stop_counter_store(ptr [[FIRST]])
; CHECK: [[WINDOWS]]:
; CHECK-NEXT: sub i64 [[START]], ptrtoint (ptr @__vumo_counters to i64), !vumo.guard
; CHECK: sub i64 ptrtoint (ptr @__vumo_counters to i64), [[START]], !vumo.guard
; CHECK-NEXT: icmp ult i64 {{%.*}}, [[LENGTH]], !vumo.guard
; CHECK: br i1 {{%.*}}, label %[[STOP]], label %{{.*}}, !prof
; CHECK: [[T:%.*]] = call i64 asm "subq %fs:0, $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[START]])
; CHECK: icmp ult i64 {{%.*}}, [[LENGTH]], !vumo.guard
; CHECK: br i1 {{%.*}}, label %[[STOP]], label %{{.*}}, !prof
; CHECK: call i64 asm "subq __thread_local_fuel_used@GOTTPOFF(%rip), $0", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[T]])
; CHECK: icmp ult i64 {{%.*}}, [[LENGTH]], !vumo.guard
; CHECK: br i1 {{%.*}}, label %[[STOP]], label %{{.*}}, !prof
; CHECK: loop:
; CHECK-NOT: !vumo.guard
; CHECK: store i32 7, ptr %at
; CHECK: done:
define void @up(ptr %p, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %loop ]
  %at = getelementptr inbounds i32, ptr %p, i64 %i
  store i32 7, ptr %at
  %j = add nuw nsw i64 %i, 1
  %c = icmp ult i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}

; Shapes checked once before the loop: counting down to zero, a pointer
; walking to an end pointer, a step known only at run time (its count
; divides by the step, made at least 1: the count is confirmed anyway; the
; function may assume that the loop ends, as C++ functions do),
; vector stores at a stride of 32 up to a count
; rounded down to a multiple of 4, two writes of different sizes (one range each), and a
; loop entered from two places (given a preheader of its own first).
; CHECK-LABEL: define void @down(
; CHECK: inttoptr i64 {{%.*}} to ptr, !vumo.guard
; CHECK: loop:
; CHECK-NOT: !vumo.guard
; CHECK: ret void
define void @down(ptr %p, i64 %n) {
entry:
  %none = icmp eq i64 %n, 0
  br i1 %none, label %done, label %loop
loop:
  %i = phi i64 [ %n, %entry ], [ %j, %loop ]
  %j = add i64 %i, -1
  %at = getelementptr inbounds i64, ptr %p, i64 %j
  store i64 %i, ptr %at
  %c = icmp ne i64 %j, 0
  br i1 %c, label %loop, label %done
done:
  ret void
}

; CHECK-LABEL: define void @pointer_walk(
; CHECK: inttoptr i64 {{%.*}} to ptr, !vumo.guard
; CHECK: loop:
; CHECK-NOT: !vumo.guard
; CHECK: ret void
define void @pointer_walk(ptr %begin, ptr %end) {
entry:
  %none = icmp eq ptr %begin, %end
  br i1 %none, label %done, label %loop
loop:
  %at = phi ptr [ %begin, %entry ], [ %next, %loop ]
  store i64 0, ptr %at
  %next = getelementptr inbounds i8, ptr %at, i64 8
  %c = icmp ne ptr %next, %end
  br i1 %c, label %loop, label %done
done:
  ret void
}

; CHECK-LABEL: define void @runtime_step(
; CHECK: [[AT_LEAST_ONE:%.*]] = call i64 @llvm.umax.i64(i64 %s, i64 1), !vumo.guard
; CHECK-NEXT: udiv i64 {{%.*}}, [[AT_LEAST_ONE]], !vumo.guard
; CHECK: inttoptr i64 {{%.*}} to ptr, !vumo.guard
; CHECK: loop:
; CHECK-NOT: !vumo.guard
; CHECK: ret void
define void @runtime_step(ptr %p, i64 %n, i64 %s) mustprogress {
entry:
  %positive = icmp sgt i64 %s, 0
  %some = icmp sgt i64 %n, 0
  %both = and i1 %positive, %some
  br i1 %both, label %loop, label %done
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %loop ]
  %at = getelementptr inbounds i16, ptr %p, i64 %i
  store i16 1, ptr %at
  %j = add nsw i64 %i, %s
  %c = icmp slt i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}

; CHECK-LABEL: define void @vector_and_sizes(
; CHECK: inttoptr i64 {{%.*}} to ptr, !vumo.guard
; CHECK: inttoptr i64 {{%.*}} to ptr, !vumo.guard
; CHECK: loop:
; CHECK-NOT: !vumo.guard
; CHECK: ret void
define void @vector_and_sizes(ptr %p, ptr %q, i64 %length) {
entry:
  %n = and i64 %length, -4
  %none = icmp eq i64 %n, 0
  br i1 %none, label %done, label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %loop ]
  %at = getelementptr inbounds i64, ptr %p, i64 %i
  store <4 x i64> zeroinitializer, ptr %at
  %byte = getelementptr inbounds i8, ptr %q, i64 %i
  store i8 1, ptr %byte
  %j = add i64 %i, 4
  %c = icmp eq i64 %j, %n
  br i1 %c, label %done, label %loop
done:
  ret void
}

; CHECK-LABEL: define void @two_ways_in(
; CHECK: inttoptr i64 {{%.*}} to ptr, !vumo.guard
; CHECK: loop:
; CHECK-NOT: !vumo.guard
; CHECK: ret void
define void @two_ways_in(ptr %p, i64 %n, i1 %which) {
entry:
  br i1 %which, label %left, label %right
left:
  br label %loop
right:
  br label %loop
loop:
  %i = phi i64 [ 0, %left ], [ 1, %right ], [ %j, %loop ]
  %at = getelementptr inbounds i64, ptr %p, i64 %i
  store i64 %i, ptr %at
  %j = add nuw i64 %i, 1
  %c = icmp ult i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}

; Kept in the loop: a second exit, a call that may not return, a write in
; only some iterations, a loaded index, a product of two moving values.
; CHECK-LABEL: define void @early_exit(
; CHECK-NOT: inttoptr
; CHECK: loop:
; CHECK: call void @__vumo_stop_counter_store(ptr %at)
; CHECK: store i64 %i, ptr %at
define void @early_exit(ptr %p, i64 %n, i64 %stop) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %next ]
  %at = getelementptr inbounds i64, ptr %p, i64 %i
  store i64 %i, ptr %at
  %found = icmp eq i64 %i, %stop
  br i1 %found, label %done, label %next
next:
  %j = add nuw i64 %i, 1
  %c = icmp ult i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}

; CHECK-LABEL: define void @calls_inside(
; CHECK-NOT: inttoptr
; CHECK: loop:
; CHECK: call void @__vumo_stop_counter_store(ptr %at)
; CHECK: store i64 %i, ptr %at
define void @calls_inside(ptr %p, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %loop ]
  %at = getelementptr inbounds i64, ptr %p, i64 %i
  store i64 %i, ptr %at
  call void @may_throw()
  %j = add nuw i64 %i, 1
  %c = icmp ult i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}

; CHECK-LABEL: define void @not_affine(
; CHECK-NOT: inttoptr
; CHECK: loop:
; CHECK: call void @__vumo_stop_counter_store(ptr %sometimes)
; CHECK: call void @__vumo_stop_counter_store(ptr %loaded)
; CHECK: call void @__vumo_stop_counter_store(ptr %squared)
define void @not_affine(ptr %p, ptr %indices, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %next ]
  %odd = trunc i64 %i to i1
  br i1 %odd, label %write, label %next
write:
  %sometimes = getelementptr inbounds i64, ptr %p, i64 %i
  store i64 %i, ptr %sometimes
  br label %next
next:
  %slot = getelementptr inbounds i64, ptr %indices, i64 %i
  %index = load i64, ptr %slot
  %loaded = getelementptr inbounds i64, ptr %p, i64 %index
  store i64 %i, ptr %loaded
  %square = mul i64 %i, %i
  %squared = getelementptr inbounds i64, ptr %p, i64 %square
  store i64 %i, ptr %squared
  %j = add nuw i64 %i, 1
  %c = icmp ult i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}
