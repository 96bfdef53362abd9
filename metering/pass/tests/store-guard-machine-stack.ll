; The store guard's last compare keeps every checked write off the thread's
; machine stack: the window the runtime keeps behind the GS base (address
; space 256), its low end at offset 0 (the lead's 64 bytes below the stack),
; its span at offset 8. A write of up to 64 bytes reaches it when
; start - low <u span; a longer one of n bytes when
; start + n - 64 - low <u span + n - 64; a length known only at run time
; tests both ends. The distance from the pending counts is zeroed past its
; compare. Writes proven inside a stack object get no compare at all, and a
; function built with a sanitizer (no unsafe stack) no window.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-LABEL: define void @small(
; CHECK: [[A:%.*]] = ptrtoint ptr %p to i64, !vumo.guard
; CHECK: [[E:%.*]] = call i64 asm "subq __thread_local_fuel_used@GOTTPOFF(%rip), $0"
; CHECK: call i64 asm sideeffect "xorl ${0:k}, ${0:k}", "=r,0,~{dirflag},~{fpsr},~{flags}"(i64 [[E]])
; CHECK: [[LOW:%.*]] = load i64, ptr addrspace(256) null, align 8, !vumo.guard
; CHECK-NEXT: [[SPAN:%.*]] = load i64, ptr addrspace(256) inttoptr (i64 8 to ptr addrspace(256)), align 8, !vumo.guard
; CHECK-NEXT: [[D:%.*]] = sub i64 [[A]], [[LOW]], !vumo.guard
; CHECK-NEXT: [[C:%.*]] = icmp ult i64 [[D]], [[SPAN]], !vumo.guard
; CHECK-NEXT: br i1 [[C]], label %{{.*}}, label %[[GO:.*]], !prof
; CHECK: [[GO]]:
; CHECK-NEXT: store i64 %v, ptr %p
define void @small(ptr %p, i64 %v) {
  store i64 %v, ptr %p
  ret void
}

; 128 bytes: the start moved up by 64, the span widened by 64.
; CHECK-LABEL: define void @long_store(
; CHECK: [[A:%.*]] = ptrtoint ptr %p to i64
; CHECK: [[LOW:%.*]] = load i64, ptr addrspace(256) null
; CHECK-NEXT: [[SPAN:%.*]] = load i64, ptr addrspace(256) inttoptr (i64 8 to ptr addrspace(256))
; CHECK-NEXT: [[START:%.*]] = add i64 [[A]], 64, !vumo.guard
; CHECK-NEXT: [[WIDER:%.*]] = add i64 [[SPAN]], 64, !vumo.guard
; CHECK-NEXT: [[D:%.*]] = sub i64 [[START]], [[LOW]], !vumo.guard
; CHECK-NEXT: icmp ult i64 [[D]], [[WIDER]], !vumo.guard
define void @long_store(ptr %p, <16 x i64> %v) {
  store <16 x i64> %v, ptr %p
  ret void
}

; A fill of a run-time length: the start inside the window, or below it with
; the length reaching it.
; CHECK-LABEL: define void @fill(
; CHECK: [[A:%.*]] = ptrtoint ptr %p to i64
; CHECK: [[LOW:%.*]] = load i64, ptr addrspace(256) null
; CHECK-NEXT: [[SPAN:%.*]] = load i64, ptr addrspace(256) inttoptr (i64 8 to ptr addrspace(256))
; CHECK-NEXT: [[D:%.*]] = sub i64 [[A]], [[LOW]], !vumo.guard
; CHECK-NEXT: [[INSIDE:%.*]] = icmp ult i64 [[D]], [[SPAN]], !vumo.guard
; CHECK-NEXT: [[TO:%.*]] = sub i64 [[LOW]], [[A]], !vumo.guard
; CHECK-NEXT: [[REACHES:%.*]] = icmp ult i64 [[TO]], %n, !vumo.guard
; CHECK-NEXT: or i1 [[INSIDE]], [[REACHES]], !vumo.guard
; CHECK: call void @llvm.memset.p0.i64(ptr %p, i8 0, i64 %n, i1 false)
define void @fill(ptr %p, i64 %n) {
  call void @llvm.memset.p0.i64(ptr %p, i8 0, i64 %n, i1 false)
  ret void
}

; A stack slot at a constant offset: no compare.
; CHECK-LABEL: define void @slot(
; CHECK-NOT: addrspace(256)
; CHECK: ret void
define void @slot(i64 %v) {
  %slot = alloca [2 x i64]
  store i64 %v, ptr %slot
  ret void
}

; Built with a sanitizer: no unsafe stack, so no window (its objects whose
; address escapes are on the machine stack); the other compares stay.
; CHECK-LABEL: define void @sanitized(
; CHECK-NOT: addrspace(256)
; CHECK: subq %fs:0, $0
; CHECK-NOT: addrspace(256)
; CHECK: store i64 %v, ptr %p
define void @sanitized(ptr %p, i64 %v) sanitize_address {
  store i64 %v, ptr %p
  ret void
}

declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)
