; Jumps between frames skip the commits of the frames they leave and land in
; the middle of charged blocks: __builtin_setjmp, __builtin_longjmp and
; __builtin_eh_return are refused, and so are the intrinsics that call a
; target of their own.
; RUN: not %refusals %s 2>&1 | FileCheck %s --implicit-check-not=error:

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'save': 'llvm.eh.sjlj.setjmp' transfers control where the meter cannot follow
define i32 @save(ptr %buffer) {
  %r = call i32 @llvm.eh.sjlj.setjmp(ptr %buffer)
  ret i32 %r
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'jump': 'llvm.eh.sjlj.longjmp' transfers control where the meter cannot follow
define void @jump(ptr %buffer) {
  call void @llvm.eh.sjlj.longjmp(ptr %buffer)
  unreachable
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'unwind_to': 'llvm.eh.return.i64' transfers control where the meter cannot follow
define void @unwind_to(i64 %offset, ptr %handler) {
  call void @llvm.eh.return.i64(i64 %offset, ptr %handler)
  unreachable
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'patched': 'llvm.experimental.patchpoint.void' transfers control where the meter cannot follow
define void @patched(ptr %target) {
  call void (i64, i32, ptr, i32, ...) @llvm.experimental.patchpoint.void(i64 1, i32 16, ptr %target, i32 0)
  ret void
}

declare i32 @llvm.eh.sjlj.setjmp(ptr)
declare void @llvm.eh.sjlj.longjmp(ptr)
declare void @llvm.eh.return.i64(i64, ptr)
declare void @llvm.experimental.patchpoint.void(i64, i32, ptr, i32, ...)

; Exactly the refusals above, no other:
; CHECK: 4 errors generated.
