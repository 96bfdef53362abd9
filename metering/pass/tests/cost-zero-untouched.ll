; Blocks of cost 0 are not instrumented: loading a field and returning it, or
; storing into a global, touches neither counter; the function still commits.
; RUN: %metering-per-block -S %s | FileCheck %s
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

@g = global i32 0

; CHECK-LABEL: define i32 @load_field(
; CHECK-NEXT: %field = getelementptr inbounds i8, ptr %record, i64 4
; CHECK-NEXT: %value = load i32, ptr %field
; CHECK-NEXT: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret i32 %value
define i32 @load_field(ptr %record) {
  %field = getelementptr inbounds i8, ptr %record, i64 4
  %value = load i32, ptr %field
  ret i32 %value
}

; CHECK-LABEL: define void @store_global(
; CHECK-NEXT: store i32 %v, ptr @g
; CHECK-NEXT: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret void
define void @store_global(i32 %v) {
  store i32 %v, ptr @g
  ret void
}

; CHECK-LABEL: define i32 @constant(
; CHECK-NEXT: call preserve_allcc void @__commit_tls()
; CHECK-NEXT: ret i32 42
define i32 @constant() {
  ret i32 42
}
