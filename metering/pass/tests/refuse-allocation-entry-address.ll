; Only a direct call of an allocation entry point gets its memory accounted:
; its address taken (stored, passed, in an initialiser), a call of it with
; another type, a declaration with another type, or a definition in the
; plug-in are refused. Direct calls and invokes are accepted.
; RUN: not %refusals %s 2>&1 | FileCheck %s --implicit-check-not=error:

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare ptr @vumo_alloc(i64, i64)
declare ptr @vumo_alloc_zeroed(i64, i64)
declare ptr @vumo_realloc(ptr, i64, i64, i64)
declare void @vumo_dealloc(i32)

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'keep': takes the address of the allocation entry point 'vumo_alloc': only its direct calls have their memory accounted
define void @keep(ptr %slot) {
  store ptr @vumo_alloc, ptr %slot
  ret void
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'pass_on': takes the address of the allocation entry point 'vumo_alloc_zeroed'
define ptr @pass_on(ptr %through) {
  %p = call ptr %through(ptr @vumo_alloc_zeroed, i64 64)
  ret ptr %p
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'retyped': takes the address of the allocation entry point 'vumo_realloc'
define ptr @retyped(ptr %old) {
  %p = call ptr @vumo_realloc(ptr %old, i64 8)
  ret ptr %p
}

; CHECK-DAG: error: vumo-metering: {{.*}}: the definition of 'table' takes the address of the allocation entry point 'vumo_realloc'
@table = global [1 x ptr] [ptr @vumo_realloc]

; CHECK-DAG: error: vumo-metering: {{.*}}: declares the allocation entry point 'vumo_dealloc' with a type other than the plug-in boundary's
define void @release(i32 %handle) {
  call void @vumo_dealloc(i32 %handle)
  ret void
}

define ptr @direct(i64 %n) personality ptr null {
  %p = call ptr @vumo_alloc(i64 %n, i64 8)
  %q = invoke ptr @vumo_alloc_zeroed(i64 %n, i64 8) to label %done unwind label %lost
done:
  ret ptr %q
lost:
  %pad = landingpad { ptr, i32 } cleanup
  resume { ptr, i32 } %pad
}

; Exactly the refusals above, no other:
; CHECK: 5 errors generated.
