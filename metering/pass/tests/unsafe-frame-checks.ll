; Every metered function with stack objects checks at its entry, after its
; static objects (where SafeStack's prologue has moved the unsafe stack
; pointer below its frame), that the pointer is still on the thread's unsafe
; stack: its offset in the stack's 32 MiB reservation is at least the
; stack's low offset, 16 MiB. Before each variable-size object, the object's
; bytes (computed without wrapping) and its alignment (at least 16) must fit
; between the pointer and that low end. A miss stops the process at the
; pointer. A function whose objects add up to more than the whole stack
; always stops; one without stack objects, or built with a sanitizer (no
; unsafe stack), gets no check. The checks cost no fuel.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @consume(ptr)

; CHECK: @__safestack_unsafe_stack_ptr = external thread_local(initialexec) global ptr

; CHECK-LABEL: define void @static_frame(
; CHECK-NEXT: %big = alloca [65536 x i8], align 16
; CHECK-NEXT: [[USP:%.*]] = load ptr, ptr @__safestack_unsafe_stack_ptr, align 8, !vumo.guard
; CHECK-NEXT: [[I:%.*]] = ptrtoint ptr [[USP]] to i64, !vumo.guard
; CHECK-NEXT: [[OFF:%.*]] = and i64 [[I]], 33554431, !vumo.guard
; CHECK-NEXT: [[BELOW:%.*]] = icmp ult i64 [[OFF]], 16777216, !vumo.guard
; CHECK-NEXT: br i1 [[BELOW]], label %[[STOP:.*]], label %[[GO:.*]], !prof ![[COLD:[0-9]+]], !vumo.guard
; CHECK: [[STOP]]:
; CHECK-NEXT: call void @__vumo_stop_counter_store(ptr [[USP]]) {{.*}}!vumo.guard
; CHECK-NEXT: unreachable, !vumo.guard
; CHECK: [[GO]]:
; The block's charge is what it was without the check: the consume call alone.
; CHECK: add i64 {{%.*}}, 5
; CHECK: call void @consume(ptr %big)
define void @static_frame() {
  %big = alloca [65536 x i8], align 16
  call void @consume(ptr %big)
  ret void
}

; CHECK-LABEL: define void @variable_object(i64 %n)
; CHECK: icmp ult i64 {{%.*}}, 16777216, !vumo.guard
; CHECK: call void @__vumo_stop_counter_store(
; CHECK: [[P:%.*]] = call { i64, i1 } @llvm.umul.with.overflow.i64(i64 %n, i64 4), !vumo.guard
; CHECK-NEXT: [[BYTES:%.*]] = extractvalue { i64, i1 } [[P]], 0, !vumo.guard
; CHECK-NEXT: [[WRAPS:%.*]] = extractvalue { i64, i1 } [[P]], 1, !vumo.guard
; CHECK-NEXT: [[USP:%.*]] = load ptr, ptr @__safestack_unsafe_stack_ptr, align 8, !vumo.guard
; CHECK-NEXT: [[I:%.*]] = ptrtoint ptr [[USP]] to i64, !vumo.guard
; CHECK-NEXT: [[OFF:%.*]] = and i64 [[I]], 33554431, !vumo.guard
; CHECK-NEXT: [[LEFT:%.*]] = sub i64 [[OFF]], 16777216, !vumo.guard
; CHECK-NEXT: [[NOROOM:%.*]] = icmp ult i64 [[LEFT]], 16, !vumo.guard
; CHECK-NEXT: [[AFTER:%.*]] = sub i64 [[LEFT]], 16, !vumo.guard
; CHECK-NEXT: [[LARGE:%.*]] = icmp ult i64 [[AFTER]], [[BYTES]], !vumo.guard
; CHECK-NEXT: [[A:%.*]] = or i1 [[WRAPS]], [[NOROOM]], !vumo.guard
; CHECK-NEXT: [[MISS:%.*]] = or i1 [[A]], [[LARGE]], !vumo.guard
; CHECK-NEXT: br i1 [[MISS]], label %[[STOP:.*]], label %[[GO:.*]], !prof ![[COLD]], !vumo.guard
; CHECK: [[STOP]]:
; CHECK-NEXT: call void @__vumo_stop_counter_store(ptr [[USP]]) {{.*}}!vumo.guard
; CHECK-NEXT: unreachable
; CHECK: [[GO]]:
; CHECK: %vla = alloca i32, i64 %n, align 4
define void @variable_object(i64 %n) {
  %vla = alloca i32, i64 %n, align 4
  call void @consume(ptr %vla)
  ret void
}

; An object aligned to 64: the alignment compared is 64.
; CHECK-LABEL: define void @aligned_object(i32 %n)
; CHECK: [[COUNT:%.*]] = zext i32 %n to i64, !vumo.guard
; CHECK-NEXT: call { i64, i1 } @llvm.umul.with.overflow.i64(i64 [[COUNT]], i64 24), !vumo.guard
; CHECK: icmp ult i64 {{%.*}}, 64, !vumo.guard
; CHECK-NEXT: sub i64 {{%.*}}, 64, !vumo.guard
; CHECK: %wide = alloca [3 x i64], i32 %n, align 64
define void @aligned_object(i32 %n) {
  %wide = alloca [3 x i64], i32 %n, align 64
  call void @consume(ptr %wide)
  ret void
}

; 9 MiB of objects never fit in the 8 MiB stack: the entry always stops.
; CHECK-LABEL: define void @never_fits(
; CHECK: load ptr, ptr @__safestack_unsafe_stack_ptr
; CHECK-NEXT: br i1 true, label
define void @never_fits() {
  %huge = alloca [9437184 x i8], align 16
  call void @consume(ptr %huge)
  ret void
}

; A by-value argument is an object of the frame as well.
; CHECK-LABEL: define void @by_value(
; CHECK: icmp ult i64 {{%.*}}, 16777216, !vumo.guard
define void @by_value(ptr byval([64 x i8]) align 8 %copy) {
  call void @consume(ptr %copy)
  ret void
}

; CHECK-LABEL: define void @no_objects(
; CHECK-NOT: __safestack_unsafe_stack_ptr
; CHECK: ret void
define void @no_objects(ptr %p) {
  call void @consume(ptr %p)
  ret void
}

; CHECK-LABEL: define void @sanitized(
; CHECK-NOT: __safestack_unsafe_stack_ptr
; CHECK: ret void
define void @sanitized() sanitize_address {
  %local = alloca [4 x i64]
  call void @consume(ptr %local)
  ret void
}

; Objects of fixed size behind other code of the entry block (as code the
; pass places at a function's start can leave them) are moved to lead the
; block, in their order, and the entry check comes after them: behind the
; check's branch, SafeStack would take them for variable-size objects and
; move the pointer below them with no room check.
; CHECK-LABEL: define void @fixed_objects_after_code(
; CHECK-NEXT: %first = alloca [64 x i8], align 16
; CHECK-NEXT: %second = alloca i64, align 8
; CHECK-NEXT: [[USP:%.*]] = load ptr, ptr @__safestack_unsafe_stack_ptr, align 8, !vumo.guard
; CHECK: br i1 {{%.*}}, label %{{.*}}, label %{{.*}}, !prof
; CHECK-NOT: alloca
; CHECK: ret void
define void @fixed_objects_after_code(i64 %n) {
  %sum = add i64 %n, 1
  %first = alloca [64 x i8], align 16
  %second = alloca i64, align 8
  store i64 %sum, ptr %second
  call void @consume(ptr %first)
  call void @consume(ptr %second)
  ret void
}

; CHECK: ![[COLD]] = !{!"branch_weights", {{.*}}i32 1, i32 1048575}
