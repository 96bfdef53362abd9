; An indirect function's resolver runs while the plug-in is loaded, outside
; every metered call: refused.
; RUN: not %metering -S %s -o /dev/null 2>&1 | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

@chosen = ifunc i64 (i64), ptr @resolve

; CHECK: error: vumo-metering: {{.*}}: defines the indirect function 'chosen', whose resolver runs when the plug-in is loaded
define ptr @resolve() {
  ret ptr @plain
}

define i64 @plain(i64 %x) {
  ret i64 %x
}
