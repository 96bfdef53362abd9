; Only the host calls the exports: a call of entry_point from metered code
; with a forged callback table would record a host callback the host never
; handed over. Recording one is entry_point's alone, with its own table.
; RUN: not %refusals %s 2>&1 | FileCheck %s --implicit-check-not=error:

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

declare void @__vumo_record_host_callback(ptr)

@forged = internal constant [2 x i64] zeroinitializer

; Accepted: entry_point records the table it was handed, as optimised code
; passes it, and as unoptimised code does, through a stack slot that holds
; nothing else.
define ptr @entry_point(ptr %challenge, ptr %context, ptr %operations, ptr %text) {
  call void @__vumo_record_host_callback(ptr %operations)
  %slot = alloca ptr
  store ptr %operations, ptr %slot
  %reloaded = load ptr, ptr %slot
  call void @__vumo_record_host_callback(ptr %reloaded)
  ; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'entry_point': calls '__vumo_record_host_callback' other than from entry_point with the callback table the host handed it
  %overwritten = alloca ptr
  store ptr %operations, ptr %overwritten
  store ptr @forged, ptr %overwritten
  %forged_table = load ptr, ptr %overwritten
  call void @__vumo_record_host_callback(ptr %forged_table)
  ret ptr null
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'again': refers to the export 'entry_point': metered code may not call the plug-in's exports or take their address, only the host calls them
define void @again(ptr %challenge, ptr %text) {
  %r = call ptr @entry_point(ptr %challenge, ptr null, ptr @forged, ptr %text)
  ret void
}

; CHECK-DAG: error: vumo-metering: {{.*}}: in function 'record_forged': calls '__vumo_record_host_callback' other than from entry_point with the callback table the host handed it
define void @record_forged() {
  call void @__vumo_record_host_callback(ptr @forged)
  ret void
}

; CHECK-DAG: error: vumo-metering: {{.*}}: the definition of 'keep_record' calls '__vumo_record_host_callback' other than from entry_point
@keep_record = global ptr @__vumo_record_host_callback
