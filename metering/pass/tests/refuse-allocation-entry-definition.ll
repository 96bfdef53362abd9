; The host defines the allocation entry points: a plug-in's own definition
; would make its calls count what it likes.
; RUN: not %metering -S %s -o /dev/null 2>&1 | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

; CHECK: error: vumo-metering: {{.*}}: defines 'vumo_alloc', a name of the host's allocation entry points
define ptr @vumo_alloc(i64 %size, i64 %align) {
  ret ptr null
}
