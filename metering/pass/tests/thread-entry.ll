; Every metered function gets the safestack attribute (its stack objects
; whose address escapes, or that are indexed unsafely, go to the thread's
; unsafe stack), except one built with a sanitizer. Each export, and each
; constructor the loader runs, becomes a call of __vumo_enter_thread (which
; gives the thread its unsafe stack) and a jump to its body (a tail call),
; moved into a function of its own: the export holds no stack object
; itself, and the body's commit before each return is the export's.
; entry_point keeps its record of the host's callback table, with its own
; parameter, first. The pass's calls cost no fuel: the export is not
; charged and makes no commit.
; RUN: %metering -S %s | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

@llvm.global_ctors = appending global [1 x { i32, ptr, ptr }] [{ i32, ptr, ptr } { i32 65535, ptr @setup, ptr null }]

declare void @__vumo_record_host_callback(ptr)
declare void @consume(ptr)

; CHECK-LABEL: define ptr @entry_point(ptr %0, ptr %1, ptr %2, ptr %3) {
; CHECK-NEXT: call void @__vumo_enter_thread(), !vumo.guard
; CHECK-NEXT: call void @__vumo_record_host_callback(ptr %2), !vumo.guard
; CHECK-NEXT: [[R:%.*]] = musttail call ptr @entry_point.body(ptr %0, ptr %1, ptr %2, ptr %3), !vumo.guard
; CHECK-NEXT: ret ptr [[R]]
define ptr @entry_point(ptr %challenge, ptr %context, ptr %operations, ptr %text) {
  call void @__vumo_record_host_callback(ptr %operations)
  %local = alloca [4 x i64]
  call void @consume(ptr %local)
  ret ptr null
}

; CHECK-LABEL: define void @help() {
; CHECK-NEXT: call void @__vumo_enter_thread(), !vumo.guard
; CHECK-NEXT: musttail call void @help.body(), !vumo.guard
; CHECK-NEXT: ret void
define void @help() {
  call void @consume(ptr null)
  ret void
}

; CHECK-LABEL: define internal void @setup()
; CHECK-NEXT: call void @__vumo_enter_thread(), !vumo.guard
; CHECK-NEXT: musttail call void @setup.body(), !vumo.guard
; CHECK-NEXT: ret void
define internal void @setup() {
  call void @consume(ptr null)
  ret void
}

; CHECK: define void @ordinary(ptr %p) #[[SAFE:[0-9]+]]
define void @ordinary(ptr %p) {
  call void @consume(ptr %p)
  ret void
}

; CHECK: define void @with_address_sanitizer(ptr %p) #[[SANITIZED:[0-9]+]]
define void @with_address_sanitizer(ptr %p) sanitize_address {
  call void @consume(ptr %p)
  ret void
}

; The bodies, with the exports' stack objects.
; CHECK: declare hidden void @__vumo_enter_thread() #[[ENTER:[0-9]+]]
; CHECK: define internal ptr @entry_point.body(ptr %challenge, ptr %context, ptr %operations, ptr %text) #[[SAFE]]
; CHECK-NOT: __vumo_record_host_callback
; CHECK: call void @consume(ptr %local)
; CHECK: define internal void @help.body() #[[SAFE]]
; CHECK: define internal void @setup.body() #[[SAFE]]
; CHECK: attributes #[[SAFE]] = { safestack }
; CHECK: attributes #[[SANITIZED]] = { sanitize_address }
; CHECK: attributes #[[ENTER]] = { nounwind }
