; The range check before calls through computed addresses compares with the
; image's start and the size of the plug-in's code, which the link defines:
; a module that defines either itself is refused, naming it.
; RUN: not %metering -S %s -o /dev/null 2>&1 | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK: error: vumo-metering: {{.*}}refuse-image-symbol-definition.ll: defines '__vumo_image_code_size', which the link defines: the check of calls through computed addresses compares with it
@__vumo_image_code_size = global [1048576 x i8] zeroinitializer

define void @call(ptr %f) {
  call void %f()
  ret void
}
