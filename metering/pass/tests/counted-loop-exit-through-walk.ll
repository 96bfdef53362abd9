; A loop charged at its exits reads t, its full iterations, from its counter
; through an opaque copy. When the counter serves the loop only as its count
; and as an index of addresses, and the loop walks through memory in every
; iteration at a constant stride S (a multiple of the counter's step, at
; most 7 trailing zero bits) from a pointer it has before the loop, the
; exits read t through that walk instead: the copy takes the walk's address
; at the top of the iteration, base + (phi - start) * (S / step), which the
; code generator's strength reduction makes from the register it keeps for
; the walk, and t = (copy - base) / S, a shift and a product with the
; inverse of the odd part. (Reading the counter kept it alive beside the
; walk's register: an extra counter stepped in every iteration.) t is then
; exact modulo 2^57 at least, and the loop faults before 2^56 iterations.
; Where the counter has other uses, or the walk starts at a computed
; address, the exits read the counter as before.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

%pair = type { i32, i32, i64, i64 }

; A scan of 24-byte records by index: t = ((pairs + 24 i) - pairs) >> 3,
; times the inverse of 3 modulo 2^64.
; CHECK-LABEL: define i64 @scan_records(
; CHECK: loop:
; CHECK-NOT: vumo.fuel
; CHECK: done:
; CHECK: [[MOVED:%.*]] = mul i64 %i, 24
; CHECK-NEXT: [[BASE:%.*]] = ptrtoint ptr %pairs to i64
; CHECK-NEXT: [[AT:%.*]] = add i64 [[BASE]], [[MOVED]]
; CHECK-NEXT: [[NOW:%.*]] = call i64 asm "", "=r,0"(i64 [[AT]])
; CHECK-NEXT: [[DISTANCE:%.*]] = sub i64 [[NOW]], [[BASE]]
; CHECK-NEXT: [[SHIFTED:%.*]] = lshr i64 [[DISTANCE]], 3
; CHECK-NEXT: mul i64 [[SHIFTED]], -6148914691236517205
define i64 @scan_records(ptr %pairs, i64 %n, i64 %need) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %total = phi i64 [ 0, %entry ], [ %sum, %loop ]
  %at = getelementptr inbounds %pair, ptr %pairs, i64 %i
  %weight.at = getelementptr inbounds i8, ptr %at, i64 8
  %weight = load i64, ptr %weight.at
  %sum = add i64 %total, %weight
  %next = add nuw i64 %i, 1
  %more = icmp ult i64 %next, %n
  br i1 %more, label %loop, label %done
done:
  ret i64 %sum
}

; The counter is also a value of the program (added to the sum): the exits
; read the counter itself.
; CHECK-LABEL: define i64 @counter_also_a_value(
; CHECK: done:
; CHECK: [[NOW:%.*]] = call i64 asm "", "=r,0"(i64 %i)
; CHECK-NOT: ptrtoint
; CHECK: ret i64
define i64 @counter_also_a_value(ptr %pairs, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ 0, %entry ], [ %next, %loop ]
  %total = phi i64 [ 0, %entry ], [ %sum, %loop ]
  %at = getelementptr inbounds %pair, ptr %pairs, i64 %i
  %weight.at = getelementptr inbounds i8, ptr %at, i64 8
  %weight = load i64, ptr %weight.at
  %both = add i64 %weight, %i
  %sum = add i64 %total, %both
  %next = add nuw i64 %i, 1
  %more = icmp ult i64 %next, %n
  br i1 %more, label %loop, label %done
done:
  ret i64 %sum
}

; The walk starts at a computed address (pairs + 24 * first): no pointer
; before the loop to read it from, so the exits read the counter.
; CHECK-LABEL: define i64 @walk_from_computed_start(
; CHECK: done:
; CHECK: call i64 asm "", "=r,0"(i64 %i)
; CHECK-NOT: ptrtoint
; CHECK: ret i64
define i64 @walk_from_computed_start(ptr %pairs, i64 %first, i64 %n) {
entry:
  br label %loop
loop:
  %i = phi i64 [ %first, %entry ], [ %next, %loop ]
  %total = phi i64 [ 0, %entry ], [ %sum, %loop ]
  %at = getelementptr inbounds %pair, ptr %pairs, i64 %i
  %weight.at = getelementptr inbounds i8, ptr %at, i64 8
  %weight = load i64, ptr %weight.at
  %sum = add i64 %total, %weight
  %next = add nuw i64 %i, 1
  %more = icmp ult i64 %next, %n
  br i1 %more, label %loop, label %done
done:
  ret i64 %sum
}
