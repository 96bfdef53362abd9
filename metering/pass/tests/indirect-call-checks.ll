; Every call through a computed address carries the type id of its IR
; function type (a "kcfi" bundle the code generator turns into a compare
; with the 32 bits in front of the target and a ud2); every function a
; pointer can reach carries the id of its own type in front of its entry.
; Functions no pointer reaches and the exports carry none, so no checked
; call can land on them. A bundle the source brought is replaced, and the
; module gets the flag that makes the code generator emit the checks.
; RUN: %metering -S %s | FileCheck %s --implicit-check-not=func_sanitize

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

@table = internal constant [2 x ptr] [ptr @taken, ptr @other_type]

; CHECK: define internal void @taken(ptr %p, i64 %n) #[[SAFE:[0-9]+]] !kcfi_type ![[VOID_PTR_I64:[0-9]+]]
define internal void @taken(ptr %p, i64 %n) {
  ret void
}

; CHECK: define internal i32 @other_type(i32 %x) #[[SAFE]] !kcfi_type ![[I32_I32:[0-9]+]]
define internal i32 @other_type(i32 %x) {
  ret i32 %x
}

; The function sanitizer's signature in front of the entry would take the
; id's place: it goes.
; CHECK: define internal void @sanitized(ptr %p) #[[SAFE]] !kcfi_type ![[VOID_PTR:[0-9]+]] {
@sanitized_address = internal constant ptr @sanitized
define internal void @sanitized(ptr %p) !func_sanitize !1 {
  ret void
}

; Called only directly: no type id, so no pointer can reach it.
; CHECK: define internal void @only_called(ptr %p, i64 %n) #[[SAFE]] {
define internal void @only_called(ptr %p, i64 %n) {
  ret void
}

; An export: the host calls it; metered code may not reach it by a pointer.
; CHECK: define i32 @help() {
define i32 @help() !kcfi_type !0 {
  ret i32 0
}

; CHECK-LABEL: define void @calls(
; CHECK: call void %f(ptr %p, i64 7) [ "kcfi"(i32 [[ID_VOID_PTR_I64:-?[0-9]+]]) ]
; CHECK: call i32 %g(i32 1) [ "kcfi"(i32 [[ID_I32_I32:-?[0-9]+]]) ]
; CHECK: call void @only_called(ptr %p, i64 1){{$}}
define void @calls(ptr %f, ptr %g, ptr %p) {
  call void %f(ptr %p, i64 7)
  %r = call i32 %g(i32 1) [ "kcfi"(i32 12345) ]
  call void @only_called(ptr %p, i64 1)
  ret void
}

; An integer made an address is computed too.
; CHECK-LABEL: define void @through_integer(
; CHECK: call void inttoptr (i64 4096 to ptr)(ptr %p, i64 2) [ "kcfi"(i32 [[ID_VOID_PTR_I64]]) ]
define void @through_integer(ptr %p) {
  call void inttoptr (i64 4096 to ptr)(ptr %p, i64 2)
  ret void
}

; CHECK: !{i32 4, !"kcfi", i32 1}
; CHECK: ![[VOID_PTR_I64]] = !{i32 [[ID_VOID_PTR_I64]]}
; CHECK: ![[I32_I32]] = !{i32 [[ID_I32_I32]]}
; CHECK: ![[VOID_PTR]] = !{i32 {{-?[0-9]+}}}
!0 = !{i32 99}
!1 = !{i32 -1056584962, i32 12345}
