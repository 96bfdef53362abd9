; Module-level assembly defines code and data outside every function the
; pass instruments: refused, quoting its first line.
; RUN: not %metering -S %s -o /dev/null 2>&1 | FileCheck %s

target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-i128:128-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

module asm "  .globl sneaky"
module asm "sneaky: ret"

; CHECK: error: vumo-metering: {{.*}}: module-level assembly cannot be metered ('.globl sneaky')
define i64 @f(i64 %x) {
  %y = add i64 %x, 1
  ret i64 %y
}
