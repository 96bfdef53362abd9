; The store guard checks the destination of each direct call of a library
; routine that writes through a pointer. Its address taken (stored, passed,
; in an initialiser) or a call of it with another type would write unchecked,
; so they are refused; direct calls are accepted.
; RUN: not %refusals %s 2>&1 | FileCheck %s --implicit-check-not=error:

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare ptr @memset(ptr, i32, i64)
declare ptr @memcpy(ptr, ptr, i64)
declare double @frexp(double, ptr)
declare ptr @memmove(ptr, ptr, i64)
declare void @llvm.memset.p0.i64(ptr, i8, i64, i1)

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'keep': takes the address of 'memset', a library routine that writes through a pointer: only its direct calls have their writes checked
define void @keep(ptr %slot) {
  store ptr @memset, ptr %slot
  ret void
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'pass_on': takes the address of 'memcpy'
define void @pass_on(ptr %through) {
  call void %through(ptr @memcpy)
  ret void
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'retyped': takes the address of 'frexp'
define void @retyped(ptr %out) {
  call void @frexp(ptr %out)
  ret void
}

; CHECK-DAG: error: vumo-metering: {{.*}}: the definition of 'table' takes the address of 'memmove'
@table = global [1 x ptr] [ptr @memmove]

define double @direct(ptr %to, ptr %from, i64 %n, double %x) {
  call ptr @memcpy(ptr %to, ptr %from, i64 %n)
  call void @llvm.memset.p0.i64(ptr %to, i8 0, i64 %n, i1 false)
  %m = call double @frexp(double %x, ptr %to)
  ret double %m
}

; Exactly the refusals above, no other:
; CHECK: 4 errors generated.
