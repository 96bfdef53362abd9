; Before each type-checked call, the target is checked to lie in the
; plug-in's own image: its distance from the image's first byte
; (__ehdr_start) below the code's size (__vumo_image_code_size, an absolute
; symbol of the link, taken as an immediate), else llvm.trap, one block per
; function. The check is placed after the probes, so it charges nothing and
; the blocks of the source keep their costs: two indirect calls of one
; argument at 7 each and a direct one at 5 are 19, as without it. Direct
; calls get no check.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK: @__ehdr_start = external hidden constant i8
; CHECK: @__vumo_image_code_size = external hidden constant i8, !absolute_symbol ![[RANGE:[0-9]+]]

declare i64 @direct(i64)

; CHECK-LABEL: define i64 @calls(
; CHECK: add i64 %{{[0-9]+}}, 19
; CHECK-NOT: add i64
; CHECK: [[F:%[0-9]+]] = ptrtoint ptr %f to i64
; CHECK-NEXT: [[FD:%[0-9]+]] = sub i64 [[F]], ptrtoint (ptr @__ehdr_start to i64)
; CHECK-NEXT: [[FIN:%[0-9]+]] = icmp ult i64 [[FD]], ptrtoint (ptr @__vumo_image_code_size to i64)
; CHECK-NEXT: br i1 [[FIN]], label %[[FOK:.*]], label %[[TRAP:vumo.call_outside_image]], !prof
; CHECK: [[FOK]]:
; CHECK-NEXT: %a = call i64 %f(i64 %n) [ "kcfi"(i32 {{-?[0-9]+}}) ]
; CHECK-NEXT: %c = call i64 @direct(i64 %a){{$}}
; CHECK-NEXT: [[G:%[0-9]+]] = ptrtoint ptr %g to i64
; CHECK-NEXT: [[GD:%[0-9]+]] = sub i64 [[G]], ptrtoint (ptr @__ehdr_start to i64)
; CHECK-NEXT: [[GIN:%[0-9]+]] = icmp ult i64 [[GD]], ptrtoint (ptr @__vumo_image_code_size to i64)
; CHECK-NEXT: br i1 [[GIN]], label %[[GOK:.*]], label %[[TRAP]], !prof
; CHECK: [[GOK]]:
; CHECK-NEXT: %b = call i64 %g(i64 %c) [ "kcfi"(i32 {{-?[0-9]+}}) ]
; CHECK-NOT: add i64
; CHECK: [[TRAP]]:
; CHECK-NEXT: call void @llvm.trap()
; CHECK-NEXT: unreachable
; CHECK-NOT: vumo.call_outside_image{{[0-9]}}:
define i64 @calls(ptr %f, ptr %g, i64 %n) {
entry:
  %a = call i64 %f(i64 %n)
  %c = call i64 @direct(i64 %a)
  %b = call i64 %g(i64 %c)
  ret i64 %b
}

; A function without computed calls is left as it was.
; CHECK-LABEL: define i64 @only_direct(
; CHECK-NOT: __ehdr_start
; CHECK: ret i64
define i64 @only_direct(i64 %n) {
  %r = call i64 @direct(i64 %n)
  ret i64 %r
}

; The size fits a sign-extended 32-bit immediate.
; CHECK: ![[RANGE]] = !{i64 0, i64 2147483648}
