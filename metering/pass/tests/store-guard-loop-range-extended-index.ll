; A write in a counted loop whose index is a narrow counter extended to 64
; bits (a uint32_t count widened for the address) is affine in the
; iteration only while the counter does not wrap. The preheader computes
; that too: the narrow sequence start + k * step must stay inside its
; type's range (unsigned for a zero extension, signed for a sign extension)
; for every iteration. When it does, the loop's range is tested once before
; the loop and the write goes unchecked; when it does not (a counter that
; wraps by design), the range is not tested and the write is checked in the
; loop, behind a branch on that same condition. The count's confirmation
; still stops the process when it fails.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; pairs[count++] = v for b in [start, n): the counter starts where the
; caller left it. Its sequence over the loop is swept in 32 bits: the
; narrow start, zero-extended, and the step, sign-extended, then one
; multiplication that reports its overflow and a compare with the room up
; to 2^32 - 1. The range's windows are tested only when that holds; in the
; loop the write's own checks run only when it does not.
; CHECK-LABEL: define void @counter_zero_extended(
; CHECK: entry:
; CHECK: [[FROZEN:%.*]] = freeze i32 %count0, !vumo.guard
; CHECK-NEXT: [[NARROW:%.*]] = zext i32 [[FROZEN]] to i64, !vumo.guard
; CHECK-NEXT: call { i64, i1 } @llvm.umul.with.overflow.i64(i64 [[COUNT:%.*]], i64 1), !vumo.guard
; CHECK-NEXT: extractvalue
; CHECK-NEXT: sub i64 4294967295, [[NARROW]], !vumo.guard
; CHECK: br i1 [[CONFIRMED:%.*]], label %[[RANGE:.*]], label %[[STOP:.*]], !prof
; CHECK: [[STOP]]:
; CHECK-NEXT: call void @__vumo_stop_counter_store(
; CHECK: [[RANGE]]:
; CHECK-NEXT: br i1 [[EXACT:%.*]], label %[[WINDOWS:.*]], label %[[LOOP_ENTRY:.*]], !prof
; CHECK: [[WINDOWS]]:
; CHECK-NEXT: sub i64 {{%.*}}, ptrtoint (ptr @__vumo_counters to i64), !vumo.guard
; CHECK: loop:
; CHECK: [[UNCOVERED:%.*]] = xor i1 [[EXACT]], true, !vumo.guard
; CHECK-NEXT: br i1 [[UNCOVERED]], label %[[CHECKS:.*]], label %[[WRITE:.*]], !prof
; CHECK: [[CHECKS]]:
; CHECK: sub i64 {{%.*}}, ptrtoint (ptr @__vumo_counters to i64), !vumo.guard
; CHECK: call void @__vumo_stop_counter_store(ptr %at)
; CHECK: [[WRITE]]:
; CHECK-NEXT: store i64 %v, ptr %at
define void @counter_zero_extended(ptr %pairs, i32 %count0, i32 %start, i32 %n, i64 %v) {
entry:
  %some = icmp ult i32 %start, %n
  br i1 %some, label %loop, label %done
loop:
  %b = phi i32 [ %start, %entry ], [ %b.next, %loop ]
  %count = phi i32 [ %count0, %entry ], [ %count.next, %loop ]
  %index = zext i32 %count to i64
  %at = getelementptr inbounds [3 x i64], ptr %pairs, i64 %index
  store i64 %v, ptr %at
  %count.next = add i32 %count, 1
  %b.next = add nuw i32 %b, 1
  %c = icmp ult i32 %b.next, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}

; The same with a sign extension of a counting-down index, and with an
; `i32` index in the address computation itself (which sign-extends it):
; both swept as signed values (the bias of 2^31 maps them onto unsigned
; order).
; CHECK-LABEL: define void @counter_sign_extended(
; CHECK: [[TOP:%.*]] = freeze i32 %top, !vumo.guard
; CHECK: xor i32 [[TOP]], -2147483648, !vumo.guard
; CHECK: br i1 {{%.*}}, label %{{.*}}, label %{{.*}}, !prof
; CHECK: loop:
; CHECK: xor i1 {{%.*}}, true, !vumo.guard
; CHECK: store i16 1, ptr %at
define void @counter_sign_extended(ptr %p, i32 %top, i64 %n) {
entry:
  %some = icmp ugt i64 %n, 0
  br i1 %some, label %loop, label %done
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %loop ]
  %k = phi i32 [ %top, %entry ], [ %l, %loop ]
  %index = sext i32 %k to i64
  %at = getelementptr inbounds i16, ptr %p, i64 %index
  store i16 1, ptr %at
  %l = add i32 %k, -1
  %j = add nuw i64 %i, 1
  %c = icmp ult i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}

; CHECK-LABEL: define void @narrow_gep_index(
; CHECK: [[FIRST:%.*]] = freeze i32 %first, !vumo.guard
; CHECK: xor i32 [[FIRST]], -2147483648, !vumo.guard
; CHECK: loop:
; CHECK: xor i1 {{%.*}}, true, !vumo.guard
; CHECK: store i32 2, ptr %at
define void @narrow_gep_index(ptr %p, i32 %first, i64 %n) {
entry:
  %some = icmp ugt i64 %n, 0
  br i1 %some, label %loop, label %done
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %loop ]
  %k = phi i32 [ %first, %entry ], [ %l, %loop ]
  %at = getelementptr inbounds i32, ptr %p, i32 %k
  store i32 2, ptr %at
  %l = add i32 %k, 3
  %j = add nuw i64 %i, 1
  %c = icmp ult i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}

; Kept as they were: a write whose loop's compare goes through an extension
; (the count's own confirmation does not follow extensions) keeps its
; checks in the loop, unconditionally; so does an extension of a value the
; loop loads.
; CHECK-LABEL: define void @extended_compare(
; CHECK-NOT: inttoptr
; CHECK: loop:
; CHECK-NOT: xor i1
; CHECK: call void @__vumo_stop_counter_store(ptr %at)
; CHECK: store i64 0, ptr %at
define void @extended_compare(ptr %p, i64 %n) {
entry:
  br label %loop
loop:
  %k = phi i32 [ 0, %entry ], [ %l, %loop ]
  %i = zext i32 %k to i64
  %at = getelementptr inbounds i64, ptr %p, i64 %i
  store i64 0, ptr %at
  %l = add i32 %k, 1
  %wide = zext i32 %l to i64
  %c = icmp ult i64 %wide, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}

; CHECK-LABEL: define void @extended_load(
; CHECK-NOT: inttoptr
; CHECK: loop:
; CHECK-NOT: xor i1
; CHECK: call void @__vumo_stop_counter_store(ptr %at)
; CHECK: store i64 0, ptr %at
define void @extended_load(ptr %p, ptr %indices, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %loop ]
  %slot = getelementptr inbounds i32, ptr %indices, i64 %i
  %index = load i32, ptr %slot
  %wide = zext i32 %index to i64
  %at = getelementptr inbounds i64, ptr %p, i64 %wide
  store i64 0, ptr %at
  %j = add nuw i64 %i, 1
  %c = icmp ult i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}

; A uint8_t counter that wraps by design (the loop may run past 256
; iterations): its write keeps its checks in the loop, which run whenever
; the sweep says the counter wraps, so no run is stopped for it and no
; write it makes goes unchecked.
; CHECK-LABEL: define void @wrapping_byte_counter(
; CHECK: icmp ule i64 {{%.*}}, 255, !vumo.guard
; CHECK: loop:
; CHECK: [[UNCOVERED:%.*]] = xor i1 {{%.*}}, true, !vumo.guard
; CHECK-NEXT: br i1 [[UNCOVERED]], label %[[CHECKS:.*]], label %[[WRITE:.*]], !prof
; CHECK: [[CHECKS]]:
; CHECK: call void @__vumo_stop_counter_store(ptr %narrow)
; CHECK: call i64 asm "subq __thread_local_fuel_used@GOTTPOFF(%rip), $0"
; CHECK: [[WRITE]]:
; CHECK-NEXT: store i64 %i, ptr %narrow
define void @wrapping_byte_counter(ptr %p, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %j, %loop ]
  %k = phi i8 [ 0, %entry ], [ %l, %loop ]
  %wide = zext i8 %k to i64
  %narrow = getelementptr inbounds i64, ptr %p, i64 %wide
  store i64 %i, ptr %narrow
  %l = add i8 %k, 1
  %j = add nuw i64 %i, 1
  %c = icmp ult i64 %j, %n
  br i1 %c, label %loop, label %done
done:
  ret void
}

; The pairs of a list, as a solver lists them: an inner loop from a + 1 to
; the size, inside a loop over a, with the 32-bit count carried from one
; inner loop to the next. The inner loop's count is a recurrence of the
; outer loop; it is read through the outer loop's own phi (%a1 here: the
; recurrence {2,+,1} is %a1 + 1), not expanded as a new induction variable there,
; so the inner loop's range is checked before it (with a 64-bit index the
; same holds: the count is the outer loop's, whatever the index).
; CHECK-LABEL: define void @pairs_of_a_list(
; CHECK: inner.pre:
; CHECK: [[NEXT:%.*]] = add i64 %a1, 1, !vumo.guard
; CHECK-NEXT: call i64 @llvm.umax.i64(i64 [[NEXT]], i64 %size), !vumo.guard
; CHECK-NOT: phi
; CHECK: br i1 {{%.*}}, label %{{.*}}, label %{{.*}}, !prof
; CHECK: inner:
; CHECK: xor i1 {{%.*}}, true, !vumo.guard
; CHECK: store i32 %item, ptr %at
define void @pairs_of_a_list(ptr %pairs, ptr %items, i32 %size32) {
entry:
  %size = zext i32 %size32 to i64
  %one = icmp eq i32 %size32, 1
  br i1 %one, label %done, label %inner.pre
outer.latch:
  %count.out = phi i32 [ %count1, %inner ]
  %a2 = add nuw nsw i64 %a1, 1
  %last = icmp eq i64 %a2, %size
  br i1 %last, label %done, label %inner.pre
inner.pre:
  %a1 = phi i64 [ %a2, %outer.latch ], [ 1, %entry ]
  %count.outer = phi i32 [ %count.out, %outer.latch ], [ 0, %entry ]
  br label %inner
inner:
  %b = phi i64 [ %a1, %inner.pre ], [ %b1, %inner ]
  %count = phi i32 [ %count.outer, %inner.pre ], [ %count1, %inner ]
  %slot = getelementptr inbounds [128 x i32], ptr %items, i64 0, i64 %b
  %item = load i32, ptr %slot
  %count1 = add i32 %count, 1
  %idx = zext i32 %count to i64
  %at = getelementptr inbounds [3 x i64], ptr %pairs, i64 %idx
  store i32 %item, ptr %at, align 8
  %f2 = getelementptr inbounds i8, ptr %at, i64 8
  store i64 %b, ptr %f2
  %b1 = add nuw nsw i64 %b, 1
  %c = icmp ult i64 %b1, %size
  br i1 %c, label %inner, label %outer.latch
done:
  ret void
}
