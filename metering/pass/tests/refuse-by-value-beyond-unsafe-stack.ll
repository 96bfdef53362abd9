; SafeStack's prologue copies a by-value argument into the unsafe frame
; before the frame check at the function's entry can stop it, and places it
; below the larger objects: in a frame larger than the whole unsafe stack
; (8 MiB) the copy would land below the stack's reservation. Such a
; function is refused, naming the parameter; the same frame without a
; by-value argument, and a by-value argument in a frame that fits, get
; their checks as before.
; RUN: not %refusals %s 2>&1 | FileCheck %s --implicit-check-not=error:

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @consume(ptr, ptr, ptr)

; CHECK: error: vumo-metering: {{.*}}: in function 'copied_below(S, S)': its stack objects need more than the thread's 8 MiB unsafe stack holds, and its by-value parameter 2 would be copied into that frame before the frame check can stop it: make the objects smaller, or pass the argument by reference
define void @_Z12copied_below1SS_(ptr byval([64 x i8]) align 8 %first, ptr byval([64 x i8]) align 8 %second) {
  %big = alloca [9437184 x i8], align 16
  call void @consume(ptr %big, ptr %first, ptr %second)
  ret void
}

define void @large_without_copies(ptr %p) {
  %big = alloca [9437184 x i8], align 16
  call void @consume(ptr %big, ptr %p, ptr %p)
  ret void
}

define void @copies_that_fit(ptr byval([64 x i8]) align 8 %first) {
  %small = alloca [4096 x i8], align 16
  call void @consume(ptr %small, ptr %first, ptr %first)
  ret void
}
; CHECK: 1 error generated.
